// The vesk command as a person and a script use it: against vesk-server, with
// secrets from a private file or standard input, through a pseudo-terminal for
// the dialogs, and the certificate store listing. Oracles: OpenSSL for the
// derived texts and the certificates' fields.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>
#include <openssl/x509.h>

#include "cli_certinfo.h"
#include "cli_runner.h"
#include "server_harness.h"
#include "support/pty_terminal.h"

namespace {

using vtest::Bytes;

// Written as sign-password into every secrets file of these tests and typed at the signing
// prompts.
constexpr char kSignPassword[] = "fixture-pw-1234";  // of the harness's mkfixtures folders


std::string Base64(const unsigned char *data, size_t length) {
  // EVP_EncodeBlock writes 4 characters per 3-byte group plus a NUL and returns the length without
  // it: 20 bytes give 28 characters.
  std::string out(4 * ((length + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char *>(out.data()), data, static_cast<int>(length));
  out.resize(static_cast<size_t>(n));
  return out;
}

// The identifier text: Base64 of SHA-1 of the identifier's bytes.
std::string ExpectedId(const std::string &id) {
  // Computed with OpenSSL, independently of the program, so it can serve as an oracle.
  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char *>(id.data()), id.size(), digest);
  return Base64(digest, sizeof digest);
}

// The password proof: SHA-1 of HMAC-SHA1(first 20 octets of PBKDF2-HMAC-SHA1(
// password, SHA-1(id), 500, 32), id).
std::string ExpectedPwd(const std::string &id, const std::string &password) {
  // The salt is SHA-1 of the identifier. 500 iterations give a 32-byte key, of which only the
  // first 20 bytes key the HMAC; the proof is SHA-1 of that HMAC, 28 characters in Base64.
  unsigned char salt[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char *>(id.data()), id.size(), salt);
  unsigned char key[32];
  PKCS5_PBKDF2_HMAC_SHA1(password.data(), static_cast<int>(password.size()), salt, sizeof salt, 500,
                         sizeof key, key);
  unsigned char mac[SHA_DIGEST_LENGTH];
  unsigned int macLength = 0;
  HMAC(EVP_sha1(), key, 20, reinterpret_cast<const unsigned char *>(id.data()), id.size(), mac, &macLength);
  unsigned char proof[SHA_DIGEST_LENGTH];
  SHA1(mac, macLength, proof);
  return Base64(proof, sizeof proof);
}

unsigned Mode(const std::string &path) {
  struct stat st;
  // 0xFFFF is never a mode masked with 07777, so a missing file fails every mode comparison.
  return stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0xFFFF;
}

void WriteFile(const std::string &path, const std::string &bytes, unsigned mode) {
  {
    // The inner scope closes and flushes the stream before chmod sets the mode under test.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
  }
  chmod(path.c_str(), mode);
}

Bytes Read(const std::string &path) {
  Bytes bytes;
  vtest::ReadFile(path, bytes);
  return bytes;
}

// ---- usage ----------------------------------------------------------------------

TEST(CliUsage, HelpAndUsageErrors) {
  // An empty environment map leaves VESK_SERVER unset unless --server is given. Status 0 expects
  // the text on standard output, 1 and 2 on standard error; 2 marks argument and input errors, 1 a
  // command that ran and failed.
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string expected;  // in standard output (status 0) or standard error
  } cases[] = {
      {{"--help"}, 0, "Commands:"},
      {{"--help"}, 0, "VESK_SERVER"},
      {{"help", "download"}, 0, "--out FILE"},
      {{"upload", "--help"}, 0, "vesk upload --id hong1234 --cert-folder DIR"},
      {{"decode-credential", "--help"}, 0, "Example"},
      {{}, 2, "no command given"},
      {{"frobnicate"}, 2, "unknown command \"frobnicate\""},
      {{"certs", "--verbose"}, 2, "unknown option --verbose"},
      {{"make-id"}, 2, "make-id needs --id"},
      {{"make-id", "--id"}, 2, "--id needs a value"},
      {{"make-id", "--id", "a", "--id", "b"}, 2, "--id is given twice"},
      {{"make-id", "--id", "a", "--phone", "0101"}, 2, "make-id takes no --phone"},
      {{"make-id", "--id", "\xFF\xFE"}, 2, "--id: not UTF-8 text"},
      {{"upload", "--id", "a"}, 2, "upload needs --cert-folder"},
      {{"decode-credential", "--in", "x"}, 2, "decode-credential needs --out-dir"},
      {{"auth-request", "--id", "a"}, 2, "no server: give --server HOST:PORT or set VESK_SERVER"},
      {{"--server", "localhost", "auth-request"}, 2, "is not HOST:PORT"},
      {{"--server=127.0.0.1:70000", "auth-request"}, 2, "is not HOST:PORT"},
      {{"--server", "127.0.0.1:7", "auth-request", "--phone", "010-1234"}, 2, "--phone: digits only"},
      {{"--server", "127.0.0.1:7", "download", "--approval", "12ab"}, 2, "--approval: the approval number"},
      {{"--server", "127.0.0.1:7", "download", "--approval", "0"}, 2, "--approval: the approval number"},
      {{"--server", "127.0.0.1:7", "auth-request", "--id", std::string(36, 'a')}, 2, "--id: at most 35 bytes"},
      // The limit counts code page 949 bytes: 18 Hangul are 36 of them, 15 are 30 (and 45 in UTF-8).
      {{"--server", "127.0.0.1:7", "auth-request", "--id", "홍길동홍길동홍길동홍길동홍길동홍길동"}, 2,
       "--id: at most 35 bytes in code page 949 (36 given)"},
      {{"--server", "127.0.0.1:7", "auth-request", "--id", "홍길동홍길동홍길동홍길동홍길동"}, 1,
       "failed without a message"},
      {{"--server", "127.0.0.1:7", "auth-request", "--secrets-from", "/nonexistent/secrets"}, 2,
       "cannot open the secrets file"},
  };
  for (const Case &c : cases) {
    std::string line;
    for (const std::string &a : c.args) line += a + " ";
    // The arguments joined with spaces name the failing case.
    SCOPED_TRACE(line);
    const CliRun run = RunVesk(c.args, {});
    EXPECT_EQ(run.status, c.status) << run.out << run.err;
    const std::string &where = c.status == 0 ? run.out : run.err;
    // A run that fails with status 1 must write nothing to standard output.
    if (c.status == 1) {
      EXPECT_EQ(run.out, "");
    }
    EXPECT_NE(where.find(c.expected), std::string::npos) << where;
  }
}

// ---- against the server -------------------------------------------------------------

class CliService : public ::testing::Test {
 protected:
  // Each test gets its own temporary folder, a private home, a fresh server keeping state and an
  // SMS outbox in that folder, and an identifier and phone number made unique by process id and
  // counter. For pid 4242 the phone is 0105 followed by 1004242.
  void SetUp() override {
    vtest::InitOpenSsl();
    std::string error;
    ASSERT_TRUE(vtest::SharedUserKey("cli", key_, error)) << error;
    ASSERT_EQ(mkdir(Path("home").c_str(), 0700), 0);
    ASSERT_TRUE(server_.Start({"--state", Path("state"), "--sms-outbox", Path("outbox")}, error)) << error;
    unique_ = std::to_string(getpid()) + "-" + std::to_string(counter_++);
    id_ = "사용자-" + unique_;
    phone_ = "0105" + std::to_string(1000000 + getpid() % 1000000);
    secrets_ = Path("secrets");
    // Mode 0600 is one the program accepts for a secrets file.
    WriteFile(secrets_, "password=" + password_ + "\nsign-password=" + kSignPassword + "\n", 0600);
  }

