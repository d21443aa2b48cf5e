// vesk: the command-line host of libvesk.so. Each command calls one export of
// the library (through vesk.h only) and prints the library's message text in
// UTF-8. What the command line does not give, the library's own dialogs ask
// for on the terminal; secrets never come from the command line.
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cli_secrets.h"
#include "cli_store.h"
#include "cli_text.h"
#include "vesk.h"

namespace cli {
namespace {

// Exit statuses. Every Usage return gives 2, including a refused secrets file, a missing terminal
// for a needed password and a server the library refuses. A failed library call or file step gives
// 1.
constexpr int kExitSuccess = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

// Read only when the command needs a server and no --server was given; an unset or empty variable
// is a usage error.
constexpr char kServerVariable[] = "VESK_SERVER";
// Compared with the host part alone, after ParseServer has split the port off.
constexpr size_t kServerAddressLimit = 34;  // bytes of the address the library keeps
// Counted in code page 949 bytes, not UTF-8 characters. PrepareValues applies it only to commands
// that need a server, so make-id and make-pwd accept longer identifiers.
constexpr size_t kUserIdLimit = 35;         // bytes of the identifier the library keeps
constexpr size_t kPhoneLimit = 20;
// With at most 9 digits the value stays below 1,000,000,000, so the std::atol check in
// PrepareValues cannot overflow even a 32-bit long.
constexpr size_t kApprovalDigitsLimit = 9;  // the approval dialog's own limit

// ---- options and commands ----------------------------------------------------

enum Option : unsigned {
  // Each option is one bit, so Invocation::given and Command::allowed and required are sets joined
  // with |. Every Option must also appear in kOptionNames, because Invocation::value searches that
  // table without a bound.
  kOptId = 1u << 0,
  kOptPhone = 1u << 1,
  kOptCertFolder = 1u << 2,
  kOptApproval = 1u << 3,
  kOptOut = 1u << 4,
  kOptOutDir = 1u << 5,
  kOptIn = 1u << 6,
  kOptSecrets = 1u << 7,
};

// Maps an option's bit to its spelling on the command line; --server and --help are not here and
// Main handles them itself.
struct OptionName {
  Option option;
  const char *name;
};

// The position of an entry here is the index of its text in Invocation::values. Main's
// allowed/required check walks this order, so the first offending option in it is the one
// reported.
constexpr OptionName kOptionNames[] = {
    {kOptId, "--id"},   {kOptPhone, "--phone"},    {kOptCertFolder, "--cert-folder"},
    {kOptApproval, "--approval"}, {kOptOut, "--out"}, {kOptOutDir, "--out-dir"},
    {kOptIn, "--in"},   {kOptSecrets, "--secrets-from"},
};

// Declared ahead so that Command can hold a pointer to a runner taking an Invocation.
struct Invocation;

// One row per subcommand. Main rejects any given option outside `allowed` and any missing option
// in `required`, both before PrepareValues. `needsServer` decides whether the server is resolved
// and handed to the library, and whether the identifier length limit applies. `run` is called last
// and its return is the exit status.
struct Command {
  const char *name;
  const char *summary;
  const char *usage;
  const char *help;  // details and examples
  unsigned allowed;
  unsigned required;
  bool needsServer;
  int (*run)(Invocation &);
};

// What the command line gave.
struct Invocation {
  // Stays null until the first non-option word names a command.
  const Command *command = nullptr;
  // The raw HOST:PORT text, from --server or, when that is absent, from VESK_SERVER.
  std::string server;
  // Bit set of the options seen; Main refuses a second occurrence of any of them.
  unsigned given = 0;
  // Raw UTF-8 text as typed, indexed like kOptionNames; the converted forms go into id, phone,
  // certFolder and approval.
  std::string values[sizeof kOptionNames / sizeof kOptionNames[0]];
  // Filled by ReadSecrets only when --secrets-from is given; otherwise it stays
  // default-constructed, and its get() results go to the library as they are.
  Secrets secrets;

