// The control link: the message parser, Serv against peers that follow
// and break the rules, and the slave's reports.
#include <gtest/gtest.h>

#include <iterator>

#include <climits>

#include <algorithm>

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "calibration/correction_loading.h"
#include "frame/errors.h"
#include "frame/screen.h"
#include "frame/services.h"
#include "frame/threads.h"
#include "frame/userint.h"
#include "io/network_control.h"
#include "io/network_send.h"
#include "platform/net_socket.h"
#include "rxchain/receive_buffers.h"
#include "rxchain/receive_sizes.h"
#include "tests/frame/file_util.h"
#include "tests/io/network_util.h"

namespace {

// Checks the control link from both ends, with messages of two 32-bit words, a code and a value,
// and for a list its entries after them. The bytes go straight to the parser, or over loopback to
// the server thread that the ControlServer fixture runs. That thread changes the client count and
// the relay list while the test goes on, so the tests wait for a change with a time limit. The
// slave's reports are read from the far end of a socket pair, and the master's mode numbers are
// handed directly to the routine that takes them.
std::string message(int32_t code, int32_t value, std::vector<int32_t> list = {})
{
  std::string m(8, '\0');
  memcpy(&m[0], &code, 4);
  memcpy(&m[4], &value, 4);
  for (int32_t v : list) m.append(reinterpret_cast<const char*>(&v), 4);
  return m;
}

TEST(NetworkControlMessages, WholeMessagesOnlyAndListCountsWithinTheLimit)
{
  struct {
    const char* what;
    std::string bytes;
    // The bytes consumed: 0 asks for more input and -1 marks a broken rule. Fifteen entries use 8
    // + 15 * 4 = 68 bytes; a list of three with two entries present has 16 of its 20 bytes, so
    // nothing is consumed.
    int used;
    int count;
  } cases[] = {
      {"empty", "", 0, 0},
      {"seven bytes", message(41651, 5).substr(0, 7), 0, 0},
      {"frequency", message(41651, 123456789), 8, 0},
      {"forget", message(41567, -1), 8, 0},
      {"unknown code", message(777, 1) + "rest", 8, 0},
      {"list of one", message(41652, 1, {5}), 12, 1},
      {"list of fifteen", message(41652, 15, std::vector<int32_t>(15, 9)), 68, 15},
      {"list waiting for its end", message(41652, 3, {1, 2}), 0, 0},
      {"list header only", message(41652, 2), 0, 0},
      {"count 0", message(41652, 0), -1, 0},
      {"count 16", message(41652, 16, std::vector<int32_t>(16, 1)), -1, 0},
      {"count negative", message(41652, -5), -1, 0},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    net_control_item item{};
    // For the unknown code the buffer holds 12 bytes and 8 are used: the code is skipped and the
    // four bytes after it stay for the next call.
    EXPECT_EQ(parse_net_control_message(reinterpret_cast<const uint8_t*>(c.bytes.data()), int(c.bytes.size()),
                                        &item),
              c.used);
    if (c.used > 0) { EXPECT_EQ(item.count, c.count); }
  }
}

// A peer station on loopback.
struct tcp_peer {
  int s = -1;
  explicit tcp_peer(int port)
  {
    s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = loopback();
    a.sin_port = htons(uint16_t(port));
    // The system completes the connection from the listen queue, perhaps before the server has
    // accepted it. A test that relies on the client being counted must wait with clients_become.
    EXPECT_EQ(connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    // With this limit a missing answer ends recv with an error after 2 s instead of hanging the
    // test.
    timeval t{2, 0};
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
  }
  ~tcp_peer() { close_now(); }
  void close_now()
  {
    if (s >= 0) close(s);
    // Marks the socket as closed, so that the destructor does not close the same number again
    // after an early close.
    s = -1;
  }
  void send_bytes(const std::string& b)
  {
    // Without MSG_NOSIGNAL, a send on a link the server has closed would raise SIGPIPE and end the
    // whole test program.
    EXPECT_EQ(send(s, b.data(), b.size(), MSG_NOSIGNAL), ssize_t(b.size()));
  }
  // Exactly n bytes, or what came before the link closed or 2 s passed.
  std::string receive(size_t n)
  {
    std::string out;
    char b[4096];
    while (out.size() < n) {
      // Asks for no more than is still wanted, so that bytes of a following answer stay in the
      // socket for the next call.
      ssize_t r = recv(s, b, std::min(sizeof b, n - out.size()), 0);
      if (r <= 0) break;
      out.append(b, size_t(r));
    }
    return out;
  }
  // True once the far end has closed the link.
  bool closed_by_master()
  {
    char b[64];
    // Only an orderly close gives 0. A timeout gives -1 and waiting bytes give a positive count,
    // so answers must be read before this is asked.
    return recv(s, b, sizeof b, 0) == 0;
  }
};

struct ControlServer : ::testing::Test {
  network_state_keeper keep;
  user_interface saved_ui = ui;
  int port = 0;
  std::thread serv;
  void SetUp() override
  {
    kill_flag = 0;
    error_number = 0;
    ASSERT_TRUE(set_screen_size(800, 600));
    for (auto& r : net_relay_freqs) r = net_relay_entry{-1, 0.0f};
    for (auto& f : net_client_freq) f = -1;
    int l = os_tcp_socket();
    ASSERT_TRUE(os_socket_reuse_address(l));
    // Port 0 lets the system pick a free port, which getsockname reads back below for the peers.
    ASSERT_TRUE(os_socket_bind_any(l, 0));
    ASSERT_TRUE(os_socket_listen(l, 5));
    // An accept on this socket then returns at once when no peer is waiting.
    ASSERT_TRUE(os_socket_nonblocking(l));
    sockaddr_in a{};
    socklen_t n = sizeof a;
    getsockname(l, reinterpret_cast<sockaddr*>(&a), &n);
    port = ntohs(a.sin_port);
    net_listen_socket = l;
    ui.rx_ad_speed = 96000;
    ui.rx_ad_channels = 2;
    ui.rx_rf_channels = 1;
    ui.rx_input_mode = 5;
    // The command, the socket and the settings are all in place before the thread starts, as it
    // works from these shared values.
    set_thread_command(THREAD_SERV, THRCMD_RUN);
    serv = std::thread(control_server_thread);
  }
  void TearDown() override
  {
    set_thread_command(THREAD_SERV, THRCMD_STOP);
    while (thread_status_of(THREAD_SERV) != THRSTAT_RETURNED) sleep_microseconds(1000);
    // The command goes to idle only after the thread has reported its return; set sooner, it could
    // overwrite the stop before the thread saw it.
    set_thread_command(THREAD_SERV, THRCMD_IDLE);
    serv.join();
    set_thread_status(THREAD_SERV, THRSTAT_IDLE);
    close_network_sockets();
    ui = saved_ui;
    for (auto& r : net_relay_freqs) r = net_relay_entry{-1, 0.0f};
  }
  // Waits (bounded) until the server has cnt clients.
  static bool clients_become(int cnt)
  {
    // 300 looks 10 ms apart, so about 3 s at the longest.
    for (int i = 0; i < 300; i++) {
      if (net_client_count.load() == cnt) return true;
      sleep_microseconds(10000);
    }
    return false;
  }
  static bool relay_holds(int32_t f)
  {
    // Returns as soon as the exact frequency is found; a missing one costs the full wait of about
    // 3 s.
    for (int i = 0; i < 300; i++) {
      for (auto& r : net_relay_freqs)
        if (r.freq == f) return true;
      sleep_microseconds(10000);
    }
    return false;
  }
};

// A frequency list from a slave holding a negative entry: the entry is
// no frequency, and the relay list keeps every other one.
TEST(RelayList, ANegativeFrequencyNeverCutsTheList)
{
  net_relay_entry saved[net_relay_size];
  std::copy(std::begin(net_relay_freqs), std::end(net_relay_freqs), saved);
  for (auto& r : net_relay_freqs) r = net_relay_entry{-1, 0.0f};
  EXPECT_TRUE(merge_relay_frequency(7000000, 1.0f));
  EXPECT_TRUE(merge_relay_frequency(14000000, 1.0f));
  for (int32_t bad : {-5, -1, INT32_MIN}) EXPECT_FALSE(merge_relay_frequency(bad, 2.0f)) << bad;
  // Comes after the refused values, to show that they left nothing behind that hides later
  // entries.
  EXPECT_TRUE(merge_relay_frequency(21000000, 3.0f));
  std::vector<int32_t> held;
  // Only -1 marks a free entry here, so a stored -5 or INT32_MIN would turn up in the result and
  // fail the comparison.
  for (auto& r : net_relay_freqs)
    if (r.freq != -1) held.push_back(r.freq);
  EXPECT_EQ(held, (std::vector<int32_t>{7000000, 14000000, 21000000}));
  std::copy(saved, saved + net_relay_size, net_relay_freqs);
}

TEST_F(ControlServer, AnswersRequestsThatArriveInPieces)
{
  tcp_peer slave(port);
  ASSERT_TRUE(clients_become(1));
  std::string request = message(41656, -1);
  slave.send_bytes(request.substr(0, 3));
  // Gives the server time to read the first 3 of the 8 bytes alone, so that it has to keep them
  // until the other 5 come.
  sleep_microseconds(50000);
  slave.send_bytes(request.substr(3));
  std::string answer = slave.receive(32);
  ASSERT_EQ(answer.size(), 32u);
  int32_t w[8];
  memcpy(w, answer.data(), 32);
  // The first four words are the speed, channels, RF channels and input mode that SetUp put into
  // ui.
  EXPECT_EQ(w[0], 96000);
  EXPECT_EQ(w[1], 2);
  EXPECT_EQ(w[2], 1);
  EXPECT_EQ(w[3], 5);
  // Unknown codes are consumed; a calibration request gets the 0 byte
  // when nothing is installed.
  slave.send_bytes(message(12345, 1) + message(41653, -1) + message(41654, -1));
  EXPECT_EQ(slave.receive(2), std::string(2, '\0'));
  slave.send_bytes(message(41655, -1));
  EXPECT_EQ(slave.receive(12).size(), 12u);
  EXPECT_EQ(error_number.load(), 0);
}

TEST_F(ControlServer, ReportsAndListsAreKeptOnlyWhenWhole)
{
  tcp_peer slave(port);
  ASSERT_TRUE(clients_become(1));
  slave.send_bytes(message(41651, 14000000));
  EXPECT_TRUE(relay_holds(14000000));
  EXPECT_EQ(net_client_freq[0].load(), 14000000);
  // A list whose end comes later is not read as messages meanwhile.
  std::string list = message(41652, 2, {7000000, 21000000});
  // 13 of the 16 bytes: the header, the first entry and one byte of the second.
  slave.send_bytes(list.substr(0, 13));
  sleep_microseconds(150000);
  for (auto& r : net_relay_freqs) EXPECT_NE(r.freq, 21000000);
  slave.send_bytes(list.substr(13));
  EXPECT_TRUE(relay_holds(21000000));
  EXPECT_TRUE(relay_holds(7000000));
  // Within 9999 is the same frequency.
  slave.send_bytes(message(41651, 14005000));
  EXPECT_TRUE(relay_holds(14005000));
  int same = 0;
  // 14005000 lies 5000 from the held 14000000, so it must take that entry's place; two entries in
  // this range would mean it was added as new.
  for (auto& r : net_relay_freqs) same += r.freq >= 14000000 && r.freq <= 14005000;
  EXPECT_EQ(same, 1);
  // Forgotten on request.
  slave.send_bytes(message(41567, 7000001));
  // While the entry is held, relay_holds returns at once and the loop sleeps 10 ms. Once it is
  // gone, the last call looks for its full 3 s before the loop ends.
  for (int i = 0; i < 100 && relay_holds(7000000); i++) sleep_microseconds(10000);
  for (auto& r : net_relay_freqs) EXPECT_NE(r.freq, 7000000);
}

TEST_F(ControlServer, RuleBreakersAndLeaversAreDroppedAndTheServerGoesOn)
{
  struct {
    const char* what;
    std::string bytes;
    // True when the peer leaves first; otherwise the server has to close the link.
    bool close_first;
  } cases[] = {
      {"list count 0", message(41652, 0), false},
      {"list count 16", message(41652, 16), false},
      {"gone in the middle of a message", message(41651, 1).substr(0, 5), true},
      {"gone in the middle of a list", message(41652, 4, {1, 2}), true},
      {"garbage then gone", std::string(301, '\x7F'), true},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    tcp_peer slave(port);
    // The client must be counted before it misbehaves, or the wait for 0 below could succeed
    // before the server had even accepted it.
    ASSERT_TRUE(clients_become(1));
    // The 301 garbage bytes make 37 whole messages of 8 with an unknown code and leave 5 bytes
    // over, so that peer also leaves in the middle of a message.
    slave.send_bytes(c.bytes);
    if (c.close_first)
      slave.close_now();
    else
      EXPECT_TRUE(slave.closed_by_master());
    EXPECT_TRUE(clients_become(0));
  }
  // A well-behaved slave is still served.
  tcp_peer slave(port);
  slave.send_bytes(message(41656, -1));
  EXPECT_EQ(slave.receive(32).size(), 32u);
  EXPECT_EQ(error_number.load(), 0);
  EXPECT_EQ(kill_flag.load(), 0);
}

TEST_F(ControlServer, ASeventeenthSlaveIsTurnedAway)
{
  // Held by pointer because a tcp_peer closes its socket when destroyed: a copy made while the
  // vector grows would close the link still in use.
  std::vector<std::unique_ptr<tcp_peer>> slaves;
  for (int i = 0; i < 16; i++) slaves.push_back(std::make_unique<tcp_peer>(port));
  // All sixteen must be counted before the next one connects, so that the extra peer is surely the
  // one over the limit.
  ASSERT_TRUE(clients_become(16));
  tcp_peer extra(port);
  EXPECT_TRUE(extra.closed_by_master());
  EXPECT_EQ(net_client_count.load(), 16);
  slaves[3]->send_bytes(message(41656, -1));
  EXPECT_EQ(slaves[3]->receive(32).size(), 32u);
  EXPECT_EQ(error_number.load(), 0);
}

// The slave side: reports on the master link.
struct SlaveReports : ::testing::Test {
  // The first end serves as the slave's link to its master; the test reads the second end as the
  // master would.
  int ends[2] = {-1, -1};
  int saved_flag = ui.network_flag;
  void SetUp() override
  {
    kill_flag = 0;
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
    net_master_socket = ends[0];
    set_thread_command(THREAD_RXRN, THRCMD_RUN);
    for (auto& f : net_client_freq) f = -1;
  }
  void TearDown() override
  {
    set_thread_command(THREAD_RXRN, THRCMD_IDLE);
    if (net_master_socket.load() == ends[0]) net_master_socket = -1;
    close(ends[0]);
    close(ends[1]);
    net_client_count = 0;
    for (auto& f : net_client_freq) f = -1;
    mix1_channel_freq[0] = 0.0f;
    ui.network_flag = saved_flag;
  }
  std::string at_master()
  {
    char b[512];
    // Does not wait: the report is sent before net_report_frequency returns, and when nothing was
    // sent the result is an empty string.
    ssize_t n = recv(ends[1], b, sizeof b, MSG_DONTWAIT);
    return n > 0 ? std::string(b, size_t(n)) : std::string();
  }
};

TEST_F(SlaveReports, TheFrequencyThenAtMostFifteenOfTheOwnSlaves)
{
  mix1_channel_freq[0] = 14074.5f;
  net_report_frequency(THREAD_RXRN);
  // The frequency is held in kHz and sent in Hz: 14074.5 becomes 14074500. No list follows, as no
  // slave has a frequency.
  EXPECT_EQ(at_master(), message(41651, 14074500));

  // A negative frequency has to go out as plain -1, not scaled to -1000.
  mix1_channel_freq[0] = -1.0f;
  net_client_count = 16;
  std::vector<int32_t> want;
  for (int i = 0; i < 16; i++) {
    // Slot 2 has no frequency and must be skipped, which leaves 1000, 2000, 4000 and so on to
    // 16000: fifteen entries, just the limit of a list.
    net_client_freq[i] = i == 2 ? -1 : 1000 * (i + 1);
    if (i != 2 && want.size() < 15) want.push_back(1000 * (i + 1));
  }
  net_report_frequency(THREAD_RXRN);
  EXPECT_EQ(at_master(), message(41651, -1) + message(41652, 15, want));
}

TEST_F(SlaveReports, AGoneMasterClosesTheLinkAndLaterReportsDoNothing)
{
  close(ends[1]);
  // Keeps TearDown from closing this number again, which could by then belong to another open
  // file.
  ends[1] = -1;
  net_report_frequency(THREAD_RXRN);
  EXPECT_EQ(net_master_socket.load(), -1);
  net_report_frequency(THREAD_RXRN);
  EXPECT_EQ(net_master_socket.load(), -1);
}

TEST(SlaveModeInfo, TheMastersNumbersMustFitThisStation)
{
  user_interface saved = ui;
  int saved_bytes = snd[RXAD].block_bytes;
  int saved_size = fft1_size, saved_n = fft1_n;
  struct {
    const char* what;
    // Speed, channels, RF channels, input mode and block size come first, then the size and n of
    // the first FFT. The size must be 2 to the power n: 4096 with 12 is taken, 4000 with 12 is
    // not.
    std::vector<int32_t> w;
    // The format decides too: with NET_RAW24 input mode 5 is taken, while the same numbers with
    // mode 4 are refused.
    int format;
    bool taken;
  } cases[] = {
      {"raw16 real", {48000, 1, 1, 0, 4096, 0, 0, 0}, NET_RAW16, true},
      {"raw24 I/Q 32-bit", {192000, 2, 1, 5, 8192, 0, 0, 0}, NET_RAW24, true},
      {"raw24 from 16-bit", {192000, 2, 1, 4, 8192, 0, 0, 0}, NET_RAW24, false},
      {"fft1", {96000, 2, 1, 4, 4096, 4096, 12, 2}, NET_FFT1, true},
      {"fft1 size not 2^n", {96000, 2, 1, 4, 4096, 4000, 12, 2}, NET_FFT1, false},
      {"fft1 n too large", {96000, 2, 1, 4, 4096, 1 << 30, 30, 2}, NET_FFT1, false},
      {"speed 0", {0, 1, 1, 0, 4096, 0, 0, 0}, NET_RAW16, false},
      {"three RF channels", {48000, 3, 3, 0, 4096, 0, 0, 0}, NET_RAW16, false},
      {"channels not matching I/Q", {48000, 1, 1, 4, 4096, 0, 0, 0}, NET_RAW16, false},
      {"block not a power of two", {48000, 1, 1, 0, 4000, 0, 0, 0}, NET_RAW16, false},
      {"block too large", {48000, 1, 1, 0, 1 << 30, 0, 0, 0}, NET_RAW16, false},
      {"negative mode", {48000, 1, 1, -1, 4096, 0, 0, 0}, NET_RAW16, false},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A speed that no case carries, so that the check below can tell a refusal that leaves ui
    // alone from one that has already written to it.
    ui.rx_ad_speed = 1;
    EXPECT_EQ(take_net_mode_info(c.w.data(), c.format), c.taken);
    EXPECT_EQ(ui.rx_ad_speed, c.taken ? c.w[0] : 1);
  }
  ui = saved;
  snd[RXAD].block_bytes = saved_bytes;
  fft1_size = saved_size;
  fft1_n = saved_n;
}

}  // namespace

namespace {

TEST_F(ControlServer, AnInstalledFilterCorrectionIsSentFromItsFileAndABrokenFileAsAZeroByte)
{
  scratch_folder folder;
  int saved_flags = correction_flags.load(), saved_rf = rf_floats;
  rf_floats = 2;
  correction_flags = 1;
  char name[128];
  filter_correction_filename(name);
  int32_t header[10] = {3, 8, 0, 0, 0, 96000, 1, 8, 0, 0};
  std::string file(reinterpret_cast<const char*>(header), sizeof header);
  std::string data;
  // Each value is different, so that floats sent out of order or from the wrong place in the file
  // would show in the comparison.
  for (int i = 0; i < 8 * 3; i++) {
    float v = float(i) * 0.5f;
    data.append(reinterpret_cast<const char*>(&v), 4);
  }
  // The header stands both before and after the data: 40 + 96 + 40 bytes.
  write_file(name, file + data + file);
  tcp_peer slave(port);
  slave.send_bytes(message(41653, -1));
  // One byte to say that a correction follows, three words, then the 96 bytes of data: 109 in all.
  std::string answer = slave.receive(1 + 12 + data.size());
  ASSERT_EQ(answer.size(), 1 + 12 + data.size());
  EXPECT_EQ(answer[0], 1);
  int32_t head[3];
  memcpy(head, answer.data() + 1, 12);
  EXPECT_EQ(head[0], 3);
  EXPECT_EQ(head[1], 8);
  EXPECT_EQ(head[2], 8);
  EXPECT_EQ(answer.substr(13), data);

  // Cut short: the answer is the 0 byte, and the link stays in step.
  write_file(name, file + data.substr(0, 20));
  slave.send_bytes(message(41653, -1) + message(41656, -1));
  EXPECT_EQ(slave.receive(1), std::string(1, '\0'));
  EXPECT_EQ(slave.receive(32).size(), 32u);
  correction_flags = saved_flags;
  rf_floats = saved_rf;
}

}  // namespace
