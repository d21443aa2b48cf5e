// Text conversion of the command-line host: the terminal speaks UTF-8, the
// library code page 949. The conversion is the C library's (iconv), not the
// library's own: vesk is a host like any other.
#ifndef VESK_CLI_TEXT_H
#define VESK_CLI_TEXT_H

#include <cstddef>
#include <string>
#include <string_view>

namespace cli {

// Strict conversions: false when the input is not valid in its encoding or
// holds a character the other one lacks (`out` is then unspecified).
bool Utf8ToCodePage(std::string_view utf8, std::string *out);
bool CodePageToUtf8(std::string_view codePage, std::string *out);

// For display: bytes that do not convert become U+FFFD.
std::string CodePageToUtf8Lossy(std::string_view codePage);

// Whether `text` is valid UTF-8.
bool IsUtf8(std::string_view text);

// Converts UTF-8 into a caller's fixed buffer (for secrets: nothing is left
// in memory the caller does not own). Writes a terminator; returns the length
// without it, or -1 when the text does not convert or does not fit `capacity`.
long Utf8ToCodePageInto(const char *utf8, size_t length, char *out, size_t capacity);

}  // namespace cli

#endif  // VESK_CLI_TEXT_H
