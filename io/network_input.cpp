// The raw and first-FFT network input threads.
#include "io/network_input.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "frame/errors.h"
#include "frame/mode_params.h"
#include "frame/run_cells.h"
#include "frame/services.h"
#include "frame/textkit.h"
#include "frame/threads.h"
#include "frame/userint.h"
#include "graphs/freq_window.h"
#include "graphs/graph_setup.h"
#include "graphs/wide_graph.h"
#include "io/network_control.h"
#include "io/raw_file.h"
#include "platform/net_socket.h"
#include "rxchain/first_fft.h"
#include "rxchain/input_path.h"
#include "rxchain/packed18.h"
#include "rxchain/receive_buffers.h"
#include "rxchain/receive_sizes.h"

std::atomic<int> net_rx_socket{-1};
uint32_t net_master_address;
std::atomic<int> net_error_count;
net_rx_assembly net_rx;

void count_net_error()
{
  int n = net_error_count.fetch_add(1, std::memory_order_relaxed) + 1;
  if (n < 3) return;
  char text[40];
  snprintf(text, sizeof text, "Network error %d", n - 2);
  wide_graph_message(text, 3);
}

static bool may_go_on(int n) { return n < 0 ? !kill_requested() : thread_may_run(n); }

int net_receive_packet(uint8_t* packet, int n)
{
  // One byte more than a packet, so that a longer datagram shows its
  // true length too.
  uint8_t datagram[net_packet_bytes + 1];
  while (may_go_on(n)) {
    int s = net_rx_socket.load(std::memory_order_relaxed);
    bool ready = false;
    if (s < 0) {
      sleep_microseconds(worker_wait_ms * 1000);
      continue;
    }
    if (os_socket_wait(&s, 1, false, worker_wait_ms, &ready) <= 0 || !ready) continue;
    uint32_t from = 0;
    int length = os_socket_recvfrom(s, datagram, sizeof datagram, &from);
    if (length < 0) continue;
    if (from != net_master_address) {
      count_net_error();
      continue;
    }
    if (length != net_packet_bytes) {
      char text[80];
      snprintf(text, sizeof text, "NET RX ERROR. Received %d  Expected %d", length, net_packet_bytes);
      show_text_at_cell(0, 10, text);
      show_text_at_cell(0, 11, "Incompatible Tarvik version?");
      continue;
    }
    memcpy(packet, datagram, net_packet_bytes);
    net_packet_header h;
    read_net_packet_header(packet, &h);
    if (!plausible_frequency_mhz(h.freq_mhz)) {
      count_net_error();
      continue;
    }
    int direction = h.direction;
    if (h.freq_mhz != fg_freq() || direction != fg_direction() ||
        direction != passband_direction.load(std::memory_order_relaxed)) {
      set_fg_freq(h.freq_mhz);
      set_fg_direction(direction);
      passband_direction.store(direction, std::memory_order_relaxed);
    }
    return 1;
  }
  return 0;
}

// ---- the assembly -----------------------------------------------------------

static bool fft1_format() { return net_rx.format == NET_FFT1; }

// Size of what the write position runs through: bytes of the timf1 block
// (the packed block for RAW18), or floats of a transform.
static int assembly_size()
{
  switch (net_rx.format) {
    case NET_RAW18: return raw_block_bytes;
    case NET_FFT1: return fft1_step;
    default: return snd[RXAD].block_bytes;
  }
}

// The block offset of a packet in write-position units, or -1 when it
// does not lie on a sample of the format's block.
static int packet_position(int32_t offset)
{
  int size = assembly_size();
  // The packed 18-bit block is a byte string: an odd size puts the
  // packets that follow the first at odd offsets.
  int unit = (net_rx.format == NET_RAW24 || net_rx.format == NET_FFT1) ? 4 : net_rx.format == NET_RAW18 ? 1 : 2;
  if (offset < 0 || offset % unit != 0) return -1;
  int position = fft1_format() ? offset / 4 : offset;
  return position < size ? position : -1;
}

// Largest gap filled with zeros, in payload units (floats for FFT1).
static int gap_limit()
{
  switch (net_rx.format) {
    case NET_RAW18: return int(36LL * fft1_blockbytes / 32);
    case NET_FFT1: return 2 * fft1_step;
    default: return 2 * fft1_blockbytes;
  }
}

static void begin_block()
{
  if (fft1_format()) return;
  int pos = timf1_write_pos.load(std::memory_order_relaxed);
  net_rx.block_pos = pos;
  timf1_block_pos.store(pos, std::memory_order_relaxed);
  timf1_write_pos.store((pos + snd[RXAD].block_bytes) & timf1_mask, std::memory_order_relaxed);
}

