#include "e2e/service_fixture.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>

namespace {

// The library's dialogs and questions use the controlling terminal; these
// tests answer nothing, so the process gives its terminal up once.
void LeaveControllingTerminal() {
  static bool done = [] {
    const int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY);
    if (fd >= 0) {
      (void)::ioctl(fd, TIOCNOTTY);
      ::close(fd);
    }
    return true;
  }();
  (void)done;
}

constexpr char kSignPassword[] = "fixture-pw-1234";  // the harness's mkfixtures password

}  // namespace

std::string Utf8Text(const char8_t *text) {
  std::string out;
  while (*text != 0) out.push_back(static_cast<char>(*text++));
  return out;
}

void Service::SetUp() {
  LeaveControllingTerminal();
  ASSERT_TRUE(api_.library.loaded()) << api_.library.error();
  dir_ = std::make_unique<vtest::TempDir>();
  home_ = std::make_unique<ScopedHome>();
  RestartServer({});
}

void Service::TearDown() {
  if (server_) {
    EXPECT_EQ(server_->Stop(), 0) << "the server did not end cleanly";
  }
  server_.reset();
  home_.reset();
  dir_.reset();
}

void Service::RestartServer(const std::vector<std::string> &extra) {
  if (server_) server_->Stop();
  std::vector<std::string> args = {"--state", (*dir_) / "state", "--sms-outbox", (*dir_) / "outbox",
                                    "--fault-file", (*dir_) / "fault"};
  args.insert(args.end(), extra.begin(), extra.end());
  server_ = std::make_unique<vtest::ServerProcess>();
  std::string error;
  ASSERT_TRUE(server_->Start(args, error)) << error;
  ASSERT_EQ(api_.SetVSQInfo("127.0.0.1", server_->port()), 0);
}

void Service::SetFault(const std::string &fault) { vtest::WriteText((*dir_) / "fault", fault); }

ServiceUser Service::NewUser(const std::string &name, bool withKeyManagement) {
  ServiceUser u;
  const std::string unique = std::to_string(::getpid()) + "-" + std::to_string(next_user_++);
  u.id = "user-" + name + "-" + unique;
  u.password = "password-" + unique;
  u.phone = "0101234" + std::to_string(1000 + next_user_);
  u.signPassword = kSignPassword;
  if (!withKeyManagement) {
    vtest::UserKey key;
    std::string error;
    EXPECT_TRUE(vtest::SharedUserKey(name, key, error)) << error;
    u.folder = key.folder;
    u.dnText = vtest::ToCodePage949(key.dn_text.substr(0, key.dn_text.find('\n')));
    return u;
  }
  u.folder = (*dir_) / ("km-" + name);
  std::string dn;
  EXPECT_EQ(vtest::RunProgram({"/bin/bash", VESK_MKFIXTURES, u.folder, "--password", kSignPassword,
                               "--cn", Utf8Text(u8"키관리") + name + "()0011223320240101000000222", "--km"},
                              &dn),
            0);
  u.dnText = vtest::ToCodePage949(dn.substr(0, dn.find('\n')));
  return u;
}

Outcome Service::Create(const ServiceUser &u) {
  char *message = nullptr;
  const int32_t rc = api_.CreateUser(u.id.c_str(), u.password.c_str(), u.phone.c_str(),
                                     u.folder.c_str(), u.signPassword.c_str(), &message);
  return {rc, message != nullptr ? message : "(null)"};
}

Outcome Service::Upload(const ServiceUser &u) {
  char *message = nullptr;
  const int32_t rc = api_.UploadSCData(u.id.c_str(), u.password.c_str(), u.folder.c_str(),
                                       u.signPassword.c_str(), &message);
  return {rc, message != nullptr ? message : "(null)"};
}

Outcome Service::Approve(const ServiceUser &u) {
  char *message = nullptr;
  const int32_t rc = api_.AuthRequest(u.id.c_str(), u.password.c_str(), u.phone.c_str(), &message);
  return {rc, message != nullptr ? message : "(null)"};
}

Outcome Service::Download(const ServiceUser &u, bool intoStore, Bytes *credential,
                          const char *signPassword) {
  const std::string number = std::to_string(LastApprovalNumber(u.phone));
  char *message = nullptr;
  Bytes out(VESK_CREDENTIAL_CAPACITY, 0);
  int32_t length = -7;
  const int32_t rc = api_.DownloadSCData(
      u.id.c_str(), u.password.c_str(), number.c_str(),
      signPassword != nullptr ? signPassword : u.signPassword.c_str(),
      intoStore ? nullptr : out.data(), &length, &message);
  if (credential != nullptr && rc == 0 && !intoStore) credential->assign(out.begin(), out.begin() + length);
  return {rc, message != nullptr ? message : "(null)"};
}

Outcome Service::DeleteData(const ServiceUser &u) {
  char *message = nullptr;
  const int32_t rc = api_.DeleteSCData(u.id.c_str(), u.password.c_str(), u.folder.c_str(),
                                       u.signPassword.c_str(), &message);
  return {rc, message != nullptr ? message : "(null)"};
}

Outcome Service::DeleteAccount(const ServiceUser &u) {
  char *message = nullptr;
  const int32_t rc = api_.DeleteUser(u.id.c_str(), u.password.c_str(), u.folder.c_str(),
                                     u.signPassword.c_str(), &message);
  return {rc, message != nullptr ? message : "(null)"};
}

int Service::LastApprovalNumber(const std::string &phone) {
  return ::LastApprovalNumber((*dir_) / "outbox", phone);
}
