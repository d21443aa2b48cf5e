/*
 * Keeps secrets off the command line. ReadSecrets takes a path or standard input and runs three
 * steps in order: CheckPrivate refuses a regular file that group or others may touch or that
 * another user owns, ReadAll pulls at most kSecretsFileLimit bytes into a stack buffer, and
 * ParseSecrets fills the slots of a Secrets, each converted by Secret::SetFromUtf8. PromptSecret
 * instead reads one line from /dev/tty with echo off. File-scope globals hold the terminal's saved
 * settings so a signal handler can restore them before the process dies. Temporary buffers are
 * wiped before they go, and a failed read wipes all three secrets.
 */
#include "cli_secrets.h"

#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>

#include "cli_text.h"

namespace cli {

// explicit_bzero is used instead of memset because a plain store to memory that is never read
// again may be dropped by the compiler; a null pointer or zero length does nothing.
void WipeMemory(void *data, size_t length) {
  if (data != nullptr && length > 0) explicit_bzero(data, length);  // an empty vector has no data
}

// Wiping first means a failed conversion leaves the secret not given instead of keeping an earlier
// value. The converter keeps one byte of data_ for the terminator, so a value holds at most
// kSecretCapacity - 1 = 255 code page bytes.
bool Secret::SetFromUtf8(const char *utf8, size_t length) {
  Wipe();
  if (Utf8ToCodePageInto(utf8, length, data_, sizeof data_) < 0) return false;
  given_ = true;
  return true;
}

void Secret::Wipe() {
  // The whole buffer is cleared, not just the used prefix, so no byte of an earlier, longer value
  // survives.
  WipeMemory(data_, sizeof data_);
  given_ = false;
}

namespace {

// Reads the whole of `fd` into buffer[0..capacity); false when there is more.
bool ReadAll(int fd, char *buffer, size_t capacity, size_t *length, std::string *error) {
  *length = 0;
  // Reads until end of file. Once the buffer is full, one extra byte is read to tell an input that
  // fills it exactly (read gives 0, success) from a larger one. With capacity 8192, an 8192-byte
  // file passes and an 8193-byte file fails. EINTR is retried. The error text never includes the
  // bytes read.
  for (;;) {
    if (*length == capacity) {
      char extra;
      const ssize_t got = read(fd, &extra, 1);
      if (got == 0) return true;
      if (got < 0 && errno == EINTR) continue;
      // The probe byte may be part of a secret, so it is cleared before returning.
      WipeMemory(&extra, 1);
      *error = got < 0 ? std::string("cannot read it: ") + strerror(errno)
                       : "it is larger than " + std::to_string(capacity) + " bytes";
      return false;
    }
    // Asks only for the room left, so a short read from a pipe just goes round the loop again.
    const ssize_t got = read(fd, buffer + *length, capacity - *length);
    if (got == 0) return true;
    if (got < 0) {
      if (errno == EINTR) continue;
      *error = std::string("cannot read it: ") + strerror(errno);
      return false;
    }
    *length += static_cast<size_t>(got);
  }
}

// Only its owner may read or write a file of secrets.
bool CheckPrivate(int fd, const std::string &name, std::string *error) {
  // fstat on the open descriptor examines the file actually being read, including a file
  // redirected onto standard input, rather than looking a path up a second time.
  struct stat st;
  if (fstat(fd, &st) != 0) {
    *error = std::string("cannot examine it: ") + strerror(errno);
    return false;
  }
  // A directory can be opened read-only, so it needs its own refusal before any read.
  if (S_ISDIR(st.st_mode)) {
    *error = "it is a folder";
    return false;
  }
  if (!S_ISREG(st.st_mode)) return true;  // a pipe or a terminal holds nothing for others
  // Any read or write bit for group or others fails, while the owner's bits are free: 0600 and
  // 0400 pass, and 0640 or 0602 fail. For 0644, masking with 040|020|004|002 leaves 044, which is
  // nonzero.
  if ((st.st_mode & (S_IRGRP | S_IWGRP | S_IROTH | S_IWOTH)) != 0) {
    char mode[8];
    // %04o keeps the leading zero, so the mode prints as 0644, and masking with 07777 drops the
    // file-type bits.
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    *error = std::string("its group or others may read or write it (mode ") + mode +
             "); make it private first: chmod 600 " + name;
    return false;
  }
  // Compared with the effective user. This comes after the mode check, so a group-readable file of
  // another user is reported by its mode.
  if (st.st_uid != geteuid()) {
    *error = "it belongs to another user";
    return false;
  }
  return true;
}

// Only space and tab count as blanks; a carriage return is handled once per line in ParseSecrets.
bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Walks the text by index. Keys are copied into a std::string, but a value goes straight from the
// text into its Secret. Skipped lines still count toward lineNumber, so messages point at the real
// line. The first error stops the parse with earlier slots still set; ReadSecrets wipes them.
bool ParseSecrets(const char *text, size_t length, Secrets *out, std::string *error) {
  size_t lineNumber = 0;
  size_t at = 0;
  while (at < length) {
    ++lineNumber;
    size_t end = at;
    while (end < length && text[end] != '\n') ++end;
    // next steps past the newline, while a last line without one ends at length, so the loop
    // always moves forward.
    const size_t next = end < length ? end + 1 : end;
    // Only one carriage return, directly before the newline or the end, is dropped.
    if (end > at && text[end - 1] == '\r') --end;
    // Leading blanks are skipped, so indented keys and comments are accepted.
    size_t start = at;
    while (start < end && IsBlank(text[start])) ++start;
    const std::string where = "line " + std::to_string(lineNumber) + ": ";
    // A line that is empty after blanks, or whose first nonblank character is #, is skipped; a #
    // later in a line is part of the value.
    if (start == end || text[start] == '#') {
      at = next;
      continue;
    }
    // The first = splits the line, so a value may itself contain =: password=a=b gives the value
    // a=b.
    size_t equals = start;
    while (equals < end && text[equals] != '=') ++equals;
    if (equals == end) {
      *error = where + "expected key=value";
      return false;
    }
    // Blanks before = are trimmed from the key, but those after it stay in the value: "password =
    // x" gives " x".
    size_t keyEnd = equals;
    while (keyEnd > start && IsBlank(text[keyEnd - 1])) --keyEnd;
    const std::string key(text + start, keyEnd - start);
    // Keys match exactly and with case; each names one field of out.
    Secret *target = nullptr;
    if (key == "password") target = &out->password;
    if (key == "new-password") target = &out->newPassword;
    if (key == "sign-password") target = &out->signPassword;
    if (target == nullptr) {
      *error = where + "unknown key \"" + key + "\" (known: password, new-password, sign-password)";
      return false;
    }
    // A repeated key is refused instead of letting the last one win; a slot already given when the
    // call began counts as given too.
    if (target->given()) {
      *error = where + key + " is given twice";
      return false;
    }
    // The value runs from just after = up to end, which already excludes the newline and a
    // trailing carriage return. An empty value converts to an empty string and counts as given.
    // The error message names the key, never the value.
    if (!target->SetFromUtf8(text + equals + 1, end - equals - 1)) {
      *error = where + "the value of " + key + " is not UTF-8 text that code page 949 holds, or longer than " +
               std::to_string(kSecretCapacity - 1) + " bytes";
      return false;
    }
    at = next;
  }
  return true;
}

}  // namespace

// The && chain runs check, read and parse in order and stops at the first failure, so a file that
// fails the check is never read and an oversized one never parsed.
bool ReadSecrets(const std::string &path, Secrets *out, std::string *error) {
  const bool standardInput = path == "-";
  const std::string name = standardInput ? "standard input" : path;
  // O_NOCTTY stops a terminal device from becoming the controlling terminal when opened, and
  // O_CLOEXEC keeps the descriptor out of child processes.
  const int fd = standardInput ? STDIN_FILENO : open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    *error = "cannot open the secrets file " + path + ": " + strerror(errno);
    return false;
  }
  std::string why;
  // The whole file sits in this 8192-byte stack buffer, which is wiped after the parse whether or
  // not it succeeded.
  char buffer[kSecretsFileLimit];
  size_t length = 0;
  bool ok = CheckPrivate(fd, name, &why) && ReadAll(fd, buffer, sizeof buffer, &length, &why) &&
            ParseSecrets(buffer, length, out, &why);
  WipeMemory(buffer, sizeof buffer);
  // Standard input belongs to the process and stays open.
  if (!standardInput) close(fd);
  // On failure every slot is wiped, so the caller never gets a partial set; why is prefixed with
  // the source's name.
  if (!ok) {
    out->password.Wipe();
    out->newPassword.Wipe();
    out->signPassword.Wipe();
    *error = "refusing the secrets in " + name + ": " + why;
  }
  return ok;
}