  std::string Path(const std::string &name) const { return dir_ / name; }
  std::string Server() const { return "127.0.0.1:" + std::to_string(server_.port()); }

  // Runs vesk against the server with HOME = `home`.
  CliRun Vesk(const std::vector<std::string> &args, const std::string &input = "",
              const std::string &home = "") {
    // The server is given through VESK_SERVER, not --server. HOME defaults to the private home, so
    // downloads and listings use its store.
    return RunVesk(args, {{"VESK_SERVER", Server()}, {"HOME", home.empty() ? Path("home") : home}}, input);
  }

  // The newest approval number sent to `phone`, as text ("" when none).
  std::string LastApproval(const std::string &phone) {
    // Outbox lines start with the phone number and a space, then the number. rfind at position 0
    // tests for that prefix, and the last matching line wins, so the newest number is returned.
    std::ifstream in(Path("outbox"));
    std::string line, number;
    while (std::getline(in, line)) {
      if (line.rfind(phone + " ", 0) == 0) number = line.substr(phone.size() + 1);
    }
    return number;
  }

  // Only the first line of dn_text, the text that names the user folder in a store.
  std::string DnText() const { return key_.dn_text.substr(0, key_.dn_text.find('\n')); }

  vtest::TempDir dir_;
  vtest::ServerProcess server_;
  vtest::UserKey key_;
  std::string unique_, id_, phone_, secrets_;
  std::string password_ = "서비스-pw-1234";  // 14 bytes: fits the dialog's typing limit of 16
  // Shared by every test in the process; inline so no definition outside the class is needed.
  static inline int counter_ = 0;
};

TEST_F(CliService, DerivedTextsMatchAnIndependentComputation) {
  const CliRun id = Vesk({"make-id", "--id", id_});
  ASSERT_EQ(id.status, 0) << id.err;
  // The digest is taken over the code page bytes, not the UTF-8 ones, so a conversion left out
  // would show.
  EXPECT_EQ(id.out, ExpectedId(vtest::ToCodePage949(id_)) + "\n")
      << "the identifier must reach the library in code page 949";
  // A fixed ASCII identifier pins the output to a literal expected text.
  EXPECT_EQ(Vesk({"make-id", "--id", "abc"}).out, "qZk+NkcGgWq6PiVxeFDCbJzQ2J0=\n");

  const CliRun pwd = Vesk({"make-pwd", "--id", id_, "--secrets-from", secrets_});
  ASSERT_EQ(pwd.status, 0) << pwd.err;
  EXPECT_EQ(pwd.out, ExpectedPwd(vtest::ToCodePage949(id_), vtest::ToCodePage949(password_)) + "\n");
  // The output must not contain the password itself.
  EXPECT_EQ(pwd.out.find(password_), std::string::npos);

  // The runner's child has no controlling terminal, so with no secrets file there is no way to get
  // the password: status 2, and the message names the password= key.
  const CliRun noPassword = Vesk({"make-pwd", "--id", id_});
  EXPECT_EQ(noPassword.status, 2) << "no secret and no terminal";
  EXPECT_NE(noPassword.err.find("password="), std::string::npos) << noPassword.err;
}

TEST_F(CliService, EveryCommandWithSecretsFromAFile) {
  const std::string folder = key_.folder;
  // Requires exit status 0 and the given text in standard output, and returns the run for further
  // checks.
  auto expectOk = [&](const std::vector<std::string> &args, const std::string &text,
                      const std::string &input = "", const std::string &home = "") {
    std::string line;
    for (const std::string &a : args) line += a + " ";
    SCOPED_TRACE(line);
    const CliRun run = Vesk(args, input, home);
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_NE(run.out.find(text), std::string::npos) << run.out;
    return run;
  };
  // The order matters: the user exists before upload, and each download uses the number sent by
  // the auth-request just before it.
  expectOk({"create-user", "--id", id_, "--phone", phone_, "--cert-folder", folder, "--secrets-from", secrets_},
           "정상적으로 등록이 되었습니다");
  expectOk({"--secrets-from", secrets_, "upload", "--id", id_, "--cert-folder", folder},
           "정상적으로 VSQ 서버에 등록 저장 되었습니다");
  expectOk({"auth-request", "--id", id_, "--secrets-from", secrets_},
           "정상적으로 승인 번호를 요청 하였습니다.\n핸드폰으로 전송된 승인번호를 확인 하시기 바랍니다.\n");

  // The credential value into a file, then its files into a folder.
  const std::string credential = Path("value.der");
  expectOk({"download", "--id", id_, "--approval", LastApproval(phone_), "--out", credential, "--secrets-from",
            secrets_},
           "다운로드 정상 완료하였습니다.");
  // The credential file is created owner-only.
  EXPECT_EQ(Mode(credential), 0600u);
  const std::string files = Path("files");
  expectOk({"decode-credential", "--in", credential, "--out-dir", files}, "signCert.der");
  // The decoded folder is 0700 and each file in it 0600, byte for byte equal to the originals.
  EXPECT_EQ(Mode(files), 0700u);
  for (const char *name : {"signPri.key", "signCert.der"}) {
    EXPECT_EQ(Read(files + "/" + name), Read(folder + "/" + name)) << name;
    EXPECT_EQ(Mode(files + "/" + name), 0600u) << name;
  }
  EXPECT_FALSE(std::ifstream(files + "/kmCert.der").good()) << "absent files are not written";
  EXPECT_TRUE(Vesk({"certs"}).out.find("no user folders") != std::string::npos) << "--out leaves the store alone";

  // Into the store of another computer: secrets on standard input this time.
  std::ifstream secretsFile(secrets_);
  // The same secrets text is now fed through a pipe with --secrets-from -.
  const std::string secretsText((std::istreambuf_iterator<char>(secretsFile)), std::istreambuf_iterator<char>());
  expectOk({"auth-request", "--id", id_, "--phone", phone_, "--secrets-from", "-"}, "승인 번호", secretsText);
  const std::string other = Path("other-home");
  ASSERT_EQ(mkdir(other.c_str(), 0700), 0);
  // Without --out, the download goes into the store under HOME, here the other home.
  expectOk({"download", "--id", id_, "--approval", LastApproval(phone_), "--secrets-from", "-"},
           "정상적으로 저장 하였습니다.", secretsText, other);
  const std::string stored = other + "/NPKI/ORTA/user/" + vtest::ToCodePage949(DnText());
  EXPECT_EQ(Read(stored + "/signPri.key"), Read(folder + "/signPri.key"));
  EXPECT_EQ(Read(stored + "/signCert.der"), Read(folder + "/signCert.der"));
  const CliRun listing = expectOk({"certs"}, DnText(), "", other);
  // The files line lists only the files that exist, in kStoreFiles order.
  EXPECT_NE(listing.out.find("files          signPri.key signCert.der\n"), std::string::npos) << listing.out;

  // A new password; the old one is refused afterwards, in UTF-8 on standard error.
  const std::string newPassword = "새-password-2";
  // The second secrets file also exercises a comment line and a CRLF at the end of the last line.
  WriteFile(Path("secrets2"),
            "# after the change\npassword=" + password_ + "\nnew-password=" + newPassword + "\nsign-password=" +
                kSignPassword + "\r\n",
            0600);
  expectOk({"modify-user", "--id", id_, "--cert-folder", folder, "--secrets-from", Path("secrets2")},
           "정상적으로 수정이 되었습니다");
  // After the change the old password fails: status 1, the server's message on standard error,
  // nothing on standard output.
  const CliRun old = Vesk({"auth-request", "--id", id_, "--secrets-from", secrets_});
  EXPECT_EQ(old.status, 1);
  EXPECT_EQ(old.err, "비밀번호가 일치하지 않습니다.\n");
  EXPECT_EQ(old.out, "");

  WriteFile(Path("secrets3"), "password=" + newPassword + "\nsign-password=" + kSignPassword + "\n", 0600);
  // delete-data runs before delete-user; afterwards the server no longer knows the identifier.
  expectOk({"delete-data", "--id", id_, "--cert-folder", folder, "--secrets-from", Path("secrets3")},
           "정상적으로 삭제 되었습니다");
  expectOk({"delete-user", "--id", id_, "--cert-folder", folder, "--secrets-from", Path("secrets3")},
           "정상적으로 삭제 되었습니다");
  const CliRun gone = Vesk({"auth-request", "--id", id_, "--secrets-from", Path("secrets3")});
  EXPECT_EQ(gone.status, 1);
  EXPECT_EQ(gone.err, "등록되지 않은 사용자입니다.\n");
}

TEST_F(CliService, FailuresExitWithOne) {
  const std::string folder = key_.folder;
  ASSERT_EQ(Vesk({"create-user", "--id", id_, "--phone", phone_, "--cert-folder", folder, "--secrets-from",
                  secrets_})
                .status,
            0);
  // The password is right, but sign-password is not kSignPassword.
  WriteFile(Path("wrong-sign"), "password=" + password_ + "\nsign-password=not-the-password\n", 0600);
  WriteFile(Path("garbage.der"), "not a credential value", 0600);
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"create-user", "--id", id_, "--phone", phone_, "--cert-folder", folder, "--secrets-from", secrets_},
       "이미 등록된 사용자입니다.\n"},
      {{"upload", "--id", id_, "--cert-folder", folder, "--secrets-from", Path("wrong-sign")},
       "개인키 복호화 실패하였습니다. 패스워드를 확인 하시기 바랍니다.\n"},
      {{"upload", "--id", id_, "--cert-folder", Path("no-such-folder"), "--secrets-from", secrets_},
       "전자서명 개인키 파일 읽기 실패\n"},
      {{"download", "--id", id_, "--approval", "123456", "--secrets-from", secrets_},
       "저장된 인증서와 개인키가 없습니다.\n"},
      // No identifier and no terminal to ask on: the library's dialog cannot open.
      {{"auth-request", "--secrets-from", secrets_}, "auth-request failed without a message"},
      {{"decode-credential", "--in", Path("garbage.der"), "--out-dir", Path("out")}, "is not a credential value"},
      {{"decode-credential", "--in", Path("missing.der"), "--out-dir", Path("out")}, "cannot open"},
  };
  // Every case must exit 1 and put its expected text on standard error.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.err);
    const CliRun run = Vesk(c.args);
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
  }
  // A failing decode-credential must leave no private key behind.
  EXPECT_FALSE(std::ifstream(Path("out") + "/signPri.key").good());

  const int port = server_.port();
  // The port is noted first, so the run below aims at an address where nothing listens any more;
  // the server is given by --server and HOME alone.
  server_.Stop();
  const CliRun offline = RunVesk({"--server", "127.0.0.1:" + std::to_string(port), "auth-request", "--id", id_,
                                  "--secrets-from", secrets_},
                                 {{"HOME", Path("home")}});
  EXPECT_EQ(offline.status, 1);
  EXPECT_EQ(offline.err, "서버 연결에 실패 하였습니다. 연결 환경을 확인해 주시기 바랍니다\n");
}

