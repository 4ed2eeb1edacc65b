// IPv4 UDP and TCP sockets: the few calls the network streams and the
// control link make. Sockets are plain descriptors, -1 when not open.
// Addresses are IPv4 in network byte order, ports in host order.
#pragma once

#include <cstdint>

// Results of the sending and receiving calls besides a byte count.
constexpr int os_net_would_block = -2;
constexpr int os_net_failed = -1;

// A new UDP or TCP socket; -1 when none could be made.
int os_udp_socket();
int os_tcp_socket();
void os_socket_close(int s);
// The socket's calls return at once instead of waiting.
bool os_socket_nonblocking(int s);
bool os_socket_buffer_sizes(int s, int receive_bytes, int send_bytes);
bool os_socket_reuse_address(int s);
// Binds to the port on every interface.
bool os_socket_bind_any(int s, int port);
// Joins the multicast group on the interface the routing picks.
bool os_socket_join_group(int s, uint32_t group);
bool os_socket_listen(int s, int backlog);
// The accepted connection (non-blocking), with its peer's address; -1
// when none waits.
int os_socket_accept(int s, uint32_t* peer);
// Starts a connection and waits at most timeout_ms for it: 1 connected,
// 0 not (yet) connected with the reason in *error (errno; ETIMEDOUT when
// the wait ran out). The socket is left non-blocking.
int os_socket_connect(int s, uint32_t address, int port, int timeout_ms, int* error);

// Waits at most timeout_ms for any of n sockets to become readable (or,
// with write set, writable). ready[i] tells which. Returns the number
// ready, 0 on timeout, -1 on failure. A negative socket is never ready.
int os_socket_wait(const int* sockets, int n, bool write, int timeout_ms, bool* ready);

// One datagram. Bytes sent, os_net_would_block or os_net_failed.
int os_socket_sendto(int s, const void* data, int bytes, uint32_t address, int port);
// One datagram into buffer: its true length (also when it was longer than
// size and cut), os_net_would_block or os_net_failed; the sender in *from.
int os_socket_recvfrom(int s, void* buffer, int size, uint32_t* from);
// Stream sending, never raising SIGPIPE: bytes sent, os_net_would_block
// or os_net_failed (a peer that went away is a failure).
int os_socket_send(int s, const void* data, int bytes);
// Stream receiving: bytes read, 0 when the peer closed, os_net_would_block
// or os_net_failed. With peek the bytes stay queued.
int os_socket_recv(int s, void* buffer, int size, bool peek);
// Bytes queued for reading; -1 on failure.
int os_socket_pending(int s);

// The lenient dotted form: "239.255.0.00" is 239.255.0.0. False when the
// text is no address.
bool os_parse_ipv4(const char* text, uint32_t* address);
// The last errno of the calling thread.
int os_socket_errno();
