// The certificate reader of the vesk command (serial number and validity for
// `vesk certs`) on arbitrary bytes of a signCert.der, in a buffer of exact size.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "cli_certinfo.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::unique_ptr<uint8_t[]> copy(new uint8_t[size ? size : 1]);
  if (size > 0) std::memcpy(copy.get(), data, size);
  cli::CertificateInfo info;
  if (cli::ReadCertificateInfo(copy.get(), size, &info)) {
    // What is shown is well formed: hex pairs, and dates of a fixed shape.
    if (info.serialHex.empty() || info.serialHex.size() % 2 != 0) __builtin_trap();
    if (info.notBefore.size() != 23 || info.notAfter.size() != 23) __builtin_trap();
  }
  return 0;
}
