/*
 * Converts between UTF-8 and code page 949 with iconv. Convert pushes one descriptor through a
 * 512-byte buffer and appends each chunk to a std::string. Strict callers fail on the first bad
 * byte; the lossy one writes U+FFFD and carries on. Utf8ToCodePageInto instead converts into a
 * caller's fixed buffer in a single call and zeroes the buffer when the text does not fit or
 * convert. IsUtf8 checks validity by converting to UTF-16LE and discarding the result.
 */
#include "cli_text.h"

#include <iconv.h>

#include <string.h>

#include <cerrno>

namespace cli {

namespace {

constexpr char kCodePage[] = "CP949";
constexpr char kUtf8[] = "UTF-8";
constexpr char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD

// One conversion descriptor for one call.
class Converter {
 public:
  // iconv_open reports failure as (iconv_t)-1, so ok() must be checked before get() is used. The
  // destructor closes only a descriptor that opened.
  Converter(const char *to, const char *from) : cd_(iconv_open(to, from)) {}
  ~Converter() {
    if (ok()) iconv_close(cd_);
  }
  Converter(const Converter &) = delete;
  Converter &operator=(const Converter &) = delete;
  bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
  iconv_t get() const { return cd_; }

 private:
  iconv_t cd_;
};

// Converts `in` into `out`. With `lossy`, an invalid or unconvertible byte
// becomes U+FFFD and the conversion goes on after it.
bool Convert(const char *to, const char *from, std::string_view in, std::string *out, bool lossy) {
  Converter cd(to, from);
  if (!cd.ok()) return false;
  out->clear();
  // iconv takes a non-const char **, but it only reads the source.
  char *src = const_cast<char *>(in.data());
  size_t srcLeft = in.size();
  char buffer[512];
  while (srcLeft > 0) {
    char *dst = buffer;
    size_t dstLeft = sizeof buffer;
    // E2BIG means the buffer filled, so the loop appends it and calls again from the same source
    // position.
    const size_t done = iconv(cd.get(), &src, &srcLeft, &dst, &dstLeft);
    // Appended before the error is examined, so text converted before a bad byte is kept.
    out->append(buffer, sizeof buffer - dstLeft);
    if (done != static_cast<size_t>(-1)) continue;
    if (errno == E2BIG) continue;
    if (!lossy) return false;
    // EILSEQ or EINVAL (a cut sequence at the end): skip one byte.
    out->append(kReplacement);
    // Skips one byte per failure, so a cut three-byte sequence becomes one replacement character
    // for each of its bytes.
    ++src;
    --srcLeft;
    // Resets the descriptor's shift state so the next call starts clean after the skipped byte.
    iconv(cd.get(), nullptr, nullptr, nullptr, nullptr);
  }
  return true;
}

}  // namespace

bool Utf8ToCodePage(std::string_view utf8, std::string *out) {
  return Convert(kCodePage, kUtf8, utf8, out, false);
}

bool CodePageToUtf8(std::string_view codePage, std::string *out) {
  return Convert(kUtf8, kCodePage, codePage, out, false);
}

std::string CodePageToUtf8Lossy(std::string_view codePage) {
  std::string out;
  // If no descriptor opens, the raw bytes are returned unchanged so there is still something to
  // show.
  if (!Convert(kUtf8, kCodePage, codePage, &out, true)) out.assign(codePage);
  return out;
}

bool IsUtf8(std::string_view text) {
  std::string ignored;
  // UTF-16LE holds every valid UTF-8 character, so the only failures left are invalid input or a
  // descriptor that will not open.
  return Convert("UTF-16LE", kUtf8, text, &ignored, false);
}

// One iconv call with no retry: a full buffer (E2BIG) or any input left over is a failure, never a
// partial result. With capacity 256, at most 255 bytes are written: 127 Hangul syllables return
// 254, and 128 fail.
long Utf8ToCodePageInto(const char *utf8, size_t length, char *out, size_t capacity) {
  if (capacity == 0) return -1;
  Converter cd(kCodePage, kUtf8);
  if (!cd.ok()) return -1;
  char *src = const_cast<char *>(utf8);
  size_t srcLeft = length;
  char *dst = out;
  size_t dstLeft = capacity - 1;  // room for the terminator
  // A failed call may already have written part of the text, so the whole buffer is zeroed.
  if (iconv(cd.get(), &src, &srcLeft, &dst, &dstLeft) == static_cast<size_t>(-1) || srcLeft != 0) {
    explicit_bzero(out, capacity);
    return -1;
  }
  *dst = '\0';
  return static_cast<long>(dst - out);
}

}  // namespace cli