  bool has(Option option) const { return (given & option) != 0; }
  // Linear search that stops only on a match, so it must be called with an Option listed in
  // kOptionNames. It returns a reference, which is how Main stores each value.
  std::string &value(Option option) {
    size_t i = 0;
    while (kOptionNames[i].option != option) ++i;
    return values[i];
  }
  // Values for the library: code page 949, or null when not given.
  std::string id, phone, certFolder, approval;
  // Null lets the library's dialog ask for the identifier. The test is on `given`, not on the
  // text, so `--id=` passes an empty string rather than null.
  const char *IdOrNull() const { return has(kOptId) ? id.c_str() : nullptr; }
  // An empty phone never reaches here, because AllDigits rejects empty text in PrepareValues.
  const char *PhoneOrNull() const { return has(kOptPhone) ? phone.c_str() : nullptr; }
};

// Each runner returns the process exit status; Main calls exactly one of them through
// Command::run.
int RunMakeId(Invocation &);
int RunMakePwd(Invocation &);
int RunCreateUser(Invocation &);
int RunModifyUser(Invocation &);
int RunDeleteUser(Invocation &);
int RunUpload(Invocation &);
int RunAuthRequest(Invocation &);
int RunDownload(Invocation &);
int RunDeleteData(Invocation &);
int RunDecodeCredential(Invocation &);
int RunCerts(Invocation &);

// The order here is the order of the --help listing. FindCommand matches a name exactly and
// case-sensitively.
const Command kCommands[] = {
    {"make-id", "print the identifier text (28 characters) of a service identifier",
     "vesk make-id --id ID",
     "Prints the Base64 text of the SHA-1 digest of the identifier (in code page 949),\n"
     "the value the requests carry for it. Talks to no server.\n"
     "\n"
     "Example:\n"
     "  vesk make-id --id hong1234\n",
     kOptId, kOptId, false, RunMakeId},
    {"make-pwd", "print the password proof (28 characters) of an identifier and password",
     "vesk make-pwd --id ID [--secrets-from FILE|-]",
     "Prints the password proof the requests carry for the password. The password comes\n"
     "from the secrets (password=) or is asked for on the terminal. Talks to no server.\n"
     "\n"
     "Example:\n"
     "  vesk make-pwd --id hong1234 --secrets-from ~/.vesk-secrets\n",
     kOptId | kOptSecrets, kOptId, false, RunMakePwd},
    {"create-user", "register a user with the service (signed with the certificate)",
     "vesk create-user [--id ID] [--phone PHONE] --cert-folder DIR [--secrets-from FILE|-]",
     "Registers the identifier with its password and mobile phone number. The request is\n"
     "signed with the key of DIR/signPri.key, opened with the signing password\n"
     "(sign-password=, or asked for by vesk on the terminal). When the identifier,\n"
     "password (password=) or phone is missing, the library's dialog asks for them.\n"
     "\n"
     "Examples:\n"
     "  vesk create-user --id hong1234 --phone 01012345678 --cert-folder \"$HOME/NPKI/ORTA/user/cn=...\"\n"
     "  vesk --secrets-from ~/.vesk-secrets create-user --id hong1234 --phone 01012345678 --cert-folder DIR\n",
     kOptId | kOptPhone | kOptCertFolder | kOptSecrets, kOptCertFolder, true, RunCreateUser},
    {"modify-user", "change the service password (and the phone number)",
     "vesk modify-user [--id ID] [--phone PHONE] --cert-folder DIR [--secrets-from FILE|-]",
     "Changes the password (password=) to the new one (new-password=); a missing one is\n"
     "asked for by the library's dialog. Without --phone the registered number stays.\n"
     "Signed like create-user.\n"
     "\n"
     "Example:\n"
     "  vesk modify-user --id hong1234 --cert-folder DIR --secrets-from ~/.vesk-secrets\n",
     kOptId | kOptPhone | kOptCertFolder | kOptSecrets, kOptCertFolder, true, RunModifyUser},
    {"delete-user", "delete the account",
     "vesk delete-user [--id ID] --cert-folder DIR [--secrets-from FILE|-]",
     "Deletes the account with whatever it keeps. Signed like create-user.\n"
     "\n"
     "Example:\n"
     "  vesk delete-user --id hong1234 --cert-folder DIR\n",
     kOptId | kOptCertFolder | kOptSecrets, kOptCertFolder, true, RunDeleteUser},
    {"upload", "upload the certificate and key files of a folder for safekeeping",
     "vesk upload [--id ID] --cert-folder DIR [--secrets-from FILE|-]",
     "Uploads signCert.der and signPri.key (and kmCert.der, kmPri.key when present) of\n"
     "DIR, sealed under a key derived from the service password. The key files travel\n"
     "as they are, still encrypted with the signing password. Signed like create-user.\n"
     "\n"
     "Example:\n"
     "  vesk upload --id hong1234 --cert-folder DIR --secrets-from ~/.vesk-secrets\n",
     kOptId | kOptCertFolder | kOptSecrets, kOptCertFolder, true, RunUpload},
    {"auth-request", "ask the service for an SMS approval number (needed by download)",
     "vesk auth-request [--id ID] [--phone PHONE] [--secrets-from FILE|-]",
     "Asks the service to send an approval number to the phone; without --phone the\n"
     "registered number is used. Needs no certificate.\n"
     "\n"
     "Example:\n"
     "  vesk auth-request --id hong1234\n",
     kOptId | kOptPhone | kOptSecrets, 0, true, RunAuthRequest},
    {"download", "download the stored files into the store, or the credential value into a file",
     "vesk download [--id ID] [--approval NUMBER] [--out FILE] [--secrets-from FILE|-]",
     "Downloads what upload stored. The approval number is the one of the SMS; without\n"
     "--approval the library's dialog asks for it. The signing password (sign-password=,\n"
     "or the library's dialog) must open the downloaded signPri.key.\n"
     "Without --out the files go into the certificate store ($HOME/NPKI/<issuer>/user/<DN>/;\n"
     "the library asks before it overwrites a folder). With --out the credential value\n"
     "(DER) is written to FILE (mode 0600) and the store is left alone; see\n"
     "decode-credential.\n"
     "\n"
     "Examples:\n"
     "  vesk download --id hong1234 --approval 123456\n"
     "  vesk download --id hong1234 --approval 123456 --out hong.cred --secrets-from -\n",
     kOptId | kOptApproval | kOptOut | kOptSecrets, 0, true, RunDownload},
    {"delete-data", "delete the stored files on the service",
     "vesk delete-data [--id ID] --cert-folder DIR [--secrets-from FILE|-]",
     "Deletes the files that upload stored; the account stays, and so does the local\n"
     "folder. Signed like create-user.\n"
     "\n"
     "Example:\n"
     "  vesk delete-data --id hong1234 --cert-folder DIR\n",
     kOptId | kOptCertFolder | kOptSecrets, kOptCertFolder, true, RunDeleteData},
    {"decode-credential", "split a credential value (download --out) into its files",
     "vesk decode-credential --in FILE --out-dir DIR",
     "Writes the files of the credential value (signPri.key, signCert.der, and kmPri.key,\n"
     "kmCert.der, caPubs when present) into DIR (created with mode 0700; files 0600).\n"
     "Talks to no server.\n"
     "\n"
     "Example:\n"
     "  vesk decode-credential --in hong.cred --out-dir ./hong\n",
     kOptIn | kOptOutDir, kOptIn | kOptOutDir, false, RunDecodeCredential},
    {"certs", "list the user folders of the certificate store ($HOME/NPKI)",
     "vesk certs",
     "Lists every user folder under $HOME/NPKI/<issuer>/user/: its DN text, the issuer\n"
     "folder, the serial number and validity of signCert.der, and which of signPri.key,\n"
     "signCert.der, kmPri.key, kmCert.der and caPubs it holds.\n"
     "\n"
     "Example:\n"
     "  vesk certs\n",
     0, 0, false, RunCerts},
};

// Used as a printf format. Its single %s receives the command list built by PrintToolHelp, so any
// literal percent sign added to this text must be written %%.
constexpr char kToolHelp[] =
    "usage: vesk [--server HOST:PORT] [--secrets-from FILE|-] COMMAND [OPTIONS]\n"
    "       vesk COMMAND --help\n"
    "\n"
    "A host of the vesk library: registers a user with the certificate-and-key\n"
    "safekeeping service, uploads the certificate and key files of a folder of the\n"
    "certificate store, has an SMS approval number sent, downloads the files again on\n"
    "another computer, and deletes them.\n"
    "\n"
    "Commands:\n"
    "%s"
    "\n"
    "Options:\n"
    "  --server HOST:PORT   the service server; default: the environment variable VESK_SERVER\n"
    "  --id ID              the service identifier\n"
    "  --phone PHONE        the mobile phone number, digits only\n"
    "  --cert-folder DIR    the user folder of the certificate store (signCert.der, signPri.key)\n"
    "  --approval NUMBER    the approval number of the SMS\n"
    "  --out FILE           download: write the credential value to FILE\n"
    "  --in FILE, --out-dir DIR   decode-credential: the value and where its files go\n"
    "  --secrets-from FILE  read the secrets from FILE, or from standard input with \"-\"\n"
    "  --help               this text; with a command, the command's\n"
    "\n"
    "Secrets never go on the command line. The secrets file holds lines\n"
    "  password=...        the service password\n"
    "  new-password=...    the new service password (modify-user)\n"
    "  sign-password=...   the password of signPri.key\n"
    "and must be readable and writable by its owner only (chmod 600), or it is refused.\n"
    "What is not given is asked for on the terminal: the library's dialogs ask for a\n"
    "missing identifier, password, phone or approval number, and vesk asks for the\n"
    "signing password of --cert-folder (typed text is not shown). Without a terminal a\n"
    "missing value makes the command fail.\n"
    "\n"
    "Arguments are UTF-8 and reach the library in code page 949; the service's answers\n"
    "are printed in UTF-8 (on standard output, failures on standard error).\n"
    "\n"
    "Exit status: 0 success, 1 the operation failed, 2 usage error.\n"
    "\n"
    "Examples:\n"
    "  export VESK_SERVER=127.0.0.1:7000\n"
    "  vesk create-user --id hong1234 --phone 01012345678 --cert-folder DIR\n"
    "  vesk --secrets-from ~/.vesk-secrets upload --id hong1234 --cert-folder DIR\n"
    "  vesk auth-request --id hong1234\n"
    "  HOME=/other vesk download --id hong1234 --approval 123456 && HOME=/other vesk certs\n";

// ---- output -------------------------------------------------------------------

int Usage(const std::string &text) {
  // Returns kExitUsage so callers can end with `return Usage(...)`.
  std::fprintf(stderr, "vesk: %s\n(vesk --help shows the commands and options)\n", text.c_str());
  return kExitUsage;
}

void PrintToolHelp() {
  std::string list;
  for (const Command &c : kCommands) {
    std::string line = std::string("  ") + c.name;
    // Pads the name column to 21 characters, or cuts it. For example, "  make-id" (9) gets 12
    // spaces, and "  decode-credential" (19) gets 2. A name of 19 characters or more would run
    // into its summary or be cut.
    line.resize(21, ' ');
    list += line + c.summary + "\n";
  }
  std::printf(kToolHelp, list.c_str());
}

void PrintCommandHelp(const Command &c) {
  // The summaries carry no final period, so the format adds one after the summary.
  std::printf("usage: %s\n\n%s: %s.\n\n%s", c.usage, c.name, c.summary, c.help);
  if (c.needsServer)
    std::printf("\nThe server comes from --server HOST:PORT or the environment variable VESK_SERVER.\n");
}

// Prints the library's message text (code page 949) in UTF-8 and turns the
// result into the exit status.
int Report(const char *commandName, int32_t result, const char *message) {
  // A null message counts as empty. The conversion is lossy, so bytes that code page 949 does not
  // map still print in some form.
  const std::string text = message != nullptr ? CodePageToUtf8Lossy(message) : std::string();
  // Only a zero result counts as success, and only then does the message go to standard output.
  if (result == 0) {
    if (!text.empty()) std::printf("%s\n", text.c_str());
    return kExitSuccess;
  }
  if (!text.empty()) {
    std::fprintf(stderr, "%s\n", text.c_str());
  } else {
    // A failure with no message text still gets a line, naming the command so the user sees which
    // step gave up.
    std::fprintf(stderr,
                 "vesk: %s failed without a message (a value was missing and there was no terminal to ask "
                 "on, or the question was cancelled)\n",
                 commandName);
  }
  return kExitFailure;
}

// Writes `data` to `path` with mode 0600: into a temporary file beside it,
// then renamed over it, so no other mode is ever seen.
bool WritePrivateFile(const std::string &path, const uint8_t *data, size_t length, std::string *error) {
  // mkstemp replaces the trailing XXXXXX. Keeping the temporary name beside `path` puts both in
  // the same directory, so the final rename replaces the target in one step.
  std::string temp = path + ".tmp-XXXXXX";
  // mkstemp writes into its argument, so it gets a writable, NUL-terminated copy of the template.
  std::vector<char> name(temp.begin(), temp.end());
  name.push_back('\0');
  const int fd = mkstemp(name.data());
  if (fd < 0) {
    *error = strerror(errno);
    return false;
  }
  // fchmod sets 0600 on the open descriptor whatever the umask, before any byte is written.
  bool ok = fchmod(fd, 0600) == 0;
  size_t done = 0;
  // Loops over partial writes. EINTR is retried. A write of zero bytes counts as failure, so the
  // loop cannot spin forever.
  while (ok && done < length) {
    const ssize_t put = write(fd, data + done, length - done);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) ok = false;
    else done += static_cast<size_t>(put);
  }
  // Flushing to disk before the rename means the name never points at a file whose bytes are not
  // yet stored.
  if (ok && fsync(fd) != 0) ok = false;
  // The error text comes from errno of the step that failed (fchmod, write or fsync).
  if (!ok) *error = strerror(errno);
  // A close failure is reported only when nothing failed earlier, so the first error is the one
  // the caller sees.
  if (close(fd) != 0 && ok) {
    ok = false;
    *error = strerror(errno);
  }
  if (ok && rename(name.data(), path.c_str()) != 0) {
    ok = false;
    *error = strerror(errno);
  }
  // On any failure the temporary file is removed; an existing file at `path` is untouched unless
  // the rename succeeded.
  if (!ok) unlink(name.data());
  return ok;
}

// ---- arguments ------------------------------------------------------------------

bool AllDigits(const std::string &text) {
  // Empty text is rejected, so `--phone=` and a server such as "host:" fail here.
  if (text.empty()) return false;
  // Only ASCII digits pass, so signs and spaces never reach atoi or atol.
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

// HOST:PORT, the port 1 to 65535.
bool ParseServer(const std::string &text, std::string *host, int *port) {
  // Splits at the last colon. For example, "::1:7000" gives host "::1" and port 7000. A colon in
  // the first place means an empty host and is rejected.
  const size_t colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0) return false;
  const std::string digits = text.substr(colon + 1);
  // Allowing at most five digits keeps atoi far from int overflow. "07000" passes as 7000, while
  // "007000" is refused.
  if (!AllDigits(digits) || digits.size() > 5) return false;
  const int value = std::atoi(digits.c_str());
  // This rejects 0 and the five-digit values 65536 to 99999.
  if (value < 1 || value > 65535) return false;
  *host = text.substr(0, colon);
  *port = value;
  return true;
}

// A path as given; when it does not exist but its code page 949 spelling
// does (store folders are named in code page 949), that one.
std::string LocalPath(const std::string &given) {
  // Tries the path as typed first. Pure ASCII converts to itself, so the second stat is skipped
  // for it. When neither spelling exists, the typed text is returned so later errors name what the
  // user wrote.
  struct stat st;
  if (stat(given.c_str(), &st) == 0) return given;
  std::string converted;
  if (Utf8ToCodePage(given, &converted) && converted != given && stat(converted.c_str(), &st) == 0)
    return converted;
  return given;
}

// Checks and converts the non-secret values. Returns 0 or a usage exit status.
int PrepareValues(Invocation &inv) {
  // The identifier is converted to code page 949 into inv.id; text that cannot be converted is a
  // usage error.
  if (inv.has(kOptId)) {
    if (!Utf8ToCodePage(inv.value(kOptId), &inv.id))
      return Usage("--id: not UTF-8 text that code page 949 can hold");
    // Measured after conversion, so the limit counts the bytes the library receives.
    if (inv.command->needsServer && inv.id.size() > kUserIdLimit)
      return Usage("--id: at most " + std::to_string(kUserIdLimit) + " bytes in code page 949 (" +
                   std::to_string(inv.id.size()) + " given)");
  }
  if (inv.has(kOptPhone)) {
    // Copied without conversion: once it is known to be all digits, it is the same in both
    // encodings.
    inv.phone = inv.value(kOptPhone);
    if (!AllDigits(inv.phone) || inv.phone.size() > kPhoneLimit)
      return Usage("--phone: digits only, without dashes, at most " + std::to_string(kPhoneLimit));
  }
  if (inv.has(kOptApproval)) {
    inv.approval = inv.value(kOptApproval);
    // The atol test rejects all-zero numbers such as "000000", which pass AllDigits.
    if (!AllDigits(inv.approval) || inv.approval.size() > kApprovalDigitsLimit ||
        std::atol(inv.approval.c_str()) <= 0)
      return Usage("--approval: the approval number of the SMS, a positive number of at most " +
                   std::to_string(kApprovalDigitsLimit) + " digits");
  }
  if (inv.has(kOptCertFolder)) {
    // May hold the code page 949 spelling. `--cert-folder=` gives empty text, which LocalPath
    // returns unchanged and the next line refuses.
    inv.certFolder = LocalPath(inv.value(kOptCertFolder));
    if (inv.certFolder.empty()) return Usage("--cert-folder: empty");
  }
  return 0;
}

// The signing password of --cert-folder: from the secrets, or asked for.
// Returns 0, or the exit status to end with.
int SigningPassword(Invocation &inv, Secret *typed, const char **out) {
  // A sign-password= line wins over asking. Otherwise the typed text is kept in the caller's
  // `typed`, and *out points into it, so *out is valid only while that Secret lives.
  if (inv.secrets.signPassword.given()) {
    *out = inv.secrets.signPassword.get();
    return 0;
  }
  // The prompt shows the folder in UTF-8 even when certFolder holds its code page 949 spelling.
  const std::string prompt = "Signing password (" + CodePageToUtf8Lossy(inv.certFolder) + "/signPri.key): ";
  // kNoTerminal is a usage error (2) and kEnded a failure (1). kInvalid, and any value not listed,
  // falls through to the usage error after the switch.
  switch (PromptSecret(prompt.c_str(), typed)) {
    case PromptResult::kRead:
      *out = typed->get();
      return 0;
    case PromptResult::kNoTerminal:
      return Usage("the signing password is needed: put sign-password= into a --secrets-from file, "
                   "or run vesk on a terminal");
    case PromptResult::kEnded:
      std::fprintf(stderr, "vesk: no signing password was typed\n");
      return kExitFailure;
    case PromptResult::kInvalid:
      break;
  }
  return Usage("the signing password is not UTF-8 text that code page 949 can hold, or too long");
}

// The service password for make-pwd: from the secrets, or asked for.
int ServicePassword(Invocation &inv, Secret *typed, const char **out) {
  // Same shape as SigningPassword. Only make-pwd asks here; the server commands pass
  // secrets.password as it is and leave asking to the library's dialog.
  if (inv.secrets.password.given()) {
    *out = inv.secrets.password.get();
    return 0;
  }
  switch (PromptSecret("Service password: ", typed)) {
    case PromptResult::kRead:
      *out = typed->get();
      return 0;
    case PromptResult::kNoTerminal:
      return Usage("the password is needed: put password= into a --secrets-from file, or run vesk on a terminal");
    case PromptResult::kEnded:
      std::fprintf(stderr, "vesk: no password was typed\n");
      return kExitFailure;
    case PromptResult::kInvalid:
      break;
  }
  return Usage("the password is not UTF-8 text that code page 949 can hold, or too long");
}

// ---- commands -------------------------------------------------------------------

int RunMakeId(Invocation &inv) {
  // One byte more than the text, zero-filled, so the result is always terminated. Only a return of
  // exactly that length counts as success.
  char text[VESK_DERIVED_TEXT_LENGTH + 1] = {0};
  if (VESK_MakeID(inv.id.c_str(), text) != VESK_DERIVED_TEXT_LENGTH) {
    std::fprintf(stderr, "vesk: the library made no identifier text\n");
    return kExitFailure;
  }
  std::printf("%s\n", text);
  return kExitSuccess;
}

int RunMakePwd(Invocation &inv) {
  Secret typed;
  const char *password = nullptr;
  if (const int status = ServicePassword(inv, &typed, &password); status != 0) return status;
  char text[VESK_DERIVED_TEXT_LENGTH + 1] = {0};
  if (VESK_MakePWD(inv.id.c_str(), password, text) != VESK_DERIVED_TEXT_LENGTH) {
    std::fprintf(stderr, "vesk: the library made no password text\n");
    return kExitFailure;
  }
  std::printf("%s\n", text);
  // The proof is wiped from the stack once printed.
  WipeMemory(text, sizeof text);
  return kExitSuccess;
}

// The signed operations that take the same arguments.
using SignedExport = int32_t(VESK_CALL *)(const char *, const char *, const char *, const char *, char **);

// Serves the exports whose arguments are identifier, password, folder, signing password and
// message. The signing password is settled first, so a usage failure ends the command before any
// request is made.
int RunSigned(Invocation &inv, SignedExport operation) {
  Secret typed;
  const char *signPassword = nullptr;
  if (const int status = SigningPassword(inv, &typed, &signPassword); status != 0) return status;
  char *message = nullptr;
  const int32_t result =
      operation(inv.IdOrNull(), inv.secrets.password.get(), inv.certFolder.c_str(), signPassword, &message);
  return Report(inv.command->name, result, message);
}

// Like RunSigned, with the phone added; a null phone or identifier leaves it to the library's
// dialog.
int RunCreateUser(Invocation &inv) {
  Secret typed;
  const char *signPassword = nullptr;
  if (const int status = SigningPassword(inv, &typed, &signPassword); status != 0) return status;
  char *message = nullptr;
  const int32_t result = VESK_CreateUser(inv.IdOrNull(), inv.secrets.password.get(), inv.PhoneOrNull(),
                                         inv.certFolder.c_str(), signPassword, &message);
  return Report(inv.command->name, result, message);
}

// Passes the new password from the secrets; when it is not given there, the library's dialog is
// left to ask.
int RunModifyUser(Invocation &inv) {
  Secret typed;
  const char *signPassword = nullptr;
  if (const int status = SigningPassword(inv, &typed, &signPassword); status != 0) return status;
  char *message = nullptr;
  const int32_t result =
      VESK_ModifyUser(inv.IdOrNull(), inv.secrets.password.get(), inv.secrets.newPassword.get(),
                      inv.PhoneOrNull(), inv.certFolder.c_str(), signPassword, &message);
  return Report(inv.command->name, result, message);
}

// These three commands take exactly the SignedExport arguments, so they share RunSigned.
int RunDeleteUser(Invocation &inv) { return RunSigned(inv, VESK_DeleteUser); }
int RunUpload(Invocation &inv) { return RunSigned(inv, VESK_UploadSCData); }
int RunDeleteData(Invocation &inv) { return RunSigned(inv, VESK_DeleteSCData); }

// Needs no certificate, so no signing password is settled here.
int RunAuthRequest(Invocation &inv) {
  char *message = nullptr;
  const int32_t result =
      VESK_AuthRequest(inv.IdOrNull(), inv.secrets.password.get(), inv.PhoneOrNull(), &message);
  return Report(inv.command->name, result, message);
}

// The signing password comes only from the secrets here; vesk does not prompt for it, and a
// missing one is left to the library.
int RunDownload(Invocation &inv) {
  char *message = nullptr;
  const char *approval = inv.has(kOptApproval) ? inv.approval.c_str() : nullptr;
  // Without --out, null buffer and length pointers have the library write into the certificate
  // store.
  if (!inv.has(kOptOut)) {
    const int32_t result = VESK_DownloadSCData(inv.IdOrNull(), inv.secrets.password.get(), approval,
                                               inv.secrets.signPassword.get(), nullptr, nullptr, &message);
    return Report(inv.command->name, result, message);
  }
  // Zero-filled buffer of the capacity the library's value can take; its length comes back in
  // `length`.
  std::vector<uint8_t> credential(VESK_CREDENTIAL_CAPACITY, 0);
  int32_t length = 0;
  const int32_t result = VESK_DownloadSCData(inv.IdOrNull(), inv.secrets.password.get(), approval,
                                             inv.secrets.signPassword.get(), credential.data(), &length,
                                             &message);
  int status = Report(inv.command->name, result, message);
  if (status == kExitSuccess) {
    const std::string &path = inv.value(kOptOut);
    std::string error;
    // The returned length is checked against the buffer before any byte is written, so a value of
    // zero or out of range writes nothing.
    if (length <= 0 || length > VESK_CREDENTIAL_CAPACITY) {
      std::fprintf(stderr, "vesk: the library handed out no credential value\n");
      status = kExitFailure;
    } else if (!WritePrivateFile(path, credential.data(), static_cast<size_t>(length), &error)) {
      std::fprintf(stderr, "vesk: cannot write %s: %s\n", path.c_str(), error.c_str());
      status = kExitFailure;
    } else {
      std::printf("credential value (%d bytes) written to %s\n", static_cast<int>(length), path.c_str());
    }
  }
  // Wiped on every path after Report, whether or not the file was written.
  WipeMemory(credential.data(), credential.size());
  return status;
}

int RunDecodeCredential(Invocation &inv) {
  const std::string &in = inv.value(kOptIn);
  const std::string &dir = inv.value(kOptOutDir);
  const int fd = open(in.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    std::fprintf(stderr, "vesk: cannot open %s: %s\n", in.c_str(), strerror(errno));
    return kExitFailure;
  }
  // One byte larger than the capacity, so a file that is too long is noticed. Reading stops when
  // the buffer fills, and length then equals capacity + 1, which fails the check below.
  std::vector<uint8_t> value(VESK_CREDENTIAL_CAPACITY + 1);
  size_t length = 0;
  for (;;) {
    const ssize_t got = read(fd, value.data() + length, value.size() - length);
    if (got < 0 && errno == EINTR) continue;
    // End of file and a read error both end the loop; what was read so far is then judged by the
    // checks below.
    if (got <= 0) break;
    length += static_cast<size_t>(got);
    if (length == value.size()) break;
  }
  close(fd);
  if (length == 0 || length > VESK_CREDENTIAL_CAPACITY) {
    std::fprintf(stderr, "vesk: %s is not a credential value (%s)\n", in.c_str(),
                 length == 0 ? "empty" : "larger than 16000 bytes");
    return kExitFailure;
  }

  // First the sizes (null buffers), then the bytes; the five files in the
  // order of the store's file list.
  uint32_t lengths[kStoreFileCount] = {0};
  // Runs the decode twice. With null buffers the export fills only `lengths`; on the second run
  // each buffer is sized to its entry, and the same `lengths` are passed again.
  auto decode = [&](std::vector<std::vector<uint8_t>> *buffers) {
    auto buffer = [&](size_t i) { return buffers != nullptr ? (*buffers)[i].data() : nullptr; };
    return VESK_GetDataFromCredential(value.data(), static_cast<int32_t>(length), buffer(0), &lengths[0],
                                      buffer(1), &lengths[1], buffer(2), &lengths[2], buffer(3),
                                      &lengths[3], buffer(4), &lengths[4]);
  };
  if (decode(nullptr) != 0) {
    std::fprintf(stderr, "vesk: %s is not a credential value\n", in.c_str());
    return kExitFailure;
  }
  // One buffer per store file, sized from the first run; a zero length marks a file the value does
  // not hold.
  std::vector<std::vector<uint8_t>> files(kStoreFileCount);
  for (size_t i = 0; i < kStoreFileCount; ++i) files[i].resize(lengths[i]);
  if (decode(&files) != 0) {
    std::fprintf(stderr, "vesk: %s is not a credential value\n", in.c_str());
    return kExitFailure;
  }
  // Creates the folder with mode 0700. A folder that already exists is used as it is, and its mode
  // is left unchanged.
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    std::fprintf(stderr, "vesk: cannot make the folder %s: %s\n", dir.c_str(), strerror(errno));
    return kExitFailure;
  }
  int status = kExitSuccess;
  for (size_t i = 0; i < kStoreFileCount; ++i) {
    // Absent files (length 0) are skipped, so only the files the value holds are created.
    if (lengths[i] == 0) continue;
    const std::string path = dir + "/" + kStoreFiles[i];
    std::string error;
    if (!WritePrivateFile(path, files[i].data(), files[i].size(), &error)) {
      std::fprintf(stderr, "vesk: cannot write %s: %s\n", path.c_str(), error.c_str());
      status = kExitFailure;
      // Stops at the first failed write; files already written stay in the folder.
      break;
    }
    std::printf("%s (%u bytes)\n", path.c_str(), static_cast<unsigned>(lengths[i]));
  }
  // Decoded files and the raw value are wiped before returning.
  for (std::vector<uint8_t> &file : files) WipeMemory(file.data(), file.size());
  WipeMemory(value.data(), value.size());
  return status;
}

