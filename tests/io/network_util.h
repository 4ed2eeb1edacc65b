// Helpers of the network tests: a scratch working folder, loopback
// sockets of the test's own, and packets built field by field.
#pragma once

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "io/network_send.h"

// Runs the test inside a new empty folder and goes back afterwards.
struct scratch_folder {
  char old[4096];
  std::string path;
  scratch_folder()
  {
    EXPECT_NE(getcwd(old, sizeof old), nullptr);
    char templ[] = "/tmp/tarvik_net_XXXXXX";
    EXPECT_NE(mkdtemp(templ), nullptr);
    path = templ;
    EXPECT_EQ(chdir(templ), 0);
  }
  ~scratch_folder()
  {
    EXPECT_EQ(chdir(old), 0);
    std::string command = "rm -rf '" + path + "'";
    EXPECT_EQ(system(command.c_str()), 0);
  }
};

inline uint32_t loopback() { return htonl(INADDR_LOOPBACK); }

// A UDP socket bound to a free loopback port.
struct udp_peer {
  int s = -1;
  int port = 0;
  udp_peer()
  {
    s = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = loopback();
    EXPECT_EQ(bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    socklen_t n = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
    port = ntohs(a.sin_port);
    timeval t{1, 0};
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
  }
  ~udp_peer() { close(s); }
  // Sends bytes to a loopback port.
  void send_to(int to_port, const void* data, size_t n) const
  {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = loopback();
    a.sin_port = htons(uint16_t(to_port));
    EXPECT_EQ(sendto(s, data, n, 0, reinterpret_cast<sockaddr*>(&a), sizeof a), ssize_t(n));
  }
  // The next datagram, or an empty string after a second without one.
  std::string receive() const
  {
    char b[2000];
    ssize_t n = recv(s, b, sizeof b, 0);
    return n > 0 ? std::string(b, size_t(n)) : std::string();
  }
};

// A packet with the given header fields and a payload made by fill(i).
template <typename F>
std::string make_packet(uint16_t packet_no, int32_t offset, F fill)
{
  std::string p(net_packet_bytes, '\0');
  net_packet_header h{};
  h.freq_mhz = 14.2;
  h.direction = 1;
  h.stream_info = -1.0f;
  h.stream_tag = -1;
  h.packet_no = packet_no;
  h.block_offset = offset;
  write_net_packet_header(reinterpret_cast<uint8_t*>(p.data()), &h);
  for (int i = 0; i < net_payload_bytes; i++) p[size_t(net_header_bytes + i)] = char(fill(i));
  return p;
}

#include "io/network_setup.h"

// Keeps the network settings and the stream state as the test found them.
struct network_state_keeper {
  network_parameters settings = netpar;
  net_stream_packet packets[net_stream_count];
  int sockets[net_stream_count];
  uint32_t group = net_send_group;
  int port = net_send_base_port;
  network_state_keeper()
  {
    memcpy(packets, net_stream_packets, sizeof packets);
    memcpy(sockets, net_send_sockets, sizeof sockets);
  }
  ~network_state_keeper()
  {
    netpar = settings;
    memcpy(net_stream_packets, packets, sizeof packets);
    memcpy(net_send_sockets, sockets, sizeof sockets);
    net_send_group = group;
    net_send_base_port = port;
  }
};
