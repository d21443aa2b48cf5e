// Running vesk-server and mkfixtures from tests: temporary folders, the server
// process on an ephemeral loopback port, user folders of the certificate store.
#ifndef VESK_SERVER_TESTS_SERVER_HARNESS_H
#define VESK_SERVER_TESTS_SERVER_HARNESS_H

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include <openssl/evp.h>

namespace vtest {

using Bytes = std::vector<uint8_t>;

// Loads OpenSSL's default and legacy providers once (SEED lives in legacy).
void InitOpenSsl();

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;
  const std::string &path() const { return path_; }
  std::string operator/(const std::string &name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Runs a program, collects its standard output; returns the exit status
// (-1 when it did not exit normally).
int RunProgram(const std::vector<std::string> &argv, std::string *output);

// UTF-8 text in code page 949, by iconv (not the library's tables): how
// the store must spell the folder of a DN text. Unconvertible input is cut.
std::string ToCodePage949(const std::string &utf8);

bool ReadFile(const std::string &path, Bytes &out);
std::string ReadText(const std::string &path);
void WriteText(const std::string &path, const std::string &text);

class ServerProcess {
 public:
  ServerProcess() = default;
  ~ServerProcess();
  ServerProcess(const ServerProcess &) = delete;
  ServerProcess &operator=(const ServerProcess &) = delete;

  // Starts vesk-server with `--listen 127.0.0.1:0 --quiet` and `args`, and
  // reads its first line for the port. False (and `error`) on failure.
  bool Start(const std::vector<std::string> &args, std::string &error);
  int port() const { return port_; }
  const std::string &first_line() const { return first_line_; }
  bool Alive();
  // SIGTERM, then waits; the exit status, or -1 for a crash or a kill.
  int Stop();

 private:
  pid_t pid_ = -1;
  int port_ = 0;
  std::string first_line_;
};

// A user folder made by tools/mkfixtures, with its key decrypted.
struct UserKey {
  std::string folder;
  std::string dn_text;
  Bytes certificate;  // signCert.der
  std::shared_ptr<EVP_PKEY> key;
};

// A user folder under the build tree, made once and shared by the test
// processes (made in a scratch folder and renamed into place).
bool SharedUserKey(const std::string &name, UserKey &out, std::string &error);
// Reads a user folder made by mkfixtures.
bool LoadUserKey(const std::string &folder, const std::string &password, UserKey &out,
                 std::string &error);

}  // namespace vtest

#endif  // VESK_SERVER_TESTS_SERVER_HARNESS_H