// Lists whatever ListUserFolders finds under StoreRoot(), printing names and paths in UTF-8
// because store folders are named in code page 949.
int RunCerts(Invocation &) {
  const std::string root = StoreRoot();
  const std::vector<UserFolder> folders = ListUserFolders(root);
  if (folders.empty()) {
    std::printf("no user folders under %s\n", root.c_str());
    return kExitSuccess;
  }
  bool first = true;
  for (const UserFolder &f : folders) {
    if (!first) std::printf("\n");
    first = false;
    std::printf("%s\n", CodePageToUtf8Lossy(f.name).c_str());
    std::printf("  issuer folder  %s\n", CodePageToUtf8Lossy(f.issuer).c_str());
    std::printf("  path           %s\n", CodePageToUtf8Lossy(f.path).c_str());
    if (f.haveCertificateInfo) {
      const CertificateInfo &c = f.certificate;
      // The decimal form is shown only when CertificateInfo has one; negative or
      // longer-than-64-bit serials show hex alone.
      if (!c.serialDecimal.empty())
        std::printf("  serial         0x%s (%s)\n", c.serialHex.c_str(), c.serialDecimal.c_str());
      else
        std::printf("  serial         0x%s\n", c.serialHex.c_str());
      std::printf("  valid          %s to %s\n", c.notBefore.c_str(), c.notAfter.c_str());
    } else {
      // Index 1 of `present` is taken as signCert.der's entry, which tells a missing certificate
      // from one that does not parse.
      std::printf("  certificate    %s\n", f.present[1] ? "signCert.der does not read as a certificate"
                                                         : "no signCert.der");
    }
    std::string present, missing;
    for (size_t i = 0; i < kStoreFileCount; ++i) {
      std::string &list = f.present[i] ? present : missing;
      // Adds a space only between names, so each list is space-separated with no leading blank.
      list += list.empty() ? "" : " ";
      list += kStoreFiles[i];
    }
    std::printf("  files          %s\n", present.empty() ? "(none)" : present.c_str());
    if (!missing.empty()) std::printf("  missing        %s\n", missing.c_str());
  }
  return kExitSuccess;
}