void start_net_rx_assembly(int format)
{
  net_rx = net_rx_assembly{};
  net_rx.format = format;
  begin_block();
}

// Rate of the input, measured over whole rounds of blocks (transforms and
// packets for FFT1) after a start-up span.
struct rate_meter {
  int countdown;
  int round;
  int first;
  double reference;
  int64_t total;
  double unit_amount;  // what one counted unit stands for
};
static rate_meter rate;

static void start_rate(int per_second, bool fft1, double unit_amount)
{
  rate = rate_meter{};
  rate.unit_amount = unit_amount;
  rate.round = per_second < 1 ? 1 : per_second;
  rate.countdown = fft1 ? int(2.5 * rate.round) : int(2.5 * rate.round) - 1;
  rate.first = 1;
}

static void step_rate()
{
  if (--rate.countdown > 0) return;
  double now = hires_seconds();
  if (rate.first) {
    rate.first = 0;
    rate.reference = now;
    rate.total = 0;
  } else if (now > rate.reference) {
    if (!fft1_format()) rate.total += rate.round;
    measured_input_rate.store(float(rate.unit_amount * double(rate.total) / (now - rate.reference)),
                              std::memory_order_relaxed);
  }
  rate.countdown = rate.round;
}

static void block_complete()
{
  uint8_t* block = timf1 + net_rx.block_pos;
  if (net_rx.format == NET_RAW18) unpack_raw18_block(rxad_block, snd[RXAD].block_bytes, block);
  net_rx.blocks++;
  finish_rx_input_block(block);
  step_rate();
  net_rx.write_pos = 0;
  begin_block();
}

static void transform_complete()
{
  int pos = (fft1_write_pos.load(std::memory_order_relaxed) + fft1_step) & fft1_mask;
  fft1_write_pos.store(pos, std::memory_order_release);
  fft1_write_no.store(pos / fft1_step, std::memory_order_relaxed);
  if (fft1_filled.load(std::memory_order_relaxed) < fft1_no_mask)
    fft1_filled.fetch_add(1, std::memory_order_relaxed);
  net_rx.blocks++;
  post_semaphore(SEM_TIMF1);
  net_rx.write_pos = 0;
  if (kill_requested()) return;
  int t = ms_of_day_utc(0);
  if (std::abs(net_report_time - t) > 1500) {
    net_report_time = t;
    net_report_frequency(THREAD_RXFN);
  }
  // Every transform begun counts towards the rate round.
  step_rate();
}

// Payload bytes (floats for FFT1) into the block or transform; null data
// writes zeros.
static void write_payload(const uint8_t* data, int n)
{
  int i = 0;
  while (i < n) {
    if (kill_requested()) return;
    switch (net_rx.format) {
      case NET_RAW24: {
        uint8_t* d = timf1 + net_rx.block_pos + net_rx.write_pos;
        d[0] = 0;
        for (int b = 0; b < 3; b++) d[1 + b] = data != nullptr ? data[i + b] : 0;
        i += 3;
        net_rx.write_pos += 4;
        if (net_rx.write_pos >= snd[RXAD].block_bytes) block_complete();
        break;
      }
      case NET_RAW18: {
        // Two bytes at a time, one where the block or the datagram ends.
        int take = raw_block_bytes - net_rx.write_pos < 2 || n - i < 2 ? 1 : 2;
        for (int b = 0; b < take; b++) rxad_block[net_rx.write_pos + b] = data != nullptr ? data[i + b] : 0;
        i += take;
        net_rx.write_pos += take;
        if (net_rx.write_pos >= raw_block_bytes) block_complete();
        break;
      }
      case NET_FFT1: {
        float v = 0;
        if (data != nullptr) memcpy(&v, data + 4 * i, 4);
        fft1[(fft1_write_pos.load(std::memory_order_relaxed) + net_rx.write_pos) & fft1_mask] = v;
        i += 1;
        if (++net_rx.write_pos >= fft1_step) transform_complete();
        break;
      }
      default: {
        uint8_t* d = timf1 + net_rx.block_pos + net_rx.write_pos;
        d[0] = data != nullptr ? data[i] : 0;
        d[1] = data != nullptr ? data[i + 1] : 0;
        i += 2;
        net_rx.write_pos += 2;
        if (net_rx.write_pos >= snd[RXAD].block_bytes) block_complete();
        break;
      }
    }
  }
}

static int payload_units() { return fft1_format() ? net_payload_bytes / 4 : net_payload_bytes; }

