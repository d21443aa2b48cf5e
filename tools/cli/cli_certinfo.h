// What `vesk certs` shows of a signing certificate: its serial number and
// validity, read by a small DER walk over the certificate's leading fields.
#ifndef VESK_CLI_CERTINFO_H
#define VESK_CLI_CERTINFO_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace cli {

struct CertificateInfo {
  std::string serialHex;      // upper-case hex of the INTEGER's octets, leading zero octets dropped
  std::string serialDecimal;  // empty when the serial is negative or longer than 64 bits
  std::string notBefore;      // "YYYY-MM-DD HH:MM:SS UTC"
  std::string notAfter;
};

// Reads serial number and validity from a DER certificate. Returns false,
// with `out` unspecified, for anything that is not the start of one: a
// SEQUENCE holding a SEQUENCE (to be signed) with an optional [0] version, an
// INTEGER serial, the signature algorithm and issuer SEQUENCEs, and a
// validity SEQUENCE of two times (UTCTime or GeneralizedTime, in UTC).
// Never reads outside der[0..length).
bool ReadCertificateInfo(const uint8_t *der, size_t length, CertificateInfo *out);

}  // namespace cli

#endif  // VESK_CLI_CERTINFO_H
