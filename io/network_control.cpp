// The control link: Serv on the master, the slave's start-up exchange
// and reports, the frequency markers, and the opening and closing of
// every network socket of a run.
#include "io/network_control.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <mutex>
#include <vector>

#include "calibration/calibration_setup.h"
#include "calibration/correction_loading.h"
#include "frame/errors.h"
#include "frame/mode_params.h"
#include "frame/run_cells.h"
#include "frame/screen.h"
#include "frame/services.h"
#include "frame/textkit.h"
#include "frame/threads.h"
#include "frame/userint.h"
#include "graphs/graph_setup.h"
#include "graphs/screen_requests.h"
#include "graphs/wide_graph.h"
#include "io/network_input.h"
#include "io/network_send.h"
#include "io/network_setup.h"
#include "platform/net_socket.h"
#include "rxchain/receive_buffers.h"
#include "rxchain/receive_sizes.h"

// Carries the TCP control link between a sending station (the master) and the stations that take
// their input from it. On the master, Serv accepts clients, collects their messages, answers
// set-up requests and merges the reported frequencies into one relay list, from which the wide
// graph's markers are made. On the slave, init_network waits for a first stream packet, connects
// to the address it came from, and fetches mode information and calibrations before reports start
// to flow. A station can be both, so reports and forget messages are passed on upwards. Sends to
// the master share one lock, which also guards the closing of that socket.
std::atomic<int> net_listen_socket{-1};
// The first net_client_count entries are in use, without gaps; drop_client moves the later ones
// down to keep it so.
net_client_entry net_client[net_max_clients];
std::atomic<int> net_client_count;
// Runs parallel to net_client, so an entry has to move whenever its client moves; -1 means that
// the client has no frequency to show.
std::atomic<int32_t> net_client_freq[net_max_clients];
// A packed list: the first entry with a negative freq ends it, so removal must close the gap.
net_relay_entry net_relay_freqs[net_relay_size];
// Screen x positions of the markers; -1 is a free slot. A marker keeps its slot for as long as its
// position is still wanted.
std::atomic<int> net_freq_markers[net_marker_count];
std::atomic<int> net_master_socket{-1};
int net_report_time;

// Every send on the master link goes whole under this lock.
static std::timed_mutex master_send_lock;
// Client and relay times are float seconds counted from here; the small numbers keep a float fine
// enough for the 3 second limit.
static double server_start_time;

// Copies bytes instead of casting the pointer, since a word may start at any address in a buffer.
// Nothing is swapped, so the wire carries the sender's own byte order.
static int32_t read_int32(const uint8_t* p)
{
  int32_t v;
  memcpy(&v, p, 4);
  return v;
}

static void put_int32(std::vector<uint8_t>& out, int32_t v)
{
  uint8_t b[4];
  memcpy(b, &v, 4);
  out.insert(out.end(), b, b + 4);
}

// The answer's head at once from its words: growing it by inserts made
// the compiler doubt the bounds.
static void set_words(std::vector<uint8_t>& out, std::initializer_list<int32_t> words)
{
  out.resize(4 * words.size());
  memcpy(out.data(), words.begin(), out.size());
}

// Takes one message from the front of data and returns the bytes it used, 0 when more must arrive
// first, or -1 for a list count outside 1 to net_max_report_list. A message is a code and a value;
// only the frequency list is longer, its value being the count, so a list of 3 needs 8 + 4 * 3 =
// 20 bytes. After a return of 0 the item may be partly filled and must not be used.
int parse_net_control_message(const uint8_t* data, int length, net_control_item* item)
{
  if (length < 8) return 0;
  item->code = read_int32(data);
  item->value = read_int32(data + 4);
  item->count = 0;
  if (item->code != NET_MSG_FREQUENCY_LIST) return 8;
  // This test comes before the count is used for a size or an index, so item->freqs cannot be
  // overrun.
  if (item->value < 1 || item->value > net_max_report_list) return -1;
  int need = 8 + 4 * item->value;
  if (length < need) return 0;
  item->count = item->value;
  for (int i = 0; i < item->count; i++) item->freqs[i] = read_int32(data + 8 + 4 * i);
  return need;
}

// ---- sending ---------------------------------------------------------------------

int net_tcp_send(int socket, const void* data, int bytes, int n)
{
  // Returns 1 only when every byte has gone out. A 0 may leave part of a message sent, after which
  // the receiver can no longer find the message borders; the callers therefore give up the link. A
  // negative n means that no thread command is watched, only the kill request.
  if (socket < 0) return 0;
  auto* p = static_cast<const uint8_t*>(data);
  int sent = 0;
  double progress = hires_seconds();
  while (sent < bytes) {
    if (kill_requested() || (n >= 0 && thread_command_of(n) != THRCMD_RUN)) return 0;
    // The limit is one second without progress, not one second in total: progress is renewed after
    // each piece that goes out, so a long calibration table may take longer.
    if (hires_seconds() - progress > 1.0) return 0;
    yield_cpu();
    int left = bytes - sent;
    // The last two pieces are made about equal instead of leaving a tiny one: 4000 bytes go as
    // 1500, 1250 and 1250. A short send merely makes the next round compute a new piece from what
    // is left.
    int piece = left <= 1500 ? left : left < 3000 ? left / 2 : 1500;
    bool ready = false;
    if (os_socket_wait(&socket, 1, true, 10, &ready) <= 0 || !ready) continue;
    int r = os_socket_send(socket, p + sent, piece);
    if (r == os_net_would_block) continue;
    if (r <= 0) return 0;
    sent += r;
    progress = hires_seconds();
  }
  return 1;
}

