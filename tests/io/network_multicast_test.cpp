// One station taking a RAW16 stream by multicast from a master written
// here, in a private network namespace with multicast on loopback: the
// start-up exchange over the control link, the blocks rebuilt from the
// packets, and a frequency report going back.
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/wait.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "calibration/correction_loading.h"
#include "conductor/main_menu.h"
#include "frame/errors.h"
#include "frame/mode_params.h"
#include "frame/screen.h"
#include "frame/services.h"
#include "frame/threads.h"
#include "graphs/graph_setup.h"
#include "io/network_control.h"
#include "io/network_input.h"
#include "io/network_setup.h"
#include "rxchain/first_fft.h"
#include "rxchain/receive_buffers.h"
#include "rxchain/receive_sizes.h"
#include "tests/frame/file_util.h"
#include "tests/io/network_util.h"
#include "tests/rxchain/rx_settings.h"

namespace {

constexpr int skipped = 77;
int failures = 0;

void check(bool ok, const char* what)
{
  if (ok) return;
  fprintf(stderr, "multicast check failed: %s\n", what);
  failures++;
}

// The namespace's loopback carries multicast; false when it can't be had.
// Without a source on the route the datagrams would come from 0.0.0.0.
bool private_network()
{
  if (unshare(CLONE_NEWNET) != 0) return false;
  return system(
             "ip link set lo up && ip link set lo multicast on && "
             "ip route add 239.255.0.0/16 dev lo src 127.0.0.1") == 0;
}

// The master: streams RAW16 packets to 239.255.0.3 and answers the
// control link as a sending station does.
struct test_master {
  // Answers the filter calibration request with a list count no station
  // can take.
  bool bad_calibration = false;
  // Answers both calibration requests with data a station must not take:
  // a filter curve alternating +1/-1 (it averages to nothing) and an I/Q
  // table holding NaN and infinity.
  bool hostile_calibration = false;
  // Sends first-FFT transforms of 2048 floats (8192 bytes) instead of
  // RAW16 blocks of 4096 bytes.
  bool fft1 = false;
  std::atomic<int> stop{0};
  std::atomic<int> reports{0};
  std::atomic<int32_t> last_report{0};
  std::thread control, stream;
  int listener = -1;

  static int32_t sample(int64_t i) { return int16_t(i * 37); }

