// Secrets of the command-line host: the service password, the new password
// and the signing password. They never come from the command line (every user
// of the machine sees it): they come from a file only its owner can read, from
// standard input, or are typed on the terminal with echo off. Each lives in a
// fixed buffer, in code page 949, and is wiped when it goes.
#ifndef VESK_CLI_SECRETS_H
#define VESK_CLI_SECRETS_H

#include <cstddef>
#include <string>

namespace cli {

// Code page bytes of one secret and its terminator.
constexpr size_t kSecretCapacity = 256;
// Largest secrets file read.
constexpr size_t kSecretsFileLimit = 8192;

// Overwrites memory in a way the compiler keeps.
void WipeMemory(void *data, size_t length);

class Secret {
 public:
  Secret() = default;
  ~Secret() { Wipe(); }
  Secret(const Secret &) = delete;
  Secret &operator=(const Secret &) = delete;

  bool given() const { return given_; }
  // The text for the library, or null when not given.
  const char *get() const { return given_ ? data_ : nullptr; }
  // Takes UTF-8 text, converted to code page 949. False (and not given) when
  // it does not convert or does not fit.
  bool SetFromUtf8(const char *utf8, size_t length);
  void Wipe();

 private:
  char data_[kSecretCapacity] = {};
  bool given_ = false;
};

struct Secrets {
  Secret password;      // password=
  Secret newPassword;   // new-password=
  Secret signPassword;  // sign-password=
};

// Reads the secrets from `path` ("-": standard input): lines "key=value" with
// the keys password, new-password and sign-password; blank lines and lines
// starting with "#" are skipped; the value is everything after the first "="
// (a trailing carriage return dropped), in UTF-8. A file (also a file on
// standard input) that its group or others may read or write, or that belongs
// to another user, is refused. On failure `error` explains, without any value.
bool ReadSecrets(const std::string &path, Secrets *out, std::string *error);

enum class PromptResult {
  kRead,        // `out` holds the typed text
  kNoTerminal,  // no terminal to ask on
  kEnded,       // the input ended before a line
  kInvalid,     // the typed text does not convert or is too long
};

// Asks on the terminal (/dev/tty) with echo off; `prompt` is UTF-8. The
// terminal's settings are put back also when a signal ends the process.
PromptResult PromptSecret(const char *prompt, Secret *out);

}  // namespace cli

#endif  // VESK_CLI_SECRETS_H