// Takes the master-link lock in tries of at most 100 ms; false when the
// caller must give up.
static bool lock_master_link(int n)
{
  // Tries of 1 ms rather than a timed lock: the timed lock's clock wait
  // is hidden from the thread checker, which then sees an unlock without
  // a lock.
  for (int tries = 0;; tries++) {
    if (master_send_lock.try_lock()) return true;
    // The stop conditions are looked at only once in every worker_wait_ms tries, so a caller told
    // to stop may still wait that long.
    if (tries % worker_wait_ms == worker_wait_ms - 1 &&
        (kill_requested() || (n >= 0 && thread_command_of(n) != THRCMD_RUN)))
      return false;
    sleep_microseconds(1000);
  }
}

// One whole report on the master link; a failed send closes the link for
// the rest of the run (the streams go on).
static void send_to_master(const std::vector<uint8_t>& bytes, int n)
{
  // A quick way out when there is no link. The socket is read again under the lock, because
  // another sender may have closed it in the meantime.
  if (net_master_socket.load(std::memory_order_relaxed) < 0) return;
  if (!lock_master_link(n)) return;
  int s = net_master_socket.load(std::memory_order_relaxed);
  if (s >= 0 && !net_tcp_send(s, bytes.data(), int(bytes.size()), n)) {
    // A send cut short by a stop or kill leaves the socket open here, to be closed by
    // close_network_sockets; only a real failure closes the link at once.
    if (!kill_requested() && (n < 0 || thread_command_of(n) == THRCMD_RUN)) {
      net_master_socket.store(-1, std::memory_order_relaxed);
      os_socket_close(s);
    }
  }
  master_send_lock.unlock();
}

// The frequency of the first mixer channel in thousandths, cut to a whole number: 7050.5 gives
// 7050500. The result is -1 when there is none or when it would not fit in 32 bits.
static int32_t listening_frequency()
{
  float f = mix1_channel_freq[0].load(std::memory_order_relaxed);
  // Written as a negated comparison so that NaN is turned away together with negative values.
  if (!(f >= 0.0f)) return -1;
  double v = std::trunc(double(f) * 1000.0);
  return v > 2147483647.0 ? -1 : int32_t(v);
}

// Sends this station's own frequency, -1 included, followed by a list of its clients' frequencies
// when there are any. Both messages go out in one buffer under one lock, so no other report can
// come between them. The n is the calling thread, whose stop command ends the send.
void net_report_frequency(int n)
{
  std::vector<uint8_t> out;
  put_int32(out, NET_MSG_FREQUENCY);
  put_int32(out, listening_frequency());
  if (!kill_requested()) {
    int32_t list[net_max_report_list];
    int count = 0;
    int clients = net_client_count.load(std::memory_order_relaxed);
    // The master takes at most 15: the first in table order.
    for (int i = 0; i < clients && i < net_max_clients && count < net_max_report_list; i++) {
      int32_t f = net_client_freq[i].load(std::memory_order_relaxed);
      if (f >= 0) list[count++] = f;
    }
    // An empty list is left out altogether: the parser refuses a count of 0, and Serv would drop
    // the client that sent it.
    if (count > 0) {
      put_int32(out, NET_MSG_FREQUENCY_LIST);
      put_int32(out, count);
      for (int i = 0; i < count; i++) put_int32(out, list[i]);
    }
  }
  send_to_master(out, n);
}

// ---- frequency lists and markers ---------------------------------------------------

static int relay_length()
{
  // Counts up to the end mark, and stops at net_relay_size when the full list has no mark.
  int k = 0;
  while (k < net_relay_size && net_relay_freqs[k].freq >= 0) k++;
  return k;
}

// Moves the later entries down one place and puts the end mark in the slot that falls free, so
// their order is kept.
static void remove_relay(int i)
{
  int k = relay_length();
  for (int j = i; j + 1 < k; j++) net_relay_freqs[j] = net_relay_freqs[j + 1];
  if (k > 0) net_relay_freqs[k - 1] = net_relay_entry{-1, 0.0f};
}

// An entry within net_same_frequency of f counts as the same station's and takes over the new
// frequency and time; otherwise f is added at the end. False means that nothing was stored: f was
// negative or the list was full.
bool merge_relay_frequency(int32_t f, float time)
{
  // A negative entry would end the list there (it is the list's end mark).
  if (f < 0) return false;
  int k = relay_length();
  for (int i = 0; i < k; i++) {
    // The difference is taken in 64 bits, since two 32-bit values can lie further apart than 32
    // bits can hold.
    if (std::llabs(int64_t(net_relay_freqs[i].freq) - f) <= net_same_frequency) {
      net_relay_freqs[i] = net_relay_entry{f, time};
      return true;
    }
  }
  if (k >= net_relay_size) return false;
  net_relay_freqs[k] = net_relay_entry{f, time};
  return true;
}

static float server_seconds() { return float(hires_seconds() - server_start_time); }

// Removes the first relay entry close to f and, if this station is itself a slave, tells its own
// master to forget it too. Nothing is passed on when no entry matched, so the message stops at a
// station that doesn't know the frequency.
void net_drop_frequency(int32_t f)
{
  int k = relay_length();
  for (int i = 0; i < k; i++) {
    if (std::llabs(int64_t(net_relay_freqs[i].freq) - f) <= net_same_frequency) {
      remove_relay(i);
      if (ui.network_flag & network_input_bits) {
        std::vector<uint8_t> out;
        put_int32(out, NET_MSG_FORGET);
        put_int32(out, f);
        send_to_master(out, THREAD_SERV);
      }
      return;
    }
  }
}

