// POSIX sockets. Sends use MSG_NOSIGNAL so a closed peer never raises SIGPIPE
// in the host.
#include "platform/vk_platform.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>

namespace {
std::atomic<int> g_starts{0};
}  // namespace

int PlatformNetStart() {
  ++g_starts;
  return 0;
}

void PlatformNetRelease() {
  int current = g_starts.load();
  while (current > 0 && !g_starts.compare_exchange_weak(current, current - 1)) {
  }
}

PlatformSocket PlatformConnect(const char *address, uint16_t port) {
  if (address == nullptr) return -1;
  struct sockaddr_in target;
  std::memset(&target, 0, sizeof target);
  target.sin_family = AF_INET;
  target.sin_port = htons(port);
  if (inet_pton(AF_INET, address, &target.sin_addr) != 1) {
    struct addrinfo hints;
    std::memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    struct addrinfo *found = nullptr;
    if (getaddrinfo(address, nullptr, &hints, &found) != 0 || found == nullptr) return -1;
    target.sin_addr = reinterpret_cast<struct sockaddr_in *>(found->ai_addr)->sin_addr;
    freeaddrinfo(found);
  }
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
  if (fd == 0) {
    // Descriptor 0 is free when the host closed its standard input, but the
    // callers take a socket of 0 for "none": move it to another descriptor.
    const int moved = fcntl(fd, F_DUPFD_CLOEXEC, 1);
    close(fd);
    fd = moved;
  }
  if (fd < 0) {
    static const char kText[] = " socket error.\n";
    PlatformWriteDescriptor(1, kText, sizeof kText - 1);
    return -1;
  }
  int rc;
  do {
    rc = connect(fd, reinterpret_cast<struct sockaddr *>(&target), sizeof target);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    close(fd);
    return -1;
  }
  // A frame goes out as header and body in two sends; without this the body
  // would wait for the acknowledgement of the header (tens of milliseconds).
  const int one = 1;
  (void)setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

int PlatformSend(PlatformSocket socket, const uint8_t *data, int length) {
  ssize_t sent;
  do {
    sent = send(static_cast<int>(socket), data, static_cast<size_t>(length), MSG_NOSIGNAL);
  } while (sent < 0 && errno == EINTR);
  return sent < 0 ? -1 : static_cast<int>(sent);
}

int PlatformWaitReadable(PlatformSocket socket, int milliseconds) {
  struct pollfd entry;
  entry.fd = static_cast<int>(socket);
  entry.events = POLLIN;
  entry.revents = 0;
  int rc;
  do {
    rc = poll(&entry, 1, milliseconds);
  } while (rc < 0 && errno == EINTR);
  if (rc < 0) return -1;
  return rc == 0 ? 0 : 1;
}

int PlatformReceive(PlatformSocket socket, uint8_t *buffer, int length) {
  ssize_t got;
  do {
    got = recv(static_cast<int>(socket), buffer, static_cast<size_t>(length), 0);
  } while (got < 0 && errno == EINTR);
  return got < 0 ? -1 : static_cast<int>(got);
}

void PlatformCloseSocket(PlatformSocket socket) {
  if (socket <= 0) return;
  shutdown(static_cast<int>(socket), SHUT_RDWR);
  close(static_cast<int>(socket));
}
