// One station taking a RAW16 stream by multicast from a master written
// here, in a private network namespace with multicast on loopback: the
// start-up exchange over the control link, the blocks rebuilt from the
// packets, and a frequency report going back.
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/wait.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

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
  return system("ip link set lo up && ip link set lo multicast on && "
                "ip route add 239.255.0.0/16 dev lo src 127.0.0.1") == 0;
}

// The master: streams RAW16 packets to 239.255.0.3 and answers the
// control link as a sending station does.
struct test_master {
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
    to.sin_port = htons(50000);
    int64_t value = 0;
    // Bounded: at most 10 s of packets.
    for (uint16_t no = 1; !stop && no < 2000; no++) {
      std::string p = make_packet(no, int32_t(int64_t(no - 1) * net_payload_bytes % 4096), [](int) { return 0; });
      for (int i = 0; i < net_payload_bytes / 2; i++) {
        auto v = int16_t(sample(value++));
        memcpy(&p[size_t(net_header_bytes + 2 * i)], &v, 2);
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
        int32_t info[8] = {48000, 1, 1, 0, 4096, 0, 0, 0};
        send(c, info, sizeof info, MSG_NOSIGNAL);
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

// The slave's whole side, in the child process.
int run_slave()
{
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
  master.start();

  init_network();
  check(error_number.load() == 0, "no fatal error at start-up");
  check(mode_end_code.load() == 0, "the run start goes on");
  check(input_thread_index.load() == THREAD_RXRN, "Rxrn takes the input");
  check(snd[RXAD].block_bytes == 4096, "block size from the master");
  check(net_master_address == loopback(), "the master is the sender of the first packet");
  check(fg.freq == 14.2 && fg.direction == 1, "frequency and direction from the first packet");
  check(frequency_from_input.load() == 1, "the frequency comes from the input");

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

  for (int i = 0; i < 100 && master.reports.load() == 0; i++) sleep_microseconds(10000);
  check(master.last_report.load() == 10368250, "the listening frequency reached the master");
  master.finish();
  close_network_sockets();
  close_run_semaphores();
  free_receive_buffers();
  return failures == 0 ? 0 : 1;
}

TEST(NetworkMulticast, AStationTakesARawStreamFromItsMasterInAPrivateNetwork)
{
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // A child that hangs ends itself: the test stays bounded.
    alarm(60);
    int code = run_slave();
    fflush(stderr);
    _exit(code);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == skipped) GTEST_SKIP() << "no private network namespace here";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