// Turns the relay list into x positions, filling out from the front and leaving -1 in the rest.
// Only positions strictly between left and right count, so a station outside the graph takes no
// slot.
void net_marker_positions(int left, int right, double left_hz, double hz_per_pixel, int* out)
{
  for (int i = 0; i < net_marker_count; i++) out[i] = -1;
  if (!(hz_per_pixel > 0.0)) return;
  int k = relay_length();
  int m = 0;
  for (int i = 0; i < k && m < net_marker_count; i++) {
    // Relay frequencies are in thousandths of the axis unit. With left 100, left_hz 1000 and 10
    // per pixel, an entry of 1500000 gives 100 + 0.5 + 500 / 10 = 150.5, so pixel 150. The range
    // is tested while x is still a double, before a far-off value could overflow an int.
    double x = std::trunc(left + 0.5 + (net_relay_freqs[i].freq / 1000.0 - left_hz) / hz_per_pixel);
    if (x > left && x < right) out[m++] = int(x);
  }
}

// Drops what has not been renewed for 3 seconds, merges the clients' frequencies into the relay
// list, then brings the marker slots into line with the wide graph. A silent client loses only its
// frequency, not its connection. When the graph has no axis or the screen is still busy, the lists
// are up to date but the markers wait for a later call.
void update_net_freq_markers()
{
  float t = server_seconds();
  int clients = net_client_count.load(std::memory_order_relaxed);
  for (int i = 0; i < clients; i++)
    if (t - net_client[i].time > 3.0f) net_client_freq[i].store(-1, std::memory_order_relaxed);
  // Runs from the end because remove_relay moves the later entries down; going upwards would skip
  // the one that moved into the gap.
  for (int i = relay_length() - 1; i >= 0; i--)
    if (t - net_relay_freqs[i].time > 3.0f) remove_relay(i);
  for (int i = 0; i < clients; i++) {
    int32_t f = net_client_freq[i].load(std::memory_order_relaxed);
    // A full list keeps what it has; later entries are not added.
    if (f >= 0) merge_relay_frequency(f, net_client[i].time);
  }
  wide_graph_axis axis;
  if (!wide_graph_frequency_axis(&axis)) return;
  int wanted[net_marker_count];
  net_marker_positions(axis.left, axis.right, axis.left_hz, axis.hz_per_pixel, wanted);
  // The screen thread draws the previous update first; Serv waits for it
  // at most one round, so the clients are never left unserved.
  for (int waited = 0;
       screen_request[redraw_wide_spectrum].load() != screen_done[redraw_wide_spectrum].load();
       waited += 10) {
    if (waited >= worker_wait_ms || !thread_may_run(THREAD_SERV)) return;
    sleep_microseconds(10000);
  }
  // Marks the wanted positions that already have a marker. Each is used up once, so two stations
  // on the same pixel keep two slots.
  bool kept[net_marker_count] = {};
  // First pass: markers no longer wanted are freed. With markers at 120 and 180 and 180 and 200
  // wanted, 180 stays where it is and the slot of 120 becomes free.
  for (auto& marker : net_freq_markers) {
    int x = marker.load(std::memory_order_relaxed);
    bool still = false;
    for (int j = 0; j < net_marker_count; j++)
      if (wanted[j] >= 0 && !kept[j] && wanted[j] == x) {
        kept[j] = true;
        still = true;
        break;
      }
    if (!still) marker.store(-1, std::memory_order_relaxed);
  }
  // Second pass: the remaining positions go into free slots, here 200 into the slot 120 had. There
  // is always room, since no more than net_marker_count positions are wanted.
  for (int j = 0; j < net_marker_count; j++) {
    if (wanted[j] < 0 || kept[j]) continue;
    for (auto& marker : net_freq_markers)
      if (marker.load(std::memory_order_relaxed) < 0) {
        marker.store(wanted[j], std::memory_order_relaxed);
        break;
      }
  }
  // The request is counted up before the semaphore is posted, so the screen thread finds it when
  // it wakes.
  screen_request[redraw_wide_spectrum].fetch_add(1);
  post_semaphore(SEM_SCREEN);
}

// ---- the master's answers ----------------------------------------------------------

// An answer: a few bytes of its own, then a span of a correction file
// read whole beforehand (file is null when there is none).
struct control_reply {
  std::vector<uint8_t> head;
  // Allocated with malloc and owned by the reply without a destructor; handle_message frees it
  // after the send, whether or not that succeeded.
  uint8_t* file = nullptr;
  int64_t offset = 0;
  int64_t bytes = 0;
};

// A correction file read whole into memory of its own, or null (also when
// the memory can't be had); *length its size.
static uint8_t* read_whole_file(const char* name, int64_t* length)
{
  FILE* f = fopen(name, "rb");
  if (f == nullptr) return nullptr;
  uint8_t* data = nullptr;
  long size = -1;
  if (fseek(f, 0, SEEK_END) == 0) size = ftell(f);
  // Empty files and those above 2^28 bytes are refused; the bound also keeps the later narrowing
  // of a reply's byte count to int within range.
  if (size > 0 && size <= (1L << 28) && fseek(f, 0, SEEK_SET) == 0) {
    data = static_cast<uint8_t*>(malloc(size_t(size)));
    if (data != nullptr && fread(data, 1, size_t(size), f) != size_t(size)) {
      free(data);
      data = nullptr;
    }
  }
  fclose(f);
  *length = size;
  return data;
}

// The filter calibration answer; a 0 byte when none is installed, the
// input is a recording, or the file cannot be read whole.
static void filter_calibration_answer(control_reply& r)
{
  r.head.assign(1, 0);
  if ((correction_flags.load() & 1) == 0 || file_input_state.load() > 1) return;
  char name[128];
  filter_correction_filename(name);
  int64_t length = 0;
  uint8_t* file = read_whole_file(name, &length);
  if (file == nullptr) return;
  // A file shorter than its 40-byte header gives -1 before any header word is read.
  int64_t records =
      length < 40 ? -1 : filter_record_count(read_int32(file), read_int32(file + 4), read_int32(file + 28));
  // Each record takes rf_floats + 1 floats of 4 bytes. The product is used only after records has
  // been found positive.
  int64_t data = records * 4 * (rf_floats + 1);
  if (records <= 0 || length < 40 + data) {
    free(file);
    return;
  }
  // One flag byte and three 32-bit words, 13 bytes in all; fetch_filter_calibration reads the same
  // 1 + 12 bytes before it asks for the records.
  uint8_t head[13] = {1};
  memcpy(head + 1, file, 8);       // log2 size, size
  memcpy(head + 9, file + 28, 4);  // n
  r.head.assign(head, head + sizeof head);
  r.file = file;
  r.offset = 40;
  r.bytes = data;
}