void take_net_packet(const uint8_t* packet)
{
  net_packet_header h;
  read_net_packet_header(packet, &h);
  const uint8_t* payload = packet + net_header_bytes;
  int position = packet_position(h.block_offset);
  if (position < 0) {
    // An offset off the block or between samples would write outside
    // the ring: the packet is dropped, and the next one shows the gap.
    count_net_error();
    return;
  }
  if (!net_rx.started) {
    net_rx.started = 1;
    net_rx.expected = h.packet_no;
    net_rx.write_pos = fft1_format() ? 0 : position;
    write_payload(payload, payload_units());
    return;
  }
  auto next = uint16_t(net_rx.expected + 1);
  if (h.packet_no != next || position != net_rx.write_pos) {
    count_net_error();
    int lost = uint16_t(h.packet_no - next);
    int64_t gap;
    if (lost > 0)
      gap = int64_t(lost) * payload_units();
    else
      gap = net_rx.format == NET_RAW24 ? int64_t(position - net_rx.write_pos) * 3 / 4
                                       : position - net_rx.write_pos;
    // A gap is filled with zeros as if its packets had come with zero
    // data; a large or backward one is a jump to the packet's offset.
    if (gap > 0 && gap < gap_limit())
      write_payload(nullptr, int(gap));
    else
      net_rx.write_pos = position;
  }
  net_rx.expected = h.packet_no;
  write_payload(payload, payload_units());
}

// ---- the threads --------------------------------------------------------------

// Waits for the run to start, in 30 ms steps; false when the thread must
// end first.
static bool wait_run_started(int n)
{
  while (run_started.load(std::memory_order_relaxed) != 1) {
    if (!thread_may_run(n)) return false;
    sleep_microseconds(30000);
  }
  return true;
}

static void end_net_thread(int n)
{
  os_socket_close(net_rx_socket.exchange(-1));
  end_thread(n);
}

int net_receive_format(int flag)
{
  switch (flag & network_input_bits) {
    case network_raw16_input: return NET_RAW16;
    case network_raw18_input: return NET_RAW18;
    case network_raw24_input: return NET_RAW24;
    case network_fft1_input: return NET_FFT1;
    case network_baseband_input: return NET_BASEBAND;
    default: return -1;
  }
}

void net_raw_input_thread()
{
  constexpr int n = THREAD_RXRN;
  static uint8_t packet[net_packet_bytes];
  if (!wait_run_started(n)) return end_net_thread(n);
  ad_peak_reset_seen = statistics_reset_count.load(std::memory_order_relaxed);
  int per_second = int(snd[RXAD].interrupt_rate);
  start_rx_input_block_pacing();
  screen_block_countdown = per_second < 1 ? 1 : per_second;
  raw_block_bytes = int(int64_t(snd[RXAD].block_bytes) * 18 / 32);
  int format = net_receive_format(ui.network_flag);
  if (format < 0 || format == NET_FFT1) {
    tvkerr(285613);
    return end_net_thread(n);
  }
  start_net_rx_assembly(format);
  start_rate(per_second, false, snd[RXAD].block_frames);
  if (!net_receive_packet(packet, n)) return end_net_thread(n);
  set_thread_status(n, THRSTAT_RUNNING);
  take_net_packet(packet);
  while (thread_may_run(n)) {
    if (!net_receive_packet(packet, n)) break;
    take_net_packet(packet);
  }
  end_net_thread(n);
}

void net_fft1_input_thread()
{
  constexpr int n = THREAD_RXFN;
  static uint8_t packet[net_packet_bytes];
  if (!wait_run_started(n)) return end_net_thread(n);
  ad_peak_reset_seen = statistics_reset_count.load(std::memory_order_relaxed);
  int p = int(8.0 * ui.rx_ad_speed / ((1.0 - interleave_ratio) * net_payload_bytes));
  if (ui.rx_input_mode & 1) p *= 2;
  screen_block_interval = p / 10 < 1 ? 1 : p / 10;
  screen_block_countdown = p < 1 ? 1 : p;
  start_net_rx_assembly(NET_FFT1);
  start_rate(p, true, net_payload_bytes * (1.0 - interleave_ratio) / 8.0);
  if (!net_receive_packet(packet, n)) return end_net_thread(n);
  set_thread_status(n, THRSTAT_RUNNING);
  take_net_packet(packet);
  while (thread_may_run(n)) {
    if (!net_receive_packet(packet, n)) break;
    if (!rate.first) rate.total++;
    step_rate();
    take_net_packet(packet);
  }
  end_net_thread(n);
}
