// The certificate store as `vesk certs` lists it: the user folders under
// ROOT/<issuer>/user/ (any letter case of "user"), where ROOT is $HOME/NPKI
// as the library uses it on this system.
#ifndef VESK_CLI_STORE_H
#define VESK_CLI_STORE_H

#include <string>
#include <vector>

#include "cli_certinfo.h"

namespace cli {

// The files a user folder may hold, in the order they are shown.
constexpr const char *kStoreFiles[] = {"signPri.key", "signCert.der", "kmPri.key", "kmCert.der", "caPubs"};
constexpr size_t kStoreFileCount = sizeof kStoreFiles / sizeof kStoreFiles[0];

struct UserFolder {
  std::string issuer;  // issuer folder name, as on disk
  std::string path;    // the user folder's path, as on disk
  std::string name;    // the user folder's name: the DN text, in code page 949 as the library wrote it
  bool present[kStoreFileCount] = {};
  bool haveCertificateInfo = false;
  CertificateInfo certificate;  // from signCert.der, when it reads
};

// The store root: $HOME/NPKI (the password database's home when HOME is unset).
std::string StoreRoot();

// Every user folder under `root`, sorted by issuer and name. Folders that
// cannot be read are skipped.
std::vector<UserFolder> ListUserFolders(const std::string &root);

}  // namespace cli

#endif  // VESK_CLI_STORE_H
