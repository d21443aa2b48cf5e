// The listening socket, one thread per connection, the framing of the two
// exchanges of a connection, and the deliberate faults that client tests ask for.
#ifndef VESK_SERVER_SRV_NET_H
#define VESK_SERVER_SRV_NET_H

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "srv_service.h"

namespace vsrv {

enum class FaultKind {
  kNone,
  kRefuse,         // refuse=TEXT: code 11 with TEXT (phase 1: with nonce and certificate)
  kCode,           // code=N: the phase's answer with message code N
  kEmptySuccess,   // empty-10: code 10 with an empty message part, nothing done
  kFrameType,      // frame-type=N: the answer's frame type octet is N (default 17)
  kLength,         // length=N: length field N, body cut or padded with zeros to N-1 octets
  kCloseMidBody,   // close-mid-body: header and half the body, then the connection closes
  kHang,           // hang: no answer; the connection stays open until the peer leaves
  kClose,          // close: the connection closes without an answer
  kWrongNonce,     // wrong-nonce: the download response repeats another nonce
  kBadSignature,   // bad-signature: the download response's signature has a bit flipped
  kNoCertificate,  // no-certificate: the download response has [2] but no [1]
  kUnsigned,       // unsigned: the download response has neither [1] nor [2]
  kSignWhole,      // sign-whole: the signature covers the whole ciphertext, padding included
};

struct Fault {
  FaultKind kind = FaultKind::kNone;
  int phase = 2;      // the exchange the fault applies to: 1 or 2
  std::string text;   // refuse
  uint32_t value = 0;  // code, frame-type, length
};

// Reads "[1:|2:]NAME[=ARG]"; without a phase prefix the fault applies to
// `default_phase`.
bool ParseFault(std::string_view text, int default_phase, Fault &fault, std::string &error);

struct ServerConfig {
  std::string host = "127.0.0.1";
  uint16_t port = 0;
  Fault fault;             // for every connection, unless the fault file names one
  std::string fault_file;  // read at every accepted connection; missing or empty: no fault
  int default_phase = 2;
  int idle_timeout_s = 60;  // a silent client is dropped after this long
  int hang_limit_s = 600;   // the longest a hang fault holds a connection
  size_t max_connections = 256;
  bool quiet = false;
};

class Server {
 public:
  Server(Service &service, ServerConfig config) : service_(service), config_(std::move(config)) {}
  ~Server();
  Server(const Server &) = delete;
  Server &operator=(const Server &) = delete;

  bool Listen(std::string &error);
  uint16_t port() const { return port_; }
  // Accepts and serves until `stop_fd` becomes readable; then ends every
  // connection and waits for its thread.
  void Run(int stop_fd);

 private:
  struct Connection {
    std::thread thread;
    int fd = -1;  // guarded by connections_mutex_
    std::atomic<bool> done{false};
  };

  Fault CurrentFault() const;
  void Serve(Connection *connection, uint64_t number);
  void ServeExchanges(int fd, uint64_t number, const Fault &fault);
  void Hang(int fd) const;
  void Reap(bool all);
  void Log(const std::string &line) const;

  Service &service_;
  ServerConfig config_;
  int listen_fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::mutex connections_mutex_;
  std::list<std::unique_ptr<Connection>> connections_;
  mutable std::mutex log_mutex_;
};

}  // namespace vsrv

#endif  // VESK_SERVER_SRV_NET_H