  void start()
  {
    listener = socket(AF_INET, SOCK_STREAM, 0);
    int on = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(net_control_port);
    check(bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0, "master bind");
    check(listen(listener, 5) == 0, "master listen");
    control = std::thread([this] { serve(); });
    stream = std::thread([this] { send_stream(); });
  }
  void finish()
  {
    stop = 1;
    shutdown(listener, SHUT_RDWR);
    control.join();
    stream.join();
    close(listener);
  }
  void send_stream()
  {
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(0xEFFF0003u);
    to.sin_port = htons(fft1 ? 50003 : 50000);
    int64_t value = 0;
    int block = fft1 ? 8192 : 4096;
    // Bounded: at most 10 s of packets.
    for (uint16_t no = 1; !stop && no < 2000; no++) {
      std::string p =
          make_packet(no, int32_t(int64_t(no - 1) * net_payload_bytes % block), [](int) { return 0; });
      for (int i = 0; !fft1 && i < net_payload_bytes / 2; i++) {
        auto v = int16_t(sample(value++));
        memcpy(&p[size_t(net_header_bytes + 2 * i)], &v, 2);
      }
      for (int i = 0; fft1 && i < net_payload_bytes / 4; i++) {
        auto v = float(value++);
        memcpy(&p[size_t(net_header_bytes + 4 * i)], &v, 4);
      }
      sendto(s, p.data(), p.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
      usleep(5000);
    }
    close(s);
  }
  void serve()
  {
    int c = accept(listener, nullptr, nullptr);
    if (c < 0) return;
    timeval t{0, 100000};
    setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
    while (!stop) {
      int32_t m[2];
      ssize_t r = recv(c, m, sizeof m, MSG_WAITALL);
      if (r == 0) break;
      if (r != 8) continue;
      if (m[0] == 41656) {
        // The unsound calibration comes with I/Q input, where the I/Q
        // table would be used.
        int32_t raw[8] = {48000, 1, 1, 0, 4096, 0, 0, 0};
        if (hostile_calibration) {
          raw[1] = 2;
          raw[3] = 4;
        }
        int32_t transforms[8] = {96000, 2, 1, 4, 4096, 1024, 10, 2};
        int32_t* info = fft1 ? transforms : raw;
        send(c, info, 32, MSG_NOSIGNAL);
      } else if (m[0] == 41653 && bad_calibration) {
        uint8_t one = 1;
        int32_t head[3] = {3, 9, -5};
        send(c, &one, 1, MSG_NOSIGNAL);
        send(c, head, sizeof head, MSG_NOSIGNAL);
      } else if (m[0] == 41653 && hostile_calibration) {
        uint8_t one = 1;
        // More points than the station's transform: the curve it
        // resamples to is zero throughout.
        constexpr int n = 65536;
        int32_t head[3] = {16, n, 0};
        std::vector<float> data(size_t(n) * 3);
        for (int k = 0; k < n; k++) {
          data[size_t(2 * k)] = 1.0f;
          data[size_t(2 * n + k)] = k % 2 ? -1.0f : 1.0f;
        }
        send(c, &one, 1, MSG_NOSIGNAL);
        send(c, head, sizeof head, MSG_NOSIGNAL);
        send(c, data.data(), data.size() * 4, MSG_NOSIGNAL);
      } else if (m[0] == 41654 && hostile_calibration) {
        uint8_t one = 1;
        int32_t segments = 4;
        std::vector<float> table(4 * 8, 0.5f);
        table[3] = std::numeric_limits<float>::quiet_NaN();
        table[20] = std::numeric_limits<float>::infinity();
        send(c, &one, 1, MSG_NOSIGNAL);
        send(c, &segments, 4, MSG_NOSIGNAL);
        send(c, table.data(), table.size() * 4, MSG_NOSIGNAL);
      } else if (m[0] == 41653 || m[0] == 41654) {
        uint8_t none = 0;
        send(c, &none, 1, MSG_NOSIGNAL);
      } else if (m[0] == 41651) {
        last_report = m[1];
        reports++;
      }
    }
    close(c);
  }
};

enum calibration_answer { plain_answer, bad_count_answer, hostile_answer };

// The slave's whole side, in the child process.
int run_slave(int answer)
{
  const bool bad_calibration = answer == bad_count_answer;
  if (!private_network()) return skipped;
  scratch_folder folder;
  set_screen_size(800, 600);
  set_rx_test_settings();
  kill_flag = 0;
  netpar = network_parameters{3, 3, 50000, 0, 0, 0, 0, 0, 65536, 0, 0, 2220222};
  check(write_network_parameters() == 1, "settings written");
  ui.rx_min_da_speed = 8000;
  ui.rx_max_da_speed = 48000;
  ui.rx_min_da_channels = 1;
  ui.rx_max_da_channels = 2;
  set_genparm_defaults();
  genparm.ad_speed = 48000;
  genparm.check = 259;
  check(write_genparm_file() == 1, "mode file written");
  ui.network_flag = network_raw16_input;
  test_master master;
  master.bad_calibration = bad_calibration;
  master.hostile_calibration = answer == hostile_answer;
  master.start();

  init_network();
  check(error_number.load() == 0, "no fatal error at start-up");
  check(mode_end_code.load() == 0, "the run start goes on");
  check(input_thread_index.load() == THREAD_RXRN, "Rxrn takes the input");
  check(snd[RXAD].block_bytes == 4096, "block size from the master");
  check(net_master_address == loopback(), "the master is the sender of the first packet");
  check(fg.freq == 14.2 && fg.direction == 1, "frequency and direction from the first packet");
  check(frequency_from_input.load() == 1, "the frequency comes from the input");
  // An unusable calibration answer leaves the link out of step: it closes,
  // the flat default is installed and the stream goes on.
  check((net_master_socket.load() < 0) == bad_calibration, "the link stays open only when in step");
  check((correction_flags.load() & 1) == 0, "no filter correction from the master");
  check((correction_flags.load() & 2) == 0, "no I/Q correction from the master");
  bool finite = true;
  for (int i = 0; fft1_iqcorr != nullptr && i < fft1_size * rf_floats; i++)
    finite = finite && std::isfinite(fft1_iqcorr[i]);
  if (answer == hostile_answer) check(fft1_iqcorr != nullptr, "an I/Q run holds I/Q corrections");
  check(finite, "nothing but finite numbers in the I/Q corrections");

  create_run_semaphores();
  run_started = 1;
  set_thread_command(THREAD_RXRN, THRCMD_RUN);
  std::thread rxrn(net_raw_input_thread);
  for (int i = 0; i < 500 && net_rx.blocks < 4; i++) sleep_microseconds(10000);
  check(net_rx.blocks >= 4, "blocks rebuilt from the stream");
  mix1_channel_freq[0] = 10368.25f;
  net_report_frequency(THREAD_RXRN);
  set_thread_command(THREAD_RXRN, THRCMD_STOP);
  while (thread_status_of(THREAD_RXRN) != THRSTAT_RETURNED) sleep_microseconds(1000);
  set_thread_command(THREAD_RXRN, THRCMD_IDLE);
  rxrn.join();
  check(net_rx_socket.load() == -1, "the thread closed its socket");

  // The blocks hold the master's samples in order from where the
  // station started (a whole packet boundary).
  // The second block is whole whatever the first packet's offset was.
  auto* samples = reinterpret_cast<int16_t*>(timf1 + 4096);
  int64_t first = -1;
  for (int64_t v = 0; v < 2000 * 696 && first < 0; v++)
    if (samples[0] == int16_t(test_master::sample(v)) && samples[1] == int16_t(test_master::sample(v + 1)) &&
        samples[2] == int16_t(test_master::sample(v + 2)))
      first = v;
  check(first >= 0, "the first block's samples are the master's");
  bool in_order = true;
  for (int i = 0; first >= 0 && i < 3 * 2048 && in_order; i++)
    in_order = samples[i] == int16_t(test_master::sample(first + i)) || net_error_count.load() > 0;
  check(in_order, "blocks follow the stream");

  for (int i = 0; i < 100 && !bad_calibration && master.reports.load() == 0; i++) sleep_microseconds(10000);
  check(master.last_report.load() == (bad_calibration ? 0 : 10368250),
        "the listening frequency reached the master");
  master.finish();
  close_network_sockets();
  close_run_semaphores();
  free_receive_buffers();
  return failures == 0 ? 0 : 1;
}

// A station taking the first-FFT stream: Rxfn fills whole transforms.
int run_fft1_slave()
{
  if (!private_network()) return skipped;
  scratch_folder folder;
  set_screen_size(800, 600);
  set_rx_test_settings();
  kill_flag = 0;
  netpar = network_parameters{3, 3, 50000, 0, 0, 0, 0, 0, 0, 524288, 0, 2220222};
  check(write_network_parameters() == 1, "settings written");
  ui.rx_ad_speed = 96000;
  ui.rx_input_mode = 4;
  ui.rx_ad_channels = 2;
  ui.rx_min_da_speed = 8000;
  ui.rx_max_da_speed = 48000;
  ui.rx_min_da_channels = 1;
  ui.rx_max_da_channels = 2;
  set_genparm_defaults();
  genparm.ad_speed = 96000;
  genparm.check = 259;
  check(write_genparm_file() == 1, "mode file written");
  ui.network_flag = network_fft1_input;
  test_master master;
  master.fft1 = true;
  master.start();
  init_network();
  check(error_number.load() == 0, "no fatal error at start-up");
  check(mode_end_code.load() == 0, "the run start goes on");
  check(input_thread_index.load() == THREAD_RXFN, "Rxfn takes the input");
  check(fft1_size == 1024 && fft1_n == 10, "the first FFT's size from the master");
  check(fft1_step == 2048, "a transform of 2048 floats");
  create_run_semaphores();
  run_started = 1;
  set_thread_command(THREAD_RXFN, THRCMD_RUN);
  std::thread rxfn(net_fft1_input_thread);
  for (int i = 0; i < 500 && net_rx.blocks < 3; i++) sleep_microseconds(10000);
  check(net_rx.blocks >= 3, "transforms filled from the stream");
  set_thread_command(THREAD_RXFN, THRCMD_STOP);
  while (thread_status_of(THREAD_RXFN) != THRSTAT_RETURNED) sleep_microseconds(1000);
  set_thread_command(THREAD_RXFN, THRCMD_IDLE);
  rxfn.join();
  // The second transform is whole: consecutive values of the stream.
  bool consecutive = true;
  for (int i = 1; i < fft1_step; i++)
    consecutive = consecutive && fft1[fft1_step + i] == fft1[fft1_step + i - 1] + 1.0f;
  check(consecutive || net_error_count.load() > 0, "the transform holds the stream in order");
  master.finish();
  close_network_sockets();
  close_run_semaphores();
  free_receive_buffers();
  return failures == 0 ? 0 : 1;
}

// Runs the slave in a child process of its own (the namespace stays
// there); the exit status tells the outcome.
int slave_in_child(int (*slave)(int), int answer)
{
  pid_t child = fork();
  if (child < 0) return -1;
  if (child == 0) {
    // A child that hangs ends itself: the test stays bounded.
    alarm(60);
    int code = slave(answer);
    fflush(stderr);
    _exit(code);
  }
  int status = 0;
  if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

TEST(NetworkMulticast, AStationTakesARawStreamFromItsMasterInAPrivateNetwork)
{
  int code = slave_in_child(run_slave, plain_answer);
  if (code == skipped) GTEST_SKIP() << "no private network namespace here";
  EXPECT_EQ(code, 0);
}

TEST(NetworkMulticast, AnUnusableCalibrationAnswerClosesTheLinkAndTheStreamGoesOn)
{
  int code = slave_in_child(run_slave, bad_count_answer);
  if (code == skipped) GTEST_SKIP() << "no private network namespace here";
  EXPECT_EQ(code, 0);
}

// A master's calibration is checked as it is installed: a curve that
// would end the run and a table with non-finite numbers leave the flat
// defaults, the run going on and the link in step.
TEST(NetworkMulticast, AMastersUnsoundCalibrationIsRefusedAndTheRunGoesOn)
{
  int code = slave_in_child(run_slave, hostile_answer);
  if (code == skipped) GTEST_SKIP() << "no private network namespace here";
  EXPECT_EQ(code, 0);
}

TEST(NetworkMulticast, AStationTakesFirstFftTransformsFromItsMaster)
{
  int code = slave_in_child([](int) { return run_fft1_slave(); }, plain_answer);
  if (code == skipped) GTEST_SKIP() << "no private network namespace here";
  EXPECT_EQ(code, 0);
}

}  // namespace