TEST_F(CliService, SecretsFileMustBePrivateAndWellFormed) {
  const std::string good = "password=" + password_ + "\n";
  // Each content runs twice: from a file with the given mode, and through a pipe. A pipe is not a
  // regular file, so only the parse can refuse it; 0644 gives 2 from the file but 0 from the pipe.
  struct Case {
    std::string content;
    unsigned mode;
    int fileStatus;   // with --secrets-from FILE
    int inputStatus;  // with the same text on standard input (a pipe)
    std::string err;  // in standard error of every run that fails
  } cases[] = {
      {good, 0644, 2, 0, "its group or others may read or write it (mode 0644); make it private first: chmod 600"},
      {good, 0640, 2, 0, "(mode 0640)"},
      {good, 0620, 2, 0, "(mode 0620)"},
      {good, 0602, 2, 0, "(mode 0602)"},
      {good, 0600, 0, 0, ""},
      {good, 0400, 0, 0, ""},
      {"  # a comment, a blank line\n\n password=" + password_ + "\r\n", 0600, 0, 0, ""},
      // Blanks around the key go, the value is kept as it is: a wrong password.
      {"password = " + password_ + "\n", 0600, 1, 1, "비밀번호가 일치하지 않습니다."},
      {"passwrd=x\n", 0600, 2, 2, "line 1: unknown key \"passwrd\""},
      {"\npassword\n", 0600, 2, 2, "line 2: expected key=value"},
      {"password=a\npassword=b\n", 0600, 2, 2, "line 2: password is given twice"},
      {"password=\xFF" + password_ + "\n", 0600, 2, 2, "the value of password is not UTF-8 text"},
  };
  // The user must exist, so a correctly read password lets auth-request exit 0.
  ASSERT_EQ(Vesk({"create-user", "--id", id_, "--phone", phone_, "--cert-folder", key_.folder, "--secrets-from",
                  secrets_})
                .status,
            0);
  const std::string path = Path("case-secrets");
  for (const Case &c : cases) {
    SCOPED_TRACE(c.content);
    WriteFile(path, c.content, c.mode);
    const CliRun fromFile = Vesk({"auth-request", "--id", id_, "--secrets-from", path});
    const CliRun fromInput = Vesk({"auth-request", "--id", id_, "--secrets-from", "-"}, c.content);
    // Whether it passes or fails, no run may show the password in standard error.
    for (const auto &[run, status] : {std::pair{&fromFile, c.fileStatus}, std::pair{&fromInput, c.inputStatus}}) {
      EXPECT_EQ(run->status, status) << run->out << run->err;
      if (status != 0) {
        EXPECT_NE(run->err.find(c.err), std::string::npos) << run->err;
      }
      EXPECT_EQ(run->err.find(password_), std::string::npos) << "a secret in the message";
    }
    // Removed between cases because a 0400 file could not be reopened for writing by the next
    // WriteFile.
    unlink(path.c_str());
  }
  // Standard input redirected from a file is held to the file's rules.
  const std::string open = Path("open-secrets");
  WriteFile(open, "password=" + password_ + "\n", 0644);
  // The shell's < makes standard input a regular file, so the mode check applies and the 0644 file
  // is refused with 2. Standard error is discarded; only the status is checked.
  const std::string command = std::string(VESK_CLI_BINARY) + " --server " + Server() + " auth-request --id '" +
                              id_ + "' --secrets-from - < " + open + " 2>/dev/null";
  EXPECT_EQ(WEXITSTATUS(std::system(command.c_str())), 2);
}