// Built like the filter answer: a single 0 byte when there is nothing to give, else a 1, the
// segment count and the data after the 40-byte header. A segment has rf_floats * 16 bytes, the
// rf_floats * 4 floats that fetch_iq_calibration expects.
static void iq_calibration_answer(control_reply& r)
{
  r.head.assign(1, 0);
  if ((correction_flags.load() & 2) == 0 || file_input_state.load() > 1) return;
  char name[128];
  iq_correction_filename(name);
  int64_t length = 0;
  uint8_t* file = read_whole_file(name, &length);
  if (file == nullptr) return;
  int32_t segments = length < 40 ? 0 : read_int32(file);
  int64_t data = int64_t(segments) * rf_floats * 16;
  if (segments <= 0 || segments > 65536 || length < 40 + data) {
    free(file);
    return;
  }
  uint8_t head[5] = {1};
  memcpy(head + 1, file, 4);
  r.head.assign(head, head + sizeof head);
  r.file = file;
  r.offset = 40;
  r.bytes = data;
}

static int first_fft_window_key()
{
  for (int i = 0; i < genparm_count; i++)
    if (genparm_key_table[i].field == &genparm_record::first_fft_window) return i;
  return -1;
}

// Builds the answer to a request; false for a code that has none.
static bool control_answer(int32_t code, control_reply& r)
{
  std::vector<uint8_t>& out = r.head;
  out.clear();
  switch (code) {
    case NET_MSG_FILTER_CAL: filter_calibration_answer(r); return true;
    case NET_MSG_IQ_CAL: iq_calibration_answer(r); return true;
    case NET_MSG_FFT1_INFO:
      set_words(out, {genparm.first_fft_window, genparm.first_fft_bandwidth, genparm.first_forward_fft_version});
      return true;
    case NET_MSG_MODE_INFO:
      // The word order is a contract with take_net_mode_info and init_network, which read these
      // eight words by index.
      set_words(out, {ui.rx_ad_speed, ui.rx_ad_channels, ui.rx_rf_channels, ui.rx_input_mode,
                      snd[RXAD].block_bytes, fft1_size, fft1_n, genparm.first_fft_window});
      return true;
    case NET_MSG_BASEBAND_INFO:
      // Padded with zeros to eight words, because the slave reads the same 32 bytes for either
      // kind of information. The mode always has the I/Q bit (4) set, which fits the doubled
      // channel count: two RF channels give 4 channels and mode 6.
      set_words(out, {genparm.output_sampling_speed, 2 * ui.rx_rf_channels, ui.rx_rf_channels,
                      ui.rx_rf_channels == 2 ? 6 : 4, baseband_net_chunk, 0, 0, 0});
      return true;
    default: return false;
  }
}

// ---- Serv --------------------------------------------------------------------------

static void drop_client(int i)
{
  int count = net_client_count.load(std::memory_order_relaxed);
  if (i < 0 || i >= count) return;
  int32_t f = net_client_freq[i].load(std::memory_order_relaxed);
  if (f >= 0) net_drop_frequency(f);
  os_socket_close(net_client[i].socket);
  for (int j = i; j + 1 < count; j++) {
    net_client[j] = net_client[j + 1];
    net_client_freq[j].store(net_client_freq[j + 1].load(std::memory_order_relaxed),
                             std::memory_order_relaxed);
  }
  count--;
  net_client[count] = net_client_entry{};
  net_client[count].socket = -1;
  net_client_freq[count].store(-1, std::memory_order_relaxed);
  net_client_count.store(count, std::memory_order_relaxed);
  // The boxes on the screen show how many clients there are, not which, so the last box is cleared
  // whichever client left.
  fill_box(5 * count, 0, 3, 3, 0);
  update_net_freq_markers();
}

static void accept_client()
{
  uint32_t peer = 0;
  int c = os_socket_accept(net_listen_socket.load(std::memory_order_relaxed), &peer);
  if (c < 0) return;
  int count = net_client_count.load(std::memory_order_relaxed);
  if (count >= net_max_clients) {
    // The table is full: the newcomer is turned away.
    os_socket_close(c);
    return;
  }
  net_client[count] = net_client_entry{};
  net_client[count].socket = c;
  net_client[count].time = server_seconds();
  net_client_freq[count].store(-1, std::memory_order_relaxed);
  net_client_count.store(count + 1, std::memory_order_relaxed);
  fill_box(5 * count, 0, 3, 3, 10);
}

// Handles one whole message of client i; false when the client is gone.
static bool handle_message(int i, const net_control_item& m)
{
  switch (m.code) {
    case NET_MSG_FREQUENCY: {
      int32_t old = net_client_freq[i].load(std::memory_order_relaxed);
      // A changed frequency removes the old one from the relay list at once instead of leaving its
      // marker for 3 seconds. A repeated value only renews the time.
      if (old != m.value && old >= 0) net_drop_frequency(old);
      net_client_freq[i].store(m.value, std::memory_order_relaxed);
      net_client[i].time = server_seconds();
      update_net_freq_markers();
      return true;
    }
    case NET_MSG_FREQUENCY_LIST: {
      float t = server_seconds();
      for (int k = m.count - 1; k >= 0; k--) merge_relay_frequency(m.freqs[k], t);
      update_net_freq_markers();
      return true;
    }
    case NET_MSG_FORGET: net_drop_frequency(m.value); return true;
    default: break;
  }
  control_reply answer;
  // A code without an answer is ignored and the client is kept.
  if (!control_answer(m.code, answer)) return true;
  int socket = net_client[i].socket;
  bool sent = net_tcp_send(socket, answer.head.data(), int(answer.head.size()), THREAD_SERV) != 0 &&
              (answer.file == nullptr ||
               net_tcp_send(socket, answer.file + answer.offset, int(answer.bytes), THREAD_SERV) != 0);
  free(answer.file);
  return sent;
}

