#include "cli_certinfo.h"

#include <cstdio>

namespace cli {

namespace {

constexpr uint8_t kTagInteger = 0x02;
constexpr uint8_t kTagSequence = 0x30;
constexpr uint8_t kTagVersion = 0xA0;  // [0] constructed
constexpr uint8_t kTagUtcTime = 0x17;
constexpr uint8_t kTagGeneralizedTime = 0x18;
constexpr size_t kMaxLengthOctets = 4;

// A position and an end within the certificate.
struct Cursor {
  const uint8_t *at;
  const uint8_t *end;
  size_t left() const { return static_cast<size_t>(end - at); }
};

// Reads one element with a one-octet tag: its tag, and a cursor over its
// content. The cursor moves past the element only on success.
bool ReadElement(Cursor *c, uint8_t *tag, Cursor *content) {
  if (c->left() < 2) return false;
  const uint8_t *p = c->at;
  const uint8_t t = *p++;
  if ((t & 0x1F) == 0x1F) return false;  // multi-octet tags do not occur here
  size_t length = *p++;
  if (length >= 0x80) {
    const size_t octets = length & 0x7F;
    if (octets == 0 || octets > kMaxLengthOctets) return false;  // indefinite or absurd
    if (static_cast<size_t>(c->end - p) < octets) return false;
    length = 0;
    for (size_t i = 0; i < octets; ++i) length = (length << 8) | *p++;
  }
  if (static_cast<size_t>(c->end - p) < length) return false;
  *tag = t;
  content->at = p;
  content->end = p + length;
  c->at = p + length;
  return true;
}

bool Expect(Cursor *c, uint8_t tag, Cursor *content) {
  uint8_t got = 0;
  Cursor saved = *c;
  if (!ReadElement(c, &got, content) || got != tag) {
    *c = saved;
    return false;
  }
  return true;
}

bool Digits(const uint8_t *p, size_t count, int *value) {
  int v = 0;
  for (size_t i = 0; i < count; ++i) {
    if (p[i] < '0' || p[i] > '9') return false;
    v = v * 10 + (p[i] - '0');
  }
  *value = v;
  return true;
}

// UTCTime YYMMDDHHMMSSZ (years 50 to 99 are 19xx) or GeneralizedTime
// YYYYMMDDHHMMSSZ.
bool ReadTime(Cursor *c, std::string *out) {
  uint8_t tag = 0;
  Cursor t;
  if (!ReadElement(c, &tag, &t)) return false;
  size_t yearDigits = 0;
  if (tag == kTagUtcTime) yearDigits = 2;
  if (tag == kTagGeneralizedTime) yearDigits = 4;
  if (yearDigits == 0 || t.left() != yearDigits + 11 || t.end[-1] != 'Z') return false;
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  const uint8_t *p = t.at;
  if (!Digits(p, yearDigits, &year)) return false;
  p += yearDigits;
  if (!Digits(p, 2, &month) || !Digits(p + 2, 2, &day) || !Digits(p + 4, 2, &hour) ||
      !Digits(p + 6, 2, &minute) || !Digits(p + 8, 2, &second))
    return false;
  if (yearDigits == 2) year += year >= 50 ? 1900 : 2000;
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60)
    return false;
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d UTC", year, month, day, hour, minute,
                second);
  *out = text;
  return true;
}

}  // namespace

bool ReadCertificateInfo(const uint8_t *der, size_t length, CertificateInfo *out) {
  if (der == nullptr) return false;
  Cursor whole = {der, der + length};
  Cursor certificate, tbs, ignored, serial, validity;
  if (!Expect(&whole, kTagSequence, &certificate) || !Expect(&certificate, kTagSequence, &tbs)) return false;
  (void)Expect(&tbs, kTagVersion, &ignored);
  if (!Expect(&tbs, kTagInteger, &serial) || serial.left() == 0) return false;
  if (!Expect(&tbs, kTagSequence, &ignored) || !Expect(&tbs, kTagSequence, &ignored)) return false;
  if (!Expect(&tbs, kTagSequence, &validity)) return false;
  if (!ReadTime(&validity, &out->notBefore) || !ReadTime(&validity, &out->notAfter)) return false;

  const bool negative = (serial.at[0] & 0x80) != 0;
  while (serial.left() > 1 && serial.at[0] == 0) ++serial.at;
  static const char kHex[] = "0123456789ABCDEF";
  out->serialHex.clear();
  uint64_t value = 0;
  for (const uint8_t *p = serial.at; p < serial.end; ++p) {
    out->serialHex.push_back(kHex[*p >> 4]);
    out->serialHex.push_back(kHex[*p & 0x0F]);
    value = (value << 8) | *p;
  }
  out->serialDecimal = negative || serial.left() > 8 ? "" : std::to_string(value);
  return true;
}

}  // namespace cli