// ---- typed on the terminal ------------------------------------------------------------

// Runs vesk on a new pseudo-terminal with `args`.
std::function<std::string()> VeskOnTerminal(const std::vector<std::string> &args, const std::string &server,
                                            const std::string &home) {
  // Sets VESK_SERVER and HOME in the process that calls it, then replaces that process with the
  // program; the string is returned only when execv fails.
  return [=] {
    setenv("VESK_SERVER", server.c_str(), 1);
    setenv("HOME", home.c_str(), 1);
    std::vector<std::string> argv = {VESK_CLI_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char *> pointers;
    for (std::string &a : argv) pointers.push_back(a.data());
    pointers.push_back(nullptr);
    execv(pointers[0], pointers.data());
    return std::string("exec failed");
  };
}

TEST_F(CliService, PasswordsTypedOnTheTerminalAreNotEchoed) {
  const std::string folder = key_.folder;
  {
    // vesk asks for the signing password, the library's dialog for the rest.
    Terminal terminal(VeskOnTerminal({"create-user", "--id", id_, "--phone", phone_, "--cert-folder", folder},
                                     Server(), Path("home")));
    ASSERT_TRUE(terminal.started());
    ASSERT_TRUE(terminal.WaitFor("Signing password (" + folder + "/signPri.key): ")) << terminal.output();
    terminal.Send(std::string(kSignPassword) + "\n");
    ASSERT_TRUE(terminal.WaitFor("사용자 ID : (30자 이내) [" + id_ + "] > ")) << terminal.output();
    terminal.Send("\n");
    ASSERT_TRUE(terminal.WaitFor("비밀번호 : (8자리 이상) > ")) << terminal.output();
    terminal.Send(password_ + "\n");
    ASSERT_TRUE(terminal.WaitFor("비밀번호 확인 : (8자리 이상) > ")) << terminal.output();
    terminal.Send(password_ + "\n");
    ASSERT_TRUE(terminal.WaitFor("휴대폰 : (-빼고 입력) [" + phone_ + "] > ")) << terminal.output();
    terminal.Send("\n");
    ASSERT_TRUE(terminal.WaitFor("선택 (Enter: 확 인) > ")) << terminal.output();
    terminal.Send("\n");
    ASSERT_TRUE(terminal.WaitFor("정상적으로 등록이 되었습니다")) << terminal.output();
    int status = 0;
    terminal.Finish(&status);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << terminal.output();
    // The terminal's whole output must lack both secrets, which shows echo was off at each prompt.
    EXPECT_EQ(terminal.output().find(kSignPassword), std::string::npos) << "the signing password was echoed";
    EXPECT_EQ(terminal.output().find(password_), std::string::npos) << "the password was echoed";
  }
  // Uploading and requesting an approval with the secrets file prepare the download below.
  for (const std::string command : {"upload", "auth-request"}) {
    std::vector<std::string> args = {command, "--id", id_, "--secrets-from", secrets_};
    if (command == "upload") args.insert(args.end(), {"--cert-folder", folder});
    const CliRun run = Vesk(args);
    ASSERT_EQ(run.status, 0) << run.out << run.err;
  }
  {
    // Everything but the identifier from the dialogs: password, approval
    // number, and the signing password after the exchange.
    Terminal terminal(VeskOnTerminal({"download", "--id", id_}, Server(), Path("home")));
    ASSERT_TRUE(terminal.started());
    ASSERT_TRUE(terminal.WaitFor("[" + id_ + "] > ")) << terminal.output();
    terminal.Send("\n");
    ASSERT_TRUE(terminal.WaitFor("비밀번호 : (8자리 이상) > ")) << terminal.output();
    terminal.Send(password_ + "\n");
    ASSERT_TRUE(terminal.WaitFor("선택 (Enter: 확 인) > ")) << terminal.output();
    terminal.Send("\n");
    ASSERT_TRUE(terminal.WaitFor("인증 코드 : > ")) << terminal.output();
    terminal.Send(LastApproval(phone_) + "\n");
    ASSERT_TRUE(terminal.WaitFor("선택 (Enter: 확 인) > ")) << terminal.output();
    terminal.Send("\n");
    ASSERT_TRUE(terminal.WaitFor("전자서명 비밀번호 : > ")) << terminal.output();
    terminal.Send(std::string(kSignPassword) + "\n");
    ASSERT_TRUE(terminal.WaitFor("선택 (Enter: 확 인) > ")) << terminal.output();
    terminal.Send("\n");
    ASSERT_TRUE(terminal.WaitFor("정상적으로 저장 하였습니다.")) << terminal.output();
    int status = 0;
    terminal.Finish(&status);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << terminal.output();
    EXPECT_EQ(terminal.output().find(kSignPassword), std::string::npos) << "the signing password was echoed";
    EXPECT_EQ(terminal.output().find(password_), std::string::npos) << "the password was echoed";
  }
  // The download stored the key under the private home, in the folder named by the DN in code page
  // 949.
  const std::string stored = Path("home") + "/NPKI/ORTA/user/" + vtest::ToCodePage949(DnText());
  EXPECT_EQ(Read(stored + "/signPri.key"), Read(folder + "/signPri.key"));
}

TEST_F(CliService, InputEndingAtThePromptFails) {
  Terminal terminal(
      VeskOnTerminal({"delete-user", "--id", id_, "--cert-folder", key_.folder}, Server(), Path("home")));
  ASSERT_TRUE(terminal.started());
  ASSERT_TRUE(terminal.WaitFor("Signing password (")) << terminal.output();
  // In canonical mode, Ctrl-D on an empty line makes read return 0, so the prompt ends without a
  // line and the program exits 1.
  terminal.Send("\x04");  // end of input
  int status = 0;
  terminal.Finish(&status);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << terminal.output();
  EXPECT_NE(terminal.output().find("no signing password was typed"), std::string::npos) << terminal.output();
}

// ---- the store listing -------------------------------------------------------------

struct OpenSslFields {
  std::string serialHex, notBefore, notAfter;
};

std::string TimeText(const ASN1_TIME *time) {
  // tm_year counts from 1900 and tm_mon from 0, hence the offsets in the format.
  tm t = {};
  ASN1_TIME_to_tm(time, &t);
  char text[40];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d UTC", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                t.tm_hour, t.tm_min, t.tm_sec);
  return text;
}

OpenSslFields ReadWithOpenSsl(const Bytes &der) {
  // An unparsable certificate gives empty fields. BN_bn2hex may give an odd count of digits, so a
  // 0 is prepended to make whole octets: ABC becomes 0ABC, and a serial of zero gives 00.
  const unsigned char *p = der.data();
  X509 *x = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
  OpenSslFields f;
  if (x == nullptr) return f;
  BIGNUM *bn = ASN1_INTEGER_to_BN(X509_get0_serialNumber(x), nullptr);
  char *hex = BN_bn2hex(bn);
  f.serialHex = hex;
  if (f.serialHex.size() % 2 != 0) f.serialHex = "0" + f.serialHex;
  OPENSSL_free(hex);
  BN_free(bn);
  f.notBefore = TimeText(X509_get0_notBefore(x));
  f.notAfter = TimeText(X509_get0_notAfter(x));
  X509_free(x);
  return f;
}

TEST(CliCertificateInfo, FieldsAgreeWithOpenSslAndEveryTruncationFails) {
  const std::string shared = VESK_FIXTURE_DIR;
  for (const std::string &path :
       {shared + "/certs/hangul.der", shared + "/certs/long-serial.der", shared + "/certs/other-attrs.der",
        shared + "/interop/signCert.der",
        // notAfter as a GeneralizedTime; a serial of 00 and eight octets
        std::string(VESK_CLI_FIXTURE_DIR) + "/generalized-time.der"}) {
    SCOPED_TRACE(path);
    const Bytes der = Read(path);
    ASSERT_FALSE(der.empty());
    const OpenSslFields expected = ReadWithOpenSsl(der);
    cli::CertificateInfo info;
    ASSERT_TRUE(cli::ReadCertificateInfo(der.data(), der.size(), &info));
    EXPECT_EQ(info.serialHex, expected.serialHex);
    EXPECT_EQ(info.notBefore, expected.notBefore);
    EXPECT_EQ(info.notAfter, expected.notAfter);
    // Up to 16 hex digits fit in 64 bits, so std::stoull gives the decimal oracle; longer serials
    // must have no decimal text.
    if (info.serialHex.size() <= 16) {
      EXPECT_EQ(info.serialDecimal, std::to_string(std::stoull(info.serialHex, nullptr, 16)));
    } else {
      EXPECT_EQ(info.serialDecimal, "") << "longer than 64 bits";
    }
    // Every prefix fails, each in an exactly sized buffer so an over-read shows.
    for (size_t length = 0; length < der.size(); ++length) {
      // Each prefix is copied into a vector of exactly its length, so any read past its end leaves
      // the allocation and a memory checker can report it.
      std::vector<uint8_t> prefix(der.begin(), der.begin() + static_cast<long>(length));
      cli::CertificateInfo ignored;
      EXPECT_FALSE(cli::ReadCertificateInfo(prefix.data(), prefix.size(), &ignored)) << length;
    }
  }
}

TEST(CliStore, ListsUserFoldersOfAnyLetterCase) {
  vtest::TempDir home;
  // A home without an NPKI folder still lists with status 0.
  const CliRun empty = RunVesk({"certs"}, {{"HOME", home.path()}});
  EXPECT_EQ(empty.status, 0);
  EXPECT_EQ(empty.out, "no user folders under " + home.path() + "/NPKI\n");

  const std::string dn = "cn=홍길동()0012345620240101123456789,ou=personal,o=ORTA,c=KR";
  const std::string upper = home / "NPKI/ORTA/User/" + vtest::ToCodePage949(dn);
  const std::string broken = home / "NPKI/Other/USER/broken";
  // User and USER match, but users does not, so not-a-user-folder must never be listed.
  for (const std::string &path : {home / "NPKI", home / "NPKI/ORTA", home / "NPKI/ORTA/User", upper,
                                  home / "NPKI/Other", home / "NPKI/Other/USER", broken, home / "NPKI/Other/users",
                                  home / "NPKI/Other/users/not-a-user-folder"})
    ASSERT_EQ(mkdir(path.c_str(), 0700), 0) << path;
  const Bytes certificate = Read(std::string(VESK_FIXTURE_DIR) + "/certs/hangul.der");
  WriteFile(upper + "/signCert.der", std::string(certificate.begin(), certificate.end()), 0600);
  WriteFile(upper + "/signPri.key", "key", 0600);
  WriteFile(upper + "/caPubs", "ca", 0600);
  // A certificate that does not parse still gets its folder listed, with a line in place of the
  // serial and validity.
  WriteFile(broken + "/signCert.der", "not a certificate", 0600);

  const CliRun run = RunVesk({"certs"}, {{"HOME", home.path()}});
  EXPECT_EQ(run.status, 0) << run.err;
  const OpenSslFields f = ReadWithOpenSsl(certificate);
  // Entries follow sorted paths: uppercase R sorts before lowercase t, so the first issuer comes
  // before Other. Names and paths are shown converted from code page 949 to UTF-8.
  const std::string expected =
      dn + "\n"
      "  issuer folder  ORTA\n"
      "  path           " + home.path() + "/NPKI/ORTA/User/" + dn + "\n"
      "  serial         0x" + f.serialHex + " (" + std::to_string(std::stoull(f.serialHex, nullptr, 16)) + ")\n"
      "  valid          " + f.notBefore + " to " + f.notAfter + "\n"
      "  files          signPri.key signCert.der caPubs\n"
      "  missing        kmPri.key kmCert.der\n"
      "\n"
      "broken\n"
      "  issuer folder  Other\n"
      "  path           " + broken + "\n"
      "  certificate    signCert.der does not read as a certificate\n"
      "  files          signCert.der\n"
      "  missing        signPri.key kmPri.key kmCert.der caPubs\n";
  EXPECT_EQ(run.out, expected);
}

}  // namespace