// ---- the terminal prompt -------------------------------------------------------

namespace {

// Signals whose default action ends the process; while a prompt runs, each one first restores the
// terminal.
constexpr int kGuardedSignals[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP};
constexpr size_t kGuardedCount = sizeof kGuardedSignals / sizeof kGuardedSignals[0];

// Descriptor of the terminal being prompted on, or -1 when no prompt is active. It is volatile
// sig_atomic_t so the handler reads a whole, current value.
volatile sig_atomic_t g_promptFd = -1;
// Written before g_promptFd is set, so the handler never sees a descriptor without settings to
// restore.
termios g_promptSaved;
// Actions displaced by GuardSignals, indexed like kGuardedSignals, and put back by UnguardSignals.
struct sigaction g_previous[kGuardedCount];
struct sigaction g_previousStop;

// Echo back on, then the signal's default course.
void RestoreAndDie(int signalNumber) {
  // Puts echo back only while a prompt is active. It then resets the signal to its default and
  // raises it again, so the process ends with that signal's usual status; a shell sees, for
  // example, death by SIGINT rather than a plain exit.
  if (g_promptFd >= 0) tcsetattr(g_promptFd, TCSAFLUSH, &g_promptSaved);
  signal(signalNumber, SIG_DFL);
  raise(signalNumber);
}

void GuardSignals() {
  // sa_flags stay zero from memset. The handler never returns, because it re-raises with the
  // default action.
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_handler = RestoreAndDie;
  sigemptyset(&action.sa_mask);
  for (size_t i = 0; i < kGuardedCount; ++i) sigaction(kGuardedSignals[i], &action, &g_previous[i]);
  // Stopping with echo off would leave the shell without echo.
  struct sigaction ignore;
  memset(&ignore, 0, sizeof ignore);
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  // The previous SIGTSTP action is kept so UnguardSignals can put it back.
  sigaction(SIGTSTP, &ignore, &g_previousStop);
}

// Valid only after GuardSignals, whose saved actions it reinstates.
void UnguardSignals() {
  for (size_t i = 0; i < kGuardedCount; ++i) sigaction(kGuardedSignals[i], &g_previous[i], nullptr);
  sigaction(SIGTSTP, &g_previousStop, nullptr);
}

// Loops over partial writes and retries EINTR; an error or a zero-byte write stops it without any
// report.
void WriteAll(int fd, const char *text, size_t length) {
  while (length > 0) {
    const ssize_t put = write(fd, text, length);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return;
    text += put;
    length -= static_cast<size_t>(put);
  }
}

}  // namespace

