// IPv4 sockets over the POSIX calls.
#include "platform/net_socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cerrno>

// Wraps the POSIX socket calls for IPv4, so that callers see plain descriptors, success flags and
// byte counts. Addresses pass through in network byte order, while ipv4_address converts the
// host-order port. The transfer calls fold errno into two negative results, one for trying again
// later and one for failure. os_socket_errno reads errno as it stands, so call it right after the
// call that failed.
static sockaddr_in ipv4_address(uint32_t address, int port)
{
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = address;
  a.sin_port = htons(uint16_t(port));
  return a;
}

static bool would_block(int e) { return e == EAGAIN || e == EWOULDBLOCK; }

int os_udp_socket() { return socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0); }
int os_tcp_socket() { return socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0); }

void os_socket_close(int s)
{
  if (s >= 0) close(s);
}

bool os_socket_nonblocking(int s)
{
  int flags = fcntl(s, F_GETFL, 0);
  return flags >= 0 && fcntl(s, F_SETFL, flags | O_NONBLOCK) == 0;
}

bool os_socket_buffer_sizes(int s, int receive_bytes, int send_bytes)
{
  return setsockopt(s, SOL_SOCKET, SO_RCVBUF, &receive_bytes, sizeof receive_bytes) == 0 &&
         setsockopt(s, SOL_SOCKET, SO_SNDBUF, &send_bytes, sizeof send_bytes) == 0;
}

bool os_socket_reuse_address(int s)
{
  int on = 1;
  return setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0;
}

bool os_socket_bind_any(int s, int port)
{
  sockaddr_in a = ipv4_address(htonl(INADDR_ANY), port);
  return bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
}

bool os_socket_join_group(int s, uint32_t group)
{
  ip_mreq m{};
  m.imr_multiaddr.s_addr = group;
  m.imr_interface.s_addr = htonl(INADDR_ANY);
  return setsockopt(s, IPPROTO_IP, IP_ADD_MEMBERSHIP, &m, sizeof m) == 0;
}

bool os_socket_listen(int s, int backlog) { return listen(s, backlog) == 0; }

int os_socket_accept(int s, uint32_t* peer)
{
  sockaddr_in a{};
  socklen_t length = sizeof a;
  // On Linux an accepted socket doesn't inherit O_NONBLOCK from its listener, so the flags are set
  // here, in one step with the accept.
  int c = accept4(s, reinterpret_cast<sockaddr*>(&a), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
  if (c >= 0 && peer != nullptr) *peer = a.sin_addr.s_addr;
  return c;
}

int os_socket_connect(int s, uint32_t address, int port, int timeout_ms, int* error)
{
  *error = 0;
  // Must come before connect, which would otherwise block for the system's own time and not for
  // timeout_ms.
  if (!os_socket_nonblocking(s)) {
    *error = errno;
    return 0;
  }
  sockaddr_in a = ipv4_address(address, port);
  if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return 1;
  if (errno != EINPROGRESS) {
    *error = errno;
    return 0;
  }
  pollfd p{s, POLLOUT, 0};
  int r = poll(&p, 1, timeout_ms);
  if (r <= 0) {
    *error = r == 0 ? ETIMEDOUT : errno;
    return 0;
  }
  // Writable only means that the attempt has ended. SO_ERROR tells how: a refused connection
  // leaves ECONNREFUSED here, and the result is 0.
  int e = 0;
  socklen_t length = sizeof e;
  if (getsockopt(s, SOL_SOCKET, SO_ERROR, &e, &length) != 0) e = errno;
  *error = e;
  return e == 0 ? 1 : 0;
}

int os_socket_wait(const int* sockets, int n, bool write, int timeout_ms, bool* ready)
{
  constexpr int most = 80;
  pollfd p[most];
  if (n > most) n = most;
  for (int i = 0; i < n; i++) {
    p[i].fd = sockets[i];  // negative descriptors are skipped by poll
    p[i].events = short(write ? POLLOUT : POLLIN);
    p[i].revents = 0;
  }
  int r = poll(p, nfds_t(n), timeout_ms);
  // A signal that cuts the wait short is reported like a timeout, with no socket ready.
  if (r < 0 && errno == EINTR) r = 0;
  // When waiting to read, a hang-up or error counts as ready, so that the caller's next receive
  // finds out about it.
  for (int i = 0; i < n; i++)
    ready[i] =
        r > 0 && sockets[i] >= 0 && (p[i].revents & (write ? POLLOUT : POLLIN | POLLHUP | POLLERR)) != 0;
  return r;
}

int os_socket_sendto(int s, const void* data, int bytes, uint32_t address, int port)
{
  sockaddr_in a = ipv4_address(address, port);
  ssize_t r = sendto(s, data, size_t(bytes), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&a), sizeof a);
  if (r >= 0) return int(r);
  return would_block(errno) ? os_net_would_block : os_net_failed;
}

int os_socket_recvfrom(int s, void* buffer, int size, uint32_t* from)
{
  sockaddr_in a{};
  socklen_t length = sizeof a;
  // MSG_TRUNC makes the result the datagram's real length: 1500 bytes arriving for a size of 1000
  // return 1500, with only the first 1000 in buffer.
  ssize_t r =
      recvfrom(s, buffer, size_t(size), MSG_TRUNC | MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&a), &length);
  if (r < 0) return would_block(errno) ? os_net_would_block : os_net_failed;
  if (from != nullptr) *from = a.sin_addr.s_addr;
  return int(r);
}

int os_socket_send(int s, const void* data, int bytes)
{
  // May take fewer bytes than asked for; the caller has to send the rest.
  ssize_t r = send(s, data, size_t(bytes), MSG_NOSIGNAL | MSG_DONTWAIT);
  if (r >= 0) return int(r);
  return would_block(errno) ? os_net_would_block : os_net_failed;
}

int os_socket_recv(int s, void* buffer, int size, bool peek)
{
  ssize_t r = recv(s, buffer, size_t(size), MSG_DONTWAIT | (peek ? MSG_PEEK : 0));
  if (r >= 0) return int(r);
  return would_block(errno) ? os_net_would_block : os_net_failed;
}

int os_socket_pending(int s)
{
  int n = 0;
  // For a UDP socket Linux gives the size of the next datagram, not the sum of those queued.
  return ioctl(s, FIONREAD, &n) == 0 ? n : -1;
}

bool os_parse_ipv4(const char* text, uint32_t* address)
{
  in_addr a{};
  if (inet_aton(text, &a) == 0) return false;
  *address = a.s_addr;
  return true;
}

int os_socket_errno() { return errno; }