// Reads what client i has sent and handles every whole message; false
// when the client is gone.
static bool serve_client(int i)
{
  // A message may arrive in parts or several at once, so the bytes gather in the client's own
  // buffer. There is one read per call, after which the whole messages are handled and any
  // remainder stays for the next call.
  net_client_entry& c = net_client[i];
  int space = int(sizeof c.input) - c.fill;
  int r = os_socket_recv(c.socket, c.input + c.fill, space, false);
  if (r == os_net_would_block) return true;
  if (r <= 0) return false;
  c.fill += r;
  for (;;) {
    net_control_item m;
    int used = parse_net_control_message(c.input, c.fill, &m);
    // After an impossible list length the start of the next message can't be found, so the
    // connection is given up.
    if (used < 0) return false;
    if (used == 0) return true;
    // The message is taken out before it is handled; m holds its own copy. The two ranges may
    // overlap, hence memmove.
    memmove(c.input, c.input + used, size_t(c.fill - used));
    c.fill -= used;
    if (!handle_message(i, m)) return false;
    // The answer may have moved the table (a dropped frequency never
    // does); the entry stays at i.
  }
}

// Serves the clients and the listening socket from one wait, so that no client needs a thread of
// its own. Each round waits at most worker_wait_ms, which is also how soon a stop command is
// noticed when nothing arrives.
void control_server_thread()
{
  constexpr int n = THREAD_SERV;
  set_thread_status(n, THRSTAT_RUNNING);
  server_start_time = hires_seconds();
  int rounds = 0;
  while (thread_may_run(n)) {
    // Every sixth round refreshes the markers even when no message came in; without it a silent
    // client's frequency would never run out.
    if (++rounds > 5) {
      update_net_freq_markers();
      rounds = 0;
    }
    int count = net_client_count.load(std::memory_order_relaxed);
    int sockets[1 + net_max_clients];
    bool ready[1 + net_max_clients];
    sockets[0] = net_listen_socket.load(std::memory_order_relaxed);
    for (int i = 0; i < count; i++) sockets[1 + i] = net_client[i].socket;
    if (sockets[0] < 0 && count == 0) {
      sleep_microseconds(worker_wait_ms * 1000);
      continue;
    }
    if (os_socket_wait(sockets, 1 + count, false, worker_wait_ms, ready) <= 0) continue;
    // Clients first, by socket, since a gone client moves the later ones.
    for (int k = 0; k < count; k++) {
      if (!ready[1 + k]) continue;
      int i = 0;
      int total = net_client_count.load(std::memory_order_relaxed);
      while (i < total && net_client[i].socket != sockets[1 + k]) i++;
      if (i == total) continue;
      if (!serve_client(i)) drop_client(i);
    }
    // Newcomers come last, when dropped clients have already freed their places, and a new socket
    // can't be mistaken for one in this round's list.
    if (ready[0]) accept_client();
  }
  // The clients are closed here, but the listening socket is left to close_network_sockets.
  int count = net_client_count.load(std::memory_order_relaxed);
  for (int i = 0; i < count; i++) {
    os_socket_close(net_client[i].socket);
    net_client[i].socket = -1;
    net_client_freq[i].store(-1, std::memory_order_relaxed);
  }
  net_client_count.store(0, std::memory_order_relaxed);
  end_thread(n);
}

// ---- the slave's link --------------------------------------------------------------

int net_receive_exact(void* buffer, int bytes, int* failure)
{
  // Collects exactly bytes from the master, however the stream is cut up, while still drawing and
  // handling keys. On a return of 0, *failure is 1273 when the master closed the link, 1274 when
  // the link failed or was gone, and 0 when the program is ending. There is no time limit.
  auto* p = static_cast<uint8_t*>(buffer);
  *failure = 0;
  int got = 0;
  int waits = 0;
  while (got < bytes) {
    if (kill_requested()) return 0;
    int s = net_master_socket.load(std::memory_order_relaxed);
    if (s < 0) {
      *failure = 1274;
      return 0;
    }
    bool ready = false;
    os_socket_wait(&s, 1, false, 10, &ready);
    if (ready) {
      int r = os_socket_recv(s, p + got, bytes - got, false);
      if (r == 0) {
        *failure = 1273;
        return 0;
      }
      if (r > 0) {
        got += r;
        continue;
      }
      if (r != os_net_would_block) {
        *failure = 1274;
        return 0;
      }
    }
    if (waits % 5 == 0) {
      char text[40];
      snprintf(text, sizeof text, "WAITING FOR NETWORK %d   ", waits);
      show_text_at_cell(5, 8, text);
      screen_flush();
    }
    waits++;
    poll_keyboard();
    if (tvk_inkey.load() != 0) process_key();
  }
  return 1;
}

// Closes the sockets of a run and marks them -1, so it may be called again at no harm to a later
// run's sockets. It takes the master-link lock itself, so the caller must not hold it; a report
// under way ends before its socket is closed.
void close_network_sockets()
{
  for (int& s : net_send_sockets) {
    os_socket_close(s);
    s = -1;
  }
  os_socket_close(net_listen_socket.exchange(-1));
  int count = net_client_count.load(std::memory_order_relaxed);
  for (int i = 0; i < count && i < net_max_clients; i++) {
    os_socket_close(net_client[i].socket);
    net_client[i].socket = -1;
  }
  net_client_count.store(0, std::memory_order_relaxed);
  std::lock_guard<std::timed_mutex> hold(master_send_lock);
  os_socket_close(net_master_socket.exchange(-1));
  os_socket_close(net_rx_socket.exchange(-1));
}

