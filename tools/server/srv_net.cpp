#include "srv_net.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>

namespace vsrv {

namespace {

constexpr int kListenBacklog = 128;
constexpr int kLingerMs = 2000;
// Status of a refusal that a fault asks for.
constexpr int32_t kInjectedStatus = 90;
constexpr uint8_t kDefaultFaultFrameType = 17;

struct Frame {
  uint8_t code = 0;
  uint8_t reserved = 0;
  Bytes message;
};

bool ParseNumber(std::string_view text, uint32_t &value) {
  if (text.empty()) return false;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size();
}

// Waits for input; false on timeout, error or hang-up without data.
bool WaitReadable(int fd, int timeout_ms) {
  pollfd p{fd, POLLIN, 0};
  for (;;) {
    int n = ::poll(&p, 1, timeout_ms);
    if (n < 0 && errno == EINTR) continue;
    return n > 0;
  }
}

bool ReadExact(int fd, uint8_t *out, size_t n, int timeout_ms) {
  size_t done = 0;
  while (done < n) {
    if (!WaitReadable(fd, timeout_ms)) return false;
    ssize_t got = ::recv(fd, out + done, n - done, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    done += static_cast<size_t>(got);
  }
  return true;
}

bool SendAll(int fd, View data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// One request frame. A frame of another type, a body shorter than its two
// leading octets or longer than the limit ends the connection unread.
bool ReadFrame(int fd, Frame &frame, int timeout_ms, std::string &why) {
  uint8_t header[kFrameHeaderSize];
  if (!ReadExact(fd, header, sizeof header, timeout_ms)) {
    why = "no frame header";
    return false;
  }
  if (header[0] != kFrameType) {
    why = "frame type " + std::to_string(header[0]);
    return false;
  }
  const uint32_t length = (uint32_t{header[1]} << 24) | (uint32_t{header[2]} << 16) |
                          (uint32_t{header[3]} << 8) | header[4];
  if (length < kBodyPrefixSize + 1 || length - 1 > kMaxBodySize) {
    why = "length field " + std::to_string(length);
    return false;
  }
  Bytes body(length - 1);
  if (!ReadExact(fd, body.data(), body.size(), timeout_ms)) {
    why = "body cut short";
    return false;
  }
  frame.code = body[0];
  frame.reserved = body[1];
  frame.message.assign(body.begin() + kBodyPrefixSize, body.end());
  return true;
}

Bytes EncodeFrame(uint8_t frame_type, uint32_t length_field, View body) {
  Bytes out;
  out.reserve(kFrameHeaderSize + body.size());
  out.push_back(frame_type);
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(length_field >> shift));
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

bool ReplacesAnswer(FaultKind kind) {
  return kind == FaultKind::kRefuse || kind == FaultKind::kCode ||
         kind == FaultKind::kEmptySuccess || kind == FaultKind::kHang ||
         kind == FaultKind::kClose;
}

DownloadFaults DownloadFaultsOf(const Fault &fault) {
  DownloadFaults faults;
  faults.wrong_nonce = fault.kind == FaultKind::kWrongNonce;
  faults.bad_signature = fault.kind == FaultKind::kBadSignature;
  faults.no_certificate = fault.kind == FaultKind::kNoCertificate;
  faults.unsigned_reply = fault.kind == FaultKind::kUnsigned;
  faults.sign_whole = fault.kind == FaultKind::kSignWhole;
  return faults;
}

// Sends a reply, bent by a transport fault when one applies. False when not
// every octet of a whole frame went out.
bool SendReply(int fd, const Reply &reply, const Fault *fault) {
  Bytes body{reply.code, 0};
  body.insert(body.end(), reply.message.begin(), reply.message.end());
  uint8_t frame_type = kFrameType;
  uint32_t length_field = static_cast<uint32_t>(body.size() + 1);
  const FaultKind kind = fault ? fault->kind : FaultKind::kNone;
  if (kind == FaultKind::kFrameType) frame_type = static_cast<uint8_t>(fault->value);
  if (kind == FaultKind::kLength) {
    length_field = fault->value;
    body.resize(length_field == 0 ? 0 : length_field - 1, 0);
  }
  if (kind == FaultKind::kCloseMidBody) {
    Bytes frame = EncodeFrame(frame_type, length_field, View(body).first(body.size() / 2));
    SendAll(fd, frame);
    return false;
  }
  return SendAll(fd, EncodeFrame(frame_type, length_field, body));
}

// Lets the peer read the last answer before the socket goes: no more sending,
// then wait briefly for the peer to close its side.
void LingeringClose(int fd) {
  ::shutdown(fd, SHUT_WR);
  uint8_t sink[512];
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kLingerMs);
  while (std::chrono::steady_clock::now() < end && WaitReadable(fd, kLingerMs)) {
    if (::recv(fd, sink, sizeof sink, 0) <= 0) break;
  }
}

}  // namespace

bool ParseFault(std::string_view text, int default_phase, Fault &fault, std::string &error) {
  fault = Fault{};
  fault.phase = default_phase;
  if (text.size() >= 2 && (text[0] == '1' || text[0] == '2') && text[1] == ':') {
    fault.phase = text[0] - '0';
    text.remove_prefix(2);
  }
  std::string_view name = text;
  std::string_view arg;
  bool has_arg = false;
  if (size_t eq = text.find('='); eq != std::string_view::npos) {
    name = text.substr(0, eq);
    arg = text.substr(eq + 1);
    has_arg = true;
  }
  struct Entry {
    std::string_view name;
    FaultKind kind;
    bool needs_arg;
  };
  static const Entry kEntries[] = {
      {"none", FaultKind::kNone, false},
      {"refuse", FaultKind::kRefuse, true},
      {"code", FaultKind::kCode, true},
      {"empty-10", FaultKind::kEmptySuccess, false},
      {"frame-type", FaultKind::kFrameType, false},
      {"length", FaultKind::kLength, true},
      {"close-mid-body", FaultKind::kCloseMidBody, false},
      {"hang", FaultKind::kHang, false},
      {"close", FaultKind::kClose, false},
      {"wrong-nonce", FaultKind::kWrongNonce, false},
      {"bad-signature", FaultKind::kBadSignature, false},
      {"no-certificate", FaultKind::kNoCertificate, false},
      {"unsigned", FaultKind::kUnsigned, false},
      {"sign-whole", FaultKind::kSignWhole, false},
  };
  for (const Entry &entry : kEntries) {
    if (entry.name != name) continue;
    fault.kind = entry.kind;
    if (entry.needs_arg && !has_arg) {
      error = "fault " + std::string(name) + " needs =ARG";
      return false;
    }
    if (entry.kind == FaultKind::kRefuse) {
      fault.text = std::string(arg);
      return true;
    }
    if (entry.kind == FaultKind::kFrameType && !has_arg) {
      fault.value = kDefaultFaultFrameType;
      return true;
    }
    if (has_arg) {
      const uint32_t limit = entry.kind == FaultKind::kLength ? UINT32_MAX : 255;
      if (!ParseNumber(arg, fault.value) || fault.value > limit ||
          (entry.kind != FaultKind::kCode && entry.kind != FaultKind::kFrameType &&
           entry.kind != FaultKind::kLength)) {
        error = "bad argument in fault " + std::string(text);
        return false;
      }
    }
    return true;
  }
  error = "unknown fault " + std::string(name);
  return false;
}

Server::~Server() {
  Reap(true);
  if (listen_fd_ >= 0) ::close(listen_fd_);
}

bool Server::Listen(std::string &error) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(config_.port);
  if (::inet_pton(AF_INET, config_.host.c_str(), &address.sin_addr) != 1) {
    error = "not an IPv4 address: " + config_.host;
    return false;
  }
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) {
    error = std::string("socket: ") + std::strerror(errno);
    return false;
  }
  int one = 1;
  ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  socklen_t length = sizeof address;
  if (::bind(listen_fd_, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
      ::listen(listen_fd_, kListenBacklog) != 0 ||
      ::getsockname(listen_fd_, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
    error = "cannot listen on " + config_.host + ":" + std::to_string(config_.port) + ": " +
            std::strerror(errno);
    return false;
  }
  port_ = ntohs(address.sin_port);
  return true;
}

void Server::Log(const std::string &line) const {
  if (config_.quiet) return;
  std::lock_guard<std::mutex> lock(log_mutex_);
  std::fprintf(stderr, "vesk-server: %s\n", line.c_str());
}

Fault Server::CurrentFault() const {
  if (config_.fault_file.empty()) return config_.fault;
  std::ifstream in(config_.fault_file);
  std::string line;
  if (!in || !std::getline(in, line)) return config_.fault;
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
  if (line.empty()) return config_.fault;
  Fault fault;
  std::string error;
  if (!ParseFault(line, config_.default_phase, fault, error)) {
    Log("fault file: " + error);
    return config_.fault;
  }
  return fault;
}

void Server::Hang(int fd) const {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(config_.hang_limit_s);
  uint8_t sink[512];
  while (!stopping_ && std::chrono::steady_clock::now() < end) {
    if (!WaitReadable(fd, 200)) continue;
    if (::recv(fd, sink, sizeof sink, 0) <= 0) return;  // the peer left
  }
}

void Server::ServeExchanges(int fd, uint64_t number, const Fault &fault) {
  const std::string tag = "#" + std::to_string(number) + " ";
  const int timeout_ms = config_.idle_timeout_s * 1000;
  uint8_t nonce_bytes[kNonceSize];
  if (!RandomBytes(nonce_bytes, sizeof nonce_bytes)) return;
  const View nonce(nonce_bytes, sizeof nonce_bytes);
  const Fault *phase1_fault = fault.kind != FaultKind::kNone && fault.phase == 1 ? &fault : nullptr;
  const Fault *phase2_fault = fault.kind != FaultKind::kNone && fault.phase == 2 ? &fault : nullptr;

  // Phase 1: the basic-information request.
  Frame request;
  std::string why;
  if (!ReadFrame(fd, request, timeout_ms, why)) {
    Log(tag + "phase 1 dropped: " + why);
    return;
  }
  Reply reply = request.code == kCodeBasicInfo && request.reserved == 0
                    ? service_.BasicInfo(request.message, nonce)
                    : service_.Refuse(static_cast<int>(MessageType::kBasicInfo),
                                      Refusal::kBadRequest, nonce);
  if (reply.code == kCodeRefusal) {
    Log(tag + "phase 1 refused");
    SendReply(fd, reply, nullptr);
    return;
  }
  if (phase1_fault != nullptr) {
    switch (phase1_fault->kind) {
      case FaultKind::kHang:
        Hang(fd);
        return;
      case FaultKind::kClose:
        return;
      case FaultKind::kRefuse:
        reply = service_.RefuseWithText(static_cast<int>(MessageType::kBasicInfo),
                                        kInjectedStatus, phase1_fault->text, nonce, true);
        break;
      case FaultKind::kCode:
        reply.code = static_cast<uint8_t>(phase1_fault->value);
        break;
      case FaultKind::kEmptySuccess:
        reply.code = kCodeSuccess;
        reply.message.clear();
        break;
      default:
        break;
    }
  }
  if (!SendReply(fd, reply, phase1_fault)) return;
  if (phase1_fault != nullptr && (phase1_fault->kind == FaultKind::kFrameType ||
                                  phase1_fault->kind == FaultKind::kLength)) {
    LingeringClose(fd);  // a client cannot go on after such a frame
    return;
  }

  // Phase 2: the operation request on the same connection.
  if (!ReadFrame(fd, request, timeout_ms, why)) {
    Log(tag + "phase 2 dropped: " + why);
    return;
  }
  if (request.code != kCodeOperation || request.reserved != 0) {
    reply = service_.Refuse(0, Refusal::kBadRequest, nonce);
  } else if (phase2_fault != nullptr && ReplacesAnswer(phase2_fault->kind)) {
    switch (phase2_fault->kind) {
      case FaultKind::kHang:
        Hang(fd);
        return;
      case FaultKind::kClose:
        return;
      case FaultKind::kRefuse:
        reply = service_.RefuseWithText(0, kInjectedStatus, phase2_fault->text, nonce, false);
        break;
      case FaultKind::kCode:
        reply = Reply{static_cast<uint8_t>(phase2_fault->value), EncodeServerMessage(0, 0, {}, nonce, {}),
                      0, 0};
        break;
      default:  // empty-10
        reply = Reply{kCodeSuccess, {}, 0, 0};
        break;
    }
  } else {
    reply = service_.Operation(request.message, nonce,
                               phase2_fault ? DownloadFaultsOf(*phase2_fault) : DownloadFaults{});
  }
  Log(tag + "type " + std::to_string(reply.type_arc) + " answered with code " +
      std::to_string(reply.code) +
      (reply.status != 0 ? " status " + std::to_string(reply.status) : std::string()));
  if (SendReply(fd, reply, phase2_fault)) LingeringClose(fd);
}

void Server::Serve(Connection *connection, uint64_t number) {
  int fd;
  {
    std::lock_guard<std::mutex> lock(connections_mutex_);
    fd = connection->fd;
  }
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  timeval send_timeout{config_.idle_timeout_s, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &send_timeout, sizeof send_timeout);
  if (!stopping_) ServeExchanges(fd, number, CurrentFault());
  {
    std::lock_guard<std::mutex> lock(connections_mutex_);
    ::close(connection->fd);
    connection->fd = -1;
  }
  connection->done = true;
}

void Server::Reap(bool all) {
  std::list<std::unique_ptr<Connection>> finished;
  {
    std::lock_guard<std::mutex> lock(connections_mutex_);
    for (auto it = connections_.begin(); it != connections_.end();) {
      if (all || (*it)->done) {
        if ((*it)->fd >= 0) ::shutdown((*it)->fd, SHUT_RDWR);
        finished.splice(finished.end(), connections_, it++);
      } else {
        ++it;
      }
    }
  }
  for (auto &connection : finished) {
    if (connection->thread.joinable()) connection->thread.join();
  }
}

void Server::Run(int stop_fd) {
  uint64_t count = 0;
  for (;;) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {stop_fd, POLLIN, 0}};
    int n = ::poll(fds, 2, 1000);
    if (n < 0 && errno != EINTR) break;
    if (fds[1].revents != 0) break;
    Reap(false);
    if (n <= 0 || (fds[0].revents & POLLIN) == 0) continue;
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::lock_guard<std::mutex> lock(connections_mutex_);
    if (connections_.size() >= config_.max_connections) {
      ::close(fd);
      Log("connection refused: too many connections");
      continue;
    }
    auto connection = std::make_unique<Connection>();
    connection->fd = fd;
    Connection *raw = connection.get();
    connection->thread = std::thread(&Server::Serve, this, raw, ++count);
    connections_.push_back(std::move(connection));
  }
  stopping_ = true;
  ::close(listen_fd_);
  listen_fd_ = -1;
  Reap(true);
}

}  // namespace vsrv