PromptResult PromptSecret(const char *prompt, Secret *out) {
  // Wiped first, so every result other than kRead leaves out not given.
  out->Wipe();
  // Opens the controlling terminal itself rather than using standard input, so prompting works
  // when input and output are redirected. A process without a controlling terminal, such as a
  // child of the test runner after setsid, fails here and gets kNoTerminal.
  const int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return PromptResult::kNoTerminal;
  termios saved;
  if (tcgetattr(fd, &saved) != 0) {
    close(fd);
    return PromptResult::kNoTerminal;
  }
  // The globals are published before the signals are guarded and before echo goes off, so a signal
  // at any later point finds settings to restore.
  g_promptSaved = saved;
  g_promptFd = fd;
  GuardSignals();
  termios quiet = saved;
  // Clearing ECHO hides the typed characters. ICANON keeps line editing and makes reads deliver
  // whole lines, and ECHONL still echoes the newline so the cursor moves on after Enter.
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  quiet.c_lflag |= ICANON | ECHONL;
  // TCSAFLUSH discards anything typed before the prompt appeared, so type-ahead is not taken as
  // the secret.
  tcsetattr(fd, TCSAFLUSH, &quiet);
  WriteAll(fd, prompt, strlen(prompt));

  // Twice the capacity, 512 bytes. 127 Hangul syllables are 254 code page bytes but 381 UTF-8
  // bytes, which still fit.
  char line[kSecretCapacity * 2];
  size_t length = 0;
  bool overlong = false;
  // Stays true unless a newline arrives. End of input (read returns 0, as after Ctrl-D on an empty
  // line) and read errors both mean no line.
  bool ended = true;
  for (;;) {
    char byte;
    // One byte per read, so nothing after the newline is taken from the terminal.
    const ssize_t got = read(fd, &byte, 1);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    if (byte == '\n') {
      ended = false;
      break;
    }
    // Bytes past the buffer are dropped but still read up to the newline, so the rest of an
    // overlong line is not left for the next read; overlong then gives kInvalid.
    if (length < sizeof line) {
      line[length++] = byte;
    } else {
      overlong = true;
    }
    WipeMemory(&byte, 1);
  }
  // Restored on every way out of the loop. g_promptFd is cleared before the handlers are
  // reinstated, so a signal in between does not restore a second time.
  tcsetattr(fd, TCSAFLUSH, &saved);
  g_promptFd = -1;
  UnguardSignals();
  close(fd);

  PromptResult result = PromptResult::kRead;
  // Drops a carriage return from a terminal that sends CR before LF.
  if (length > 0 && line[length - 1] == '\r') --length;
  // End of input overrides anything typed: a partial line followed by end of input is kEnded, not
  // a secret.
  if (ended) {
    result = PromptResult::kEnded;
  } else if (overlong || !out->SetFromUtf8(line, length)) {
    result = PromptResult::kInvalid;
  }
  WipeMemory(line, sizeof line);
  return result;
}

}  // namespace cli