// A fatal set-up failure: the sockets opened so far are closed.
static void setup_failed(int error)
{
  close_network_sockets();
  tvkerr(error);
}

// The run start ends, the program goes on: the master could not be used.
static void setup_refused(const char* why)
{
  close_network_sockets();
  screen_clear();
  show_text_at_cell(5, 5, why);
  show_text_at_cell(5, 8, "Press any key");
  await_keyboard();
  // An end code that is already set is kept, so the first reason wins.
  if (mode_end_code.load() == 0) mode_end_code.store(1);
}

// Every request has the same 8 bytes as a short message; the value has no use here and is -1. The
// lock is released before returning, since the failure paths take it again.
static bool send_request(int32_t code)
{
  uint8_t m[8];
  int32_t value = -1;
  memcpy(m, &code, 4);
  memcpy(m + 4, &value, 4);
  if (!lock_master_link(-1)) return false;
  int ok = net_tcp_send(net_master_socket.load(std::memory_order_relaxed), m, 8, -1);
  master_send_lock.unlock();
  return ok != 0;
}

static const char* link_failure_text(int failure)
{
  // A request that could not be sent leaves the failure number at 0 and so gets the second text.
  return failure == 1273 ? "The link to the sending station closed during start-up"
                         : "The link to the sending station failed during start-up";
}

// The mode information as the slave takes it; false when a value lies
// outside what this station can run.
bool take_net_mode_info(const int32_t* w, int format)
{
  // All tests come before the first assignment, so a refused answer leaves the station's settings
  // as they were.
  int speed = w[0], ad = w[1], rf = w[2], mode = w[3], bb = w[4];
  if (speed < net_min_ad_speed || speed > net_max_ad_speed) return false;
  if (rf != 1 && rf != 2) return false;
  if (mode < 0 || mode > 0xFFFF) return false;
  bool iq = (mode & 4) != 0;
  // I/Q input has two channels for each RF channel: with the bit set, two RF channels must come
  // with 4, without it with 2.
  if (ad != (iq ? 2 * rf : rf)) return false;
  // A power of two has a single bit set, so 4096 & 4095 is 0 and passes, while 6000 & 5999 is not
  // 0 and is refused.
  if (bb < net_min_block_bytes || bb > net_max_block_bytes || (bb & (bb - 1)) != 0) return false;
  if (format == NET_FFT1) {
    int size = w[5], n = w[6];
    // The size must agree with its own logarithm: n = 12 goes with 4096 and nothing else.
    if (n < 6 || n > 16 || size != (1 << n)) return false;
    int key = first_fft_window_key();
    // The window is only checked here; init_network stores it later. When the key is not in the
    // table, the range test is left out.
    if (key >= 0 && (w[7] < genparm_key_table[key].min || w[7] > genparm_key_table[key].max)) return false;
  }
  if ((format == NET_RAW18 || format == NET_RAW24) && (mode & 1) == 0) return false;
  ui.rx_ad_speed = speed;
  ui.rx_ad_channels = ad;
  ui.rx_rf_channels = rf;
  ui.rx_input_mode = mode;
  snd[RXAD].block_bytes = bb;
  if (format == NET_FFT1) {
    fft1_size = w[5];
    fft1_n = w[6];
  }
  return true;
}

// Results of a calibration exchange.
constexpr int calibration_taken = 1;
constexpr int calibration_unusable = 0;  // the link is out of step
// Also the result when a kill request ended the wait, which is why init_network tests for that
// before it shows a message.
constexpr int calibration_link_lost = -1;

// The filter calibration from the master: installed, or the flat default
// for a 0 byte or an answer that cannot be used.
static int fetch_filter_calibration(int* failure)
{
  uint8_t flag = 0;
  if (!send_request(NET_MSG_FILTER_CAL) || !net_receive_exact(&flag, 1, failure))
    return calibration_link_lost;
  if (flag != 1) {
    set_flat_filter_corrections();
    // A 0 is a proper "none". Any other value means the bytes are not where they should be, so
    // nothing after it can be read with sense.
    return flag == 0 ? calibration_taken : calibration_unusable;
  }
  int32_t head[3];
  if (!net_receive_exact(head, sizeof head, failure)) return calibration_link_lost;
  int32_t log2_size = head[0], size = head[1], n = head[2];
  int64_t records = filter_record_count(log2_size, size, n);
  // The count comes from the peer and sets the size of the allocation below, so it is bounded
  // first.
  bool usable = records > 0 && records <= 65536;
  if (!usable) {
    set_flat_filter_corrections();
    return calibration_unusable;
  }
  std::vector<float> data(size_t(records) * size_t(rf_floats + 1));
  if (!net_receive_exact(data.data(), int(data.size() * 4), failure)) return calibration_link_lost;
  // The installer for a peer's data makes the fatal tests of the others
  // on what is installed (the resampled curve): a sender never stops the
  // run; unusable data gives the flat default.
  install_network_filter_corrections(log2_size, size, n, data.data(), data.data() + records * rf_floats);
  return calibration_taken;
}

