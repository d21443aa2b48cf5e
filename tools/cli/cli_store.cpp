/*
 * Lists the user folders of a certificate store laid out as root/issuer/level/user, where level is
 * a folder named "user" in any letter case. ListUserFolders walks the three levels with Folders,
 * which returns sorted subfolders and nothing for a folder it cannot read. For each user folder it
 * records which kStoreFiles exist as regular files and, when signCert.der is present, reads its
 * certificate info. StoreRoot picks the store's location from HOME or, failing that, the password
 * database.
 */
#include "cli_store.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace cli {

namespace {

namespace fs = std::filesystem;

// A certificate file is far below this; anything longer is not one.
constexpr std::streamsize kCertificateReadLimit = 65536;

// An ASCII-only comparison without a locale: "User" and "USER" match, and "users" fails on its
// length. Only A to Z are folded.
bool IsUserLevel(const std::string &name) {
  static const char kUser[] = "user";
  if (name.size() != sizeof kUser - 1) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kUser[i]) return false;
  }
  return true;
}

// Errors end the walk quietly: a parent that cannot be opened gives an empty list, and an entry
// whose type cannot be read is skipped. Sorting by full path orders siblings by name, which gives
// the listing its issuer-then-name order.
std::vector<fs::path> Folders(const fs::path &parent) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (fs::directory_iterator it(parent, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code typeError;
    if (it->is_directory(typeError)) out.push_back(it->path());
  }
  std::sort(out.begin(), out.end());
  return out;
}

// stat follows symbolic links, so a link to a regular file counts as present, while a broken link
// or a folder does not.
bool IsRegularFile(const fs::path &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// A file that will not open, is too long or does not parse leaves haveCertificateInfo false, and
// the folder is still listed.
void ReadCertificate(const fs::path &path, UserFolder *folder) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return;
  std::vector<uint8_t> bytes;
  char buffer[4096];
  // The loop can overshoot the limit by up to one 4096-byte chunk; the check after it catches that
  // case.
  while (in && static_cast<std::streamsize>(bytes.size()) <= kCertificateReadLimit) {
    in.read(buffer, sizeof buffer);
    bytes.insert(bytes.end(), buffer, buffer + in.gcount());
  }
  if (static_cast<std::streamsize>(bytes.size()) > kCertificateReadLimit) return;
  folder->haveCertificateInfo = ReadCertificateInfo(bytes.data(), bytes.size(), &folder->certificate);
}

}  // namespace

// An empty HOME counts as unset. If neither source gives a folder, the result is /NPKI at the
// filesystem root.
std::string StoreRoot() {
  const char *home = std::getenv("HOME");
  if (home == nullptr || home[0] == '\0') {
    const passwd *entry = getpwuid(getuid());
    home = entry != nullptr ? entry->pw_dir : nullptr;
  }
  return std::string(home != nullptr ? home : "") + "/NPKI";
}

std::vector<UserFolder> ListUserFolders(const std::string &root) {
  std::vector<UserFolder> out;
  for (const fs::path &issuer : Folders(root)) {
    for (const fs::path &level : Folders(issuer)) {
      if (!IsUserLevel(level.filename().string())) continue;
      for (const fs::path &user : Folders(level)) {
        UserFolder folder;
        folder.issuer = issuer.filename().string();
        folder.path = user.string();
        folder.name = user.filename().string();
        // present[i] follows kStoreFiles order, so index 1 is signCert.der, the only file parsed.
        for (size_t i = 0; i < kStoreFileCount; ++i) folder.present[i] = IsRegularFile(user / kStoreFiles[i]);
        if (folder.present[1]) ReadCertificate(user / kStoreFiles[1], &folder);
        out.push_back(std::move(folder));
      }
    }
  }
  return out;
}

}  // namespace cli
