// Soak: two instances of the real program under Xvfb in a private network
// namespace (multicast on its loopback): the sender plays a repeating
// recording and sends it as RAW16 packets, the receiver runs normal CW on
// that network input. After the given time the sender stops first and the
// receiver reads what is still queued. The kernel's UDP counts of the
// namespace from the receiver's start on: every datagram sent was read by
// the receiver (the kernel counts a datagram received when it is read, so
// the few queued at the start come on top) and none was dropped; both
// programs end with status 0 and no sanitizer report.
//   soak_stream [--seconds S]   (default 3600)
#include <gtest/gtest.h>
#include <sched.h>

#include <cstdio>
#include <iostream>
#include <map>
#include <sstream>
#include <string>

#include "bench/soak/soak_main.h"
#include "io/file_bytes.h"
#include "io/network_setup.h"
#include "tests/e2e/run_fixture.h"

namespace {

int seconds = 3600;

// The namespace's UDP counters from /proc/net/snmp.
std::map<std::string, long long> udp_counts()
{
  std::stringstream s(read_file("/proc/net/snmp"));
  std::string names, values, line;
  while (std::getline(s, line)) {
    if (line.rfind("Udp: ", 0) != 0) continue;
    if (names.empty())
      names = line;
    else
      values = line;
  }
  std::map<std::string, long long> m;
  std::stringstream n(names), v(values);
  std::string key, value;
  n >> key;
  v >> value;
  while (n >> key && v >> value) m[key] = atoll(value.c_str());
  return m;
}

struct StreamSoak : ::testing::Test {
  std::string sender_dir, receiver_dir;
  // A display each: the window search goes by the title.
  own_display xs, xr;
  program_run sender, receiver;
  std::string sender_window, receiver_window;
  void TearDown() override
  {
    if (sender.pid > 0) wait_program(sender, 1);
    if (receiver.pid > 0) wait_program(receiver, 1);
    run_shell("rm -rf '" + sender_dir + "' '" + receiver_dir + "'");
  }
  program_run start(const std::string& dir, const own_display& x, std::string* window)
  {
    program_run r = start_program(
        dir, nullptr, {"DISPLAY=" + x.name, "SDL_VIDEODRIVER=x11", "TARVIK_RUN_TRACE=" + dir + "/.trace"});
    *window = wait_for_window(r, x.name, 60);
    return r;
  }
};

TEST_F(StreamSoak, EveryPacketSentIsReceived)
{
  if (unshare(CLONE_NEWNET) != 0 || system("ip link set lo up && ip link set lo multicast on && "
                                           "ip route add 239.255.0.0/16 dev lo src 127.0.0.1") != 0)
    GTEST_SKIP() << "no private network namespace here";
  sender_dir = make_scratch_dir();
  receiver_dir = make_scratch_dir();
  ASSERT_FALSE(sender_dir.empty() || receiver_dir.empty());
  // The sender: a second of a keyed carrier, repeated, sent as RAW16.
  write_recording_settings(sender_dir, 1, mode_normal_cw);
  write_listed_recording(sender_dir, carrier_samples(1, 1.0));
  user_interface u = e2e_settings();
  u.network_flag = network_raw16_send;
  ASSERT_EQ(write_user_parameters((sender_dir + "/par_userint").c_str(), &u), parameter_write_ok);
  write_network(sender_dir, network_raw16_send, 0, 0, 0);
  // The receiver: normal CW from the network.
  u = e2e_settings();
  u.network_flag = network_raw16_input;
  write_settings(receiver_dir, u);
  write_network(receiver_dir, 0, 0, network_raw16_input, 0);

  ASSERT_TRUE(xs.start() && xr.start()) << "Xvfb could not start";
  auto before = udp_counts();
  sender = start(sender_dir, xs, &sender_window);
  ASSERT_FALSE(sender_window.empty()) << read_file(sender.err_path);
  std::string st = sender_dir + "/.trace", rt = receiver_dir + "/.trace";
  size_t s_at = wait_trace_line(st, "menu main", 0, 60);
  ASSERT_NE(s_at, 0u);
  send_key(xs.name, sender_window, "1");
  s_at = wait_trace_line(st, "launch Rxfi", s_at, 60);
  ASSERT_NE(s_at, 0u) << read_file(sender.err_path);
  receiver = start(receiver_dir, xr, &receiver_window);
  ASSERT_FALSE(receiver_window.empty()) << read_file(receiver.err_path);
  size_t r_at = wait_trace_line(rt, "menu main", 0, 60);
  ASSERT_NE(r_at, 0u);
  send_key(xr.name, receiver_window, "B");
  r_at = wait_trace_line(rt, "launch Rxrn", r_at, 60);
  ASSERT_NE(r_at, 0u) << read_file(rt) << read_file(receiver.err_path);
  // The receiver's socket is there from here on: count from now.
  auto start_counts = udp_counts();
  for (int t = 0; t < seconds; t += 10) {
    sleep(10);
    ASSERT_EQ(run_shell("kill -0 " + std::to_string(sender.pid)), 0) << read_file(sender.err_path);
    ASSERT_EQ(run_shell("kill -0 " + std::to_string(receiver.pid)), 0) << read_file(receiver.err_path);
    if (t % 600 == 0) {
      auto c = udp_counts();
      std::cout << t << " s: sent " << c["OutDatagrams"] - start_counts["OutDatagrams"] << ", received "
                << c["InDatagrams"] - start_counts["InDatagrams"] << std::endl;
    }
  }
  // The sender stops first; the receiver reads what is still queued.
  send_key(xs.name, sender_window, "x");
  ASSERT_NE(wait_trace_line(st, "menu mode", s_at, 60), 0u);
  long long last = -1;
  for (int i = 0; i < 100; i++) {
    long long in = udp_counts()["InDatagrams"];
    if (in == last) break;
    last = in;
    usleep(200000);
  }
  auto end = udp_counts();
  long long sent = end["OutDatagrams"] - start_counts["OutDatagrams"];
  long long received = end["InDatagrams"] - start_counts["InDatagrams"];
  long long dropped = end["RcvbufErrors"] - before["RcvbufErrors"] + end["InErrors"] - before["InErrors"];
  std::cout << "streamed " << seconds << " s: packets sent " << sent << ", received " << received
            << ", dropped " << dropped << std::endl;
  EXPECT_GT(sent, 0);
  EXPECT_GE(received, sent);
  EXPECT_EQ(dropped, 0);
  send_key(xr.name, receiver_window, "x");
  ASSERT_NE(wait_trace_line(rt, "menu mode", r_at, 60), 0u);
  for (auto* p : {&sender, &receiver}) {
    const own_display& x = p == &sender ? xs : xr;
    std::string w = p == &sender ? sender_window : receiver_window;
    send_key(x.name, w, "x");
    wait_trace_line(p->dir + "/.trace", "menu main", 0, 60);
    send_key(x.name, w, "Escape");
    run_result res = wait_program(*p, 60);
    EXPECT_EQ(res.status, 0) << res.err;
    EXPECT_EQ(res.err.find("Sanitizer"), std::string::npos) << res.err;
    EXPECT_EQ(res.err.find("runtime error"), std::string::npos) << res.err;
  }
}

}  // namespace

int main(int argc, char** argv) { return soak_main(argc, argv, "--seconds", &seconds, 10); }