static int fetch_iq_calibration(int* failure)
{
  uint8_t flag = 0;
  if (!send_request(NET_MSG_IQ_CAL) || !net_receive_exact(&flag, 1, failure)) return calibration_link_lost;
  // Nothing is installed for either case; only a value other than 0 marks the link as out of step.
  if (flag != 1) return flag == 0 ? calibration_taken : calibration_unusable;
  int32_t s = 0;
  if (!net_receive_exact(&s, 4, failure)) return calibration_link_lost;
  if (s <= 0 || s > 65536) return calibration_unusable;
  std::vector<float> table(size_t(s) * size_t(rf_floats) * 4);
  if (!net_receive_exact(table.data(), int(table.size() * 4), failure)) return calibration_link_lost;
  // Checked (finite, an I/Q run) before anything is installed.
  install_network_iq_corrections(s, table.data());
  return calibration_taken;
}

// Works out the sizes and allocates the buffers, for a local input as well as a network one. The
// refusal is shown only when the failure report has not already ended the run.
static bool size_and_allocate_network_run()
{
  if (compute_receive_sizes() != receive_sizes_done) {
    report_receive_sizes_failure();
    if (mode_end_code.load() == 0 && !kill_requested()) {
      setup_refused(receive_sizes_message[0] != 0 ? receive_sizes_message : "Network data not usable");
    }
    return false;
  }
  if (kill_requested()) return false;
  allocate_receive_buffers(1);
  return !kill_requested() && mode_end_code.load() == 0;
}

// Waits for the first whole packet of the stream; false on a key (error
// 1269) or kill_flag.
static bool wait_first_packet(int format, uint8_t* packet, uint32_t* from)
{
  // One byte longer than a packet, so a datagram that is too long is seen by its length and not
  // taken for a whole packet.
  uint8_t datagram[net_packet_bytes + 1];
  int idle = 0;
  int errors = 0;
  for (;;) {
    if (kill_requested()) return false;
    int s = net_rx_socket.load(std::memory_order_relaxed);
    bool ready = false;
    if (os_socket_wait(&s, 1, false, 30, &ready) > 0 && ready) {
      int length = os_socket_recvfrom(s, datagram, sizeof datagram, from);
      if (length == net_packet_bytes) {
        memcpy(packet, datagram, net_packet_bytes);
        uint8_t* a = reinterpret_cast<uint8_t*>(from);
        char text[96];
        snprintf(text, sizeof text, "received %s data from   %d.%d.%d.%d", net_stream_table[format].name,
                 a[0], a[1], a[2], a[3]);
        show_text_at_cell(1, 4, text);
        return true;
      }
      if (length >= 0) {
        char text[80];
        snprintf(text, sizeof text, "NET RX ERROR %d    received %d expected %d", ++errors, length,
                 net_packet_bytes);
        show_text_at_cell(1, 4, text);
      }
      continue;
    }
    if (++idle >= 1000) idle = 0;
    char text[16];
    snprintf(text, sizeof text, "%d   ", idle);
    show_text_at_cell(5, 0, text);
    screen_flush();
    sleep_microseconds(worker_wait_ms * 1000);
    poll_keyboard();
    if (tvk_inkey.load() != 0) {
      tvk_inkey.store(0);
      setup_failed(1269);
      return false;
    }
  }
}

// Tries again until the master accepts, a key is pressed (error 1269) or the program ends. Each
// try uses a new socket, since one whose connect failed can't be relied on for another.
static bool connect_master(uint32_t address)
{
  for (int attempt = 0;; attempt++) {
    if (kill_requested()) return false;
    int s = os_tcp_socket();
    if (s < 0) {
      setup_failed(1249);
      return false;
    }
    int error = 0;
    if (os_socket_connect(s, address, net_control_port, worker_wait_ms, &error) == 1) {
      net_master_socket.store(s, std::memory_order_relaxed);
      return true;
    }
    os_socket_close(s);
    char text[64];
    snprintf(text, sizeof text, "Trying to connect %d,  errno=%d", attempt, error);
    show_text_at_cell(1, 5, text);
    screen_flush();
    // After a time-out the wait has already been spent in the connect; other errors may come back
    // at once, and the pause keeps the loop from spinning.
    if (error != ETIMEDOUT) sleep_microseconds(worker_wait_ms * 1000);
    poll_keyboard();
    if (tvk_inkey.load() != 0) {
      tvk_inkey.store(0);
      setup_failed(1269);
      return false;
    }
  }
}

