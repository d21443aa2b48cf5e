#include "server_harness.h"

#include <sys/prctl.h>
#include <csignal>

#include <fcntl.h>
#include <iconv.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/provider.h>
#include <openssl/x509.h>

namespace vtest {

namespace {

constexpr const char *kFixturePassword = "fixture-pw-1234";
constexpr int kStartTimeoutMs = 60000;
constexpr int kStopTimeoutMs = 30000;

pid_t Spawn(const std::vector<std::string> &argv, int stdout_fd) {
  std::vector<char *> args;
  for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
  args.push_back(nullptr);
  const pid_t parent = ::getpid();
  pid_t pid = ::fork();
  if (pid == 0) {
    // A test that crashes must not leave its server behind holding the
    // test runner's output open.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != parent) ::_exit(127);
    if (stdout_fd >= 0) ::dup2(stdout_fd, STDOUT_FILENO);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  return pid;
}

int ExitStatus(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

}  // namespace

namespace {
OSSL_PROVIDER *g_legacy = nullptr;
OSSL_PROVIDER *g_default = nullptr;
void UnloadProviders() {
  OSSL_PROVIDER_unload(g_legacy);
  OSSL_PROVIDER_unload(g_default);
}
}  // namespace

void InitOpenSsl() {
  static std::once_flag once;
  std::call_once(once, [] {
    g_legacy = OSSL_PROVIDER_load(nullptr, "legacy");
    g_default = OSSL_PROVIDER_load(nullptr, "default");
    // Registered after OpenSSL's own exit handler, so it runs before it.
    std::atexit(UnloadProviders);
  });
}

TempDir::TempDir() {
  const char *base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/vesk-server-test-XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (::mkdtemp(buffer.data()) != nullptr) path_ = buffer.data();
}

TempDir::~TempDir() {
  std::error_code ignored;
  if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
}

int RunProgram(const std::vector<std::string> &argv, std::string *output) {
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return -1;
  pid_t pid = Spawn(argv, pipe_fds[1]);
  ::close(pipe_fds[1]);
  std::string text;
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0) text.append(buffer, n);
  ::close(pipe_fds[0]);
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return -1;
  if (output != nullptr) *output = text;
  return ExitStatus(status);
}

std::string ToCodePage949(const std::string &utf8) {
  iconv_t cd = iconv_open("CP949", "UTF-8");
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::string();
  std::string out(utf8.size() * 2 + 4, '\0');
  char *in = const_cast<char *>(utf8.data());
  size_t inLeft = utf8.size();
  char *o = out.data();
  size_t outLeft = out.size();
  iconv(cd, &in, &inLeft, &o, &outLeft);
  iconv_close(cd);
  out.resize(out.size() - outLeft);
  return out;
}

bool ReadFile(const std::string &path, Bytes &out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

std::string ReadText(const std::string &path) {
  Bytes bytes;
  ReadFile(path, bytes);
  return std::string(bytes.begin(), bytes.end());
}

void WriteText(const std::string &path, const std::string &text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

ServerProcess::~ServerProcess() { Stop(); }

bool ServerProcess::Start(const std::vector<std::string> &args, std::string &error) {
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
    error = "pipe";
    return false;
  }
  std::vector<std::string> argv = {VESK_SERVER_BINARY, "--listen", "127.0.0.1:0", "--quiet"};
  argv.insert(argv.end(), args.begin(), args.end());
  pid_ = Spawn(argv, pipe_fds[1]);
  ::close(pipe_fds[1]);
  std::string line;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartTimeoutMs);
  while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd p{pipe_fds[0], POLLIN, 0};
    if (::poll(&p, 1, 200) <= 0) continue;
    char c;
    if (::read(pipe_fds[0], &c, 1) != 1) break;
    line += c;
  }
  ::close(pipe_fds[0]);
  first_line_ = line.substr(0, line.find('\n'));
  const std::string prefix = "listening on 127.";
  const size_t colon = first_line_.rfind(':');
  if (first_line_.rfind(prefix, 0) != 0 || colon == std::string::npos) {
    error = "server did not start: \"" + first_line_ + "\"";
    Stop();
    return false;
  }
  port_ = std::atoi(first_line_.c_str() + colon + 1);
  return port_ > 0;
}

bool ServerProcess::Alive() {
  if (pid_ <= 0) return false;
  int status = 0;
  if (::waitpid(pid_, &status, WNOHANG) == pid_) {
    pid_ = -1;
    return false;
  }
  return true;
}

int ServerProcess::Stop() {
  if (pid_ <= 0) return -1;
  ::kill(pid_, SIGTERM);
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStopTimeoutMs);
  while (::waitpid(pid_, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
      pid_ = -1;
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  pid_ = -1;
  return ExitStatus(status);
}

bool LoadUserKey(const std::string &folder, const std::string &password, UserKey &out,
                 std::string &error) {
  InitOpenSsl();
  Bytes key_file;
  if (!ReadFile(folder + "/signCert.der", out.certificate) ||
      !ReadFile(folder + "/signPri.key", key_file)) {
    error = "missing files in " + folder;
    return false;
  }
  BIO *bio = BIO_new_mem_buf(key_file.data(), static_cast<int>(key_file.size()));
  EVP_PKEY *key = d2i_PKCS8PrivateKey_bio(bio, nullptr, nullptr, const_cast<char *>(password.c_str()));
  BIO_free(bio);
  if (key == nullptr) {
    ERR_clear_error();
    error = "cannot decrypt " + folder + "/signPri.key";
    return false;
  }
  out.key.reset(key, EVP_PKEY_free);
  out.folder = folder;
  return true;
}

bool SharedUserKey(const std::string &name, UserKey &out, std::string &error) {
  namespace fs = std::filesystem;
  const std::string root = std::string(VESK_BINARY_DIR) + "/server-test-fixtures";
  const std::string folder = root + "/" + name;
  std::error_code ec;
  fs::create_directories(root, ec);
  if (!fs::exists(folder + "/dn.txt")) {
    const std::string scratch = folder + ".tmp" + std::to_string(::getpid());
    std::string dn;
    int status = RunProgram({"/bin/bash", VESK_MKFIXTURES, scratch, "--password", kFixturePassword,
                             "--cn", "테스트" + name + "()0011223320240101000000111"},
                            &dn);
    if (status != 0) {
      error = "mkfixtures failed";
      return false;
    }
    WriteText(scratch + "/dn.txt", dn);
    // Another test process may have won the race; its folder is as good.
    if (::rename(scratch.c_str(), folder.c_str()) != 0) fs::remove_all(scratch, ec);
  }
  out.dn_text = ReadText(folder + "/dn.txt");
  return LoadUserKey(folder, kFixturePassword, out, error);
}

}  // namespace vtest