// ---- the command line -----------------------------------------------------------

const Command *FindCommand(const std::string &name) {
  for (const Command &c : kCommands)
    if (name == c.name) return &c;
  return nullptr;
}

const OptionName *FindOption(const std::string &name) {
  for (const OptionName &o : kOptionNames)
    if (name == o.name) return &o;
  return nullptr;
}

// Order of work: parse every argument, handle help, check options against the command, convert
// values, read secrets, set the server, then run. Each step can end the process with a usage
// status before the next one starts.
int Main(int argc, char **argv) {
  Invocation inv;
  bool help = false;
  bool haveServer = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // Accepted anywhere on the line, so "vesk upload --help" and "vesk --help upload" both show
    // upload's help.
    if (arg == "--help" || arg == "-h") {
      help = true;
      continue;
    }
    // Takes "--name=value" or "--name value". A bare "--" is too short for this branch and is
    // refused below as an unknown option.
    if (arg.size() > 2 && arg.compare(0, 2, "--") == 0) {
      std::string name = arg;
      std::string value;
      bool haveValue = false;
      const size_t equals = arg.find('=');
      if (equals != std::string::npos) {
        name = arg.substr(0, equals);
        value = arg.substr(equals + 1);
        haveValue = true;
      }
      const OptionName *option = FindOption(name);
      // --server is not in kOptionNames, so it is the one name let through here unmatched. A form
      // like "--help=x" is an unknown option.
      if (option == nullptr && name != "--server") return Usage("unknown option " + name);
      if (!haveValue) {
        // The next argument is taken as the value even when it starts with "--"; "--id --phone"
        // sets the identifier to "--phone".
        if (i + 1 >= argc) return Usage(name + " needs a value");
        value = argv[++i];
      }
      if (name == "--server") {
        if (haveServer) return Usage("--server is given twice");
        inv.server = value;
        haveServer = true;
        continue;
      }
      if (inv.has(option->option)) return Usage(name + " is given twice");
      inv.given |= option->option;
      inv.value(option->option) = value;
      continue;
    }
    // Single-dash words other than "-" are refused; "-" itself is treated as a word, which as a
    // command name is unknown.
    if (arg.size() > 1 && arg[0] == '-' && arg != "-") return Usage("unknown option " + arg);
    if (inv.command == nullptr) {
      // A first word "help" acts like --help, so "vesk help upload" shows upload's help. When
      // --help came earlier, "help" is looked up as a command and refused.
      if (arg == "help" && !help) {
        help = true;
        continue;
      }
      inv.command = FindCommand(arg);
      if (inv.command == nullptr) return Usage("unknown command \"" + arg + "\"");
      continue;
    }
    return Usage("unexpected argument \"" + arg + "\"");
  }

  // Help returns before any option checks, so options given with it are not validated.
  if (help) {
    if (inv.command != nullptr) {
      PrintCommandHelp(*inv.command);
    } else {
      PrintToolHelp();
    }
    return kExitSuccess;
  }
  if (inv.command == nullptr) return Usage("no command given");
  const Command &command = *inv.command;
  for (const OptionName &o : kOptionNames) {
    if (inv.has(o.option) && (command.allowed & o.option) == 0)
      return Usage(std::string(command.name) + " takes no " + o.name);
    if ((command.required & o.option) != 0 && !inv.has(o.option))
      return Usage(std::string(command.name) + " needs " + o.name);
  }
  // Values are checked before the secrets file is read, so a bad argument fails without opening
  // that file.
  if (const int status = PrepareValues(inv); status != 0) return status;

  if (inv.has(kOptSecrets)) {
    std::string error;
    // A refused or unreadable secrets file is a usage error, status 2.
    if (!ReadSecrets(inv.value(kOptSecrets), &inv.secrets, &error)) return Usage(error);
  }
  // Other commands accept --server but never use it.
  if (command.needsServer) {
    if (!haveServer) {
      const char *fromEnvironment = std::getenv(kServerVariable);
      if (fromEnvironment == nullptr || fromEnvironment[0] == '\0')
        return Usage("no server: give --server HOST:PORT or set VESK_SERVER");
      inv.server = fromEnvironment;
    }
    std::string host;
    int port = 0;
    if (!ParseServer(inv.server, &host, &port))
      return Usage("the server \"" + inv.server + "\" is not HOST:PORT (a port from 1 to 65535)");
    // The length is checked on the host part before the library sees it.
    if (host.size() > kServerAddressLimit)
      return Usage("the server's host is longer than " + std::to_string(kServerAddressLimit) + " bytes");
    // The server is set in the library before the command runs; any nonzero return is treated as a
    // usage error.
    if (VESK_SetVSQInfo(host.c_str(), port) != 0) return Usage("the library refused the server " + inv.server);
  }
  const int status = command.run(inv);
  // Standard output is flushed before the status goes back to main.
  std::fflush(stdout);
  return status;
}

}  // namespace
}  // namespace cli

// All work happens in cli::Main, whose return is the exit status.
int main(int argc, char **argv) { return cli::Main(argc, argv); }