// Sets up a run's network in a fixed order: old sockets and lists are cleared, the sending side
// opened, then, for network input, the stream joined, the master found and its settings fetched.
// Sizes and buffers come after the mode information, since they depend on it. On a fatal set-up
// error the function just returns, and the error or end code tells the rest.
void init_network()
{
  close_network_sockets();
  net_write_error_count.store(0);
  net_client_count.store(0);
  reset_net_streams();
  for (auto& r : net_relay_freqs) r = net_relay_entry{-1, 0.0f};
  for (auto& m : net_freq_markers) m.store(-1);
  for (auto& f : net_client_freq) f.store(-1);
  net_report_time = 0;
  net_error_count.store(0);
  screen_clear();

  if (!read_network_parameters()) {
    tvkerr(1265);
    return;
  }
  read_net_addresses(0);
  uint32_t group = 0;
  if (!os_parse_ipv4(net_send_address, &group)) group = 0;
  net_send_group = group;
  net_send_base_port = netpar.port;

  int send = ui.network_flag & network_send_bits;
  for (int k = 0; k < net_stream_count; k++) {
    if ((send & net_stream_table[k].send_bit) == 0) continue;
    int s = os_udp_socket();
    if (s < 0) return setup_failed(1249);
    // Stored as soon as it exists, so that setup_failed closes it if a later step goes wrong; the
    // listener and the receive socket are treated the same way.
    net_send_sockets[k] = s;
    if (!os_socket_nonblocking(s)) tvkerr(889666);
  }
  if (send != 0) {
    // The 18- and 24-bit streams need input mode bit 1 set; take_net_mode_info makes the same
    // demand on the slave.
    if ((ui.rx_input_mode & 1) == 0) {
      if (send & network_raw18_send) return setup_failed(1250);
      if (send & network_raw24_send) return setup_failed(1251);
    }
    int listener = os_tcp_socket();
    if (listener < 0) return setup_failed(1249);
    net_listen_socket.store(listener);
    os_socket_buffer_sizes(listener, 8192, 8192);
    int stored =
        netpar.send_raw + netpar.send_fft1 + netpar.send_fft2 + netpar.send_timf2 + netpar.send_baseb;
    // The send bits in use must be the ones in the stored parameters; a difference ends the
    // set-up.
    if (send != stored) return setup_failed(1252);
    // Must come before the bind: it lets the port be taken again soon after a run, while old
    // connections are still dying away.
    os_socket_reuse_address(listener);
    if (!os_socket_bind_any(listener, net_control_port)) return setup_failed(1275);
    if (!os_socket_listen(listener, 5)) return setup_failed(1276);
    // A newcomer may vanish between the wait and the accept; with a blocking listener Serv would
    // then hang.
    os_socket_nonblocking(listener);
  }
  // Without network input only the local sizes and buffers remain to be done.
  if ((ui.network_flag & network_input_bits) == 0) {
    if (!size_and_allocate_network_run() && kill_requested()) close_network_sockets();
    return;
  }

  ui.network_flag |= netpar.receive_raw + netpar.receive_fft1;
  int rx = os_udp_socket();
  if (rx < 0) return setup_failed(1249);
  net_rx_socket.store(rx);
  os_socket_buffer_sizes(rx, 131072, 8192);
  if (!os_socket_reuse_address(rx)) return setup_failed(1266);
  int format = net_receive_format(ui.network_flag);
  if (format < 0) return setup_failed(1253);
  input_thread_index.store(format == NET_FFT1 ? THREAD_RXFN : THREAD_RXRN);
  char text[96];
  snprintf(text, sizeof text, "Listening to network for %s RX input", net_stream_table[format].name);
  show_text_at_cell(0, 1, text);
  int port = netpar.port + net_stream_table[format].port_offset;
  snprintf(text, sizeof text, "Group %s,  port %d", net_receive_address, port);
  show_text_at_cell(0, 2, text);
  screen_flush();
  uint32_t receive_group = 0;
  if (!os_parse_ipv4(net_receive_address, &receive_group)) return setup_failed(1268);
  if (!os_socket_bind_any(rx, port)) return setup_failed(1267);
  if (!os_socket_join_group(rx, receive_group)) return setup_failed(1268);

  uint8_t first[net_packet_bytes];
  uint32_t master = 0;
  if (!wait_first_packet(format, first, &master)) {
    if (kill_requested()) close_network_sockets();
    return;
  }
  // The master is whoever sent the first whole packet; its address is not set anywhere else.
  net_master_address = master;
  if (!connect_master(master)) {
    if (kill_requested()) close_network_sockets();
    return;
  }
  show_text_at_cell(1, 5, "Connect sucessful !!");
  show_text_at_cell(1, 6, "Waiting for mode info");
  screen_flush();

  int32_t info[8];
  int failure = 0;
  // Both requests are answered with eight words, so one read fits either.
  if (!send_request(format == NET_BASEBAND ? NET_MSG_BASEBAND_INFO : NET_MSG_MODE_INFO) ||
      !net_receive_exact(info, sizeof info, &failure)) {
    if (!kill_requested()) setup_refused(link_failure_text(failure));
    return;
  }
  if (!take_net_mode_info(info, format)) {
    setup_refused("The sending station's mode information cannot be used here");
    return;
  }
  setup_mode_parameters(0);
  if (kill_requested()) return;
  // Taken from the sender after the mode parameters are set up and before the sizes are computed,
  // so that this station uses the sender's window.
  if (format == NET_FFT1) genparm.first_fft_window = info[7];
  // Clears the 32-bit mode bit and halves the block to match: 8192 bytes of 32-bit samples become
  // 4096 of 16-bit ones. This has to happen before the sizes are computed.
  if (format == NET_RAW16 && (ui.rx_input_mode & 1) != 0) {
    // The RAW16 stream is the 16-bit rendering of the sender's block.
    ui.rx_input_mode &= ~1;
    snd[RXAD].block_bytes /= 2;
  }
  fg.direction = 0;
  passband_direction.store(0);
  if (!size_and_allocate_network_run()) return;
  // Starts from no corrections, so that flags left by an earlier run can't pass for calibrations
  // received now.
  correction_flags.store(0);

  screen_clear();
  show_text_at_cell(1, 6, "Waiting for filter calibration info");
  screen_flush();
  int got = fetch_filter_calibration(&failure);
  if (kill_requested()) return;
  // The I/Q calibration is requested only while the answers are still in step; after an unusable
  // filter answer its first byte could be any leftover data.
  if (got == calibration_taken) {
    show_text_at_cell(1, 6, "Waiting for I/Q balance calibration info");
    screen_flush();
    got = fetch_iq_calibration(&failure);
    if (kill_requested()) return;
  }
  if (got == calibration_link_lost) {
    setup_refused(link_failure_text(failure));
    return;
  }
  if (got == calibration_unusable) {
    // The calibration answers went out of step: reports would be misread,
    // so the link closes; the stream goes on.
    std::lock_guard<std::timed_mutex> hold(master_send_lock);
    os_socket_close(net_master_socket.exchange(-1));
  }
  // The frequency and direction come from the packet kept by wait_first_packet. Baseband input
  // skips this and keeps the direction 0 set above.
  if (format != NET_BASEBAND) {
    net_packet_header h;
    read_net_packet_header(first, &h);
    fg.freq = h.freq_mhz;
    fg.direction = h.direction;
    frequency_from_input.store(1);
  }
  passband_direction.store(fg.direction);
  for (int row = 0; row <= 8; row++)
    show_text_at_cell(0, row, "                                                            ");
}
