// End-to-end tests of the shipped library against vesk-server: a server on an
// ephemeral loopback port with a fresh state folder, user folders of the
// certificate store made by tools/mkfixtures, and the library's exports found
// by name in libvesk.so.
#ifndef VESK_TESTS_E2E_SERVICE_FIXTURE_H
#define VESK_TESTS_E2E_SERVICE_FIXTURE_H

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "server_harness.h"
#include "support/shared_library.h"
#include "support/test_files.h"
#include "vesk.h"

// The exports, as a host finds them.
struct VeskApi {
  SharedLibrary library;
  decltype(&VESK_SetVSQInfo) SetVSQInfo = library.function<decltype(&VESK_SetVSQInfo)>("VESK_SetVSQInfo");
  decltype(&VESK_MakeID) MakeID = library.function<decltype(&VESK_MakeID)>("VESK_MakeID");
  decltype(&VESK_MakePWD) MakePWD = library.function<decltype(&VESK_MakePWD)>("VESK_MakePWD");
  decltype(&VESK_CreateUser) CreateUser = library.function<decltype(&VESK_CreateUser)>("VESK_CreateUser");
  decltype(&VESK_ModifyUser) ModifyUser = library.function<decltype(&VESK_ModifyUser)>("VESK_ModifyUser");
  decltype(&VESK_DeleteUser) DeleteUser = library.function<decltype(&VESK_DeleteUser)>("VESK_DeleteUser");
  decltype(&VESK_UploadSCData) UploadSCData = library.function<decltype(&VESK_UploadSCData)>("VESK_UploadSCData");
  decltype(&VESK_AuthRequest) AuthRequest = library.function<decltype(&VESK_AuthRequest)>("VESK_AuthRequest");
  decltype(&VESK_DownloadSCData) DownloadSCData =
      library.function<decltype(&VESK_DownloadSCData)>("VESK_DownloadSCData");
  decltype(&VESK_DeleteSCData) DeleteSCData = library.function<decltype(&VESK_DeleteSCData)>("VESK_DeleteSCData");
  decltype(&VESK_GetDataFromCredential) GetDataFromCredential =
      library.function<decltype(&VESK_GetDataFromCredential)>("VESK_GetDataFromCredential");
};

// A user of the service: account values and a store folder.
struct ServiceUser {
  std::string id;
  std::string password;
  std::string phone;
  std::string folder;        // certificate store folder (signCert.der, signPri.key, ...)
  std::string signPassword;  // of signPri.key
  std::string dnText;        // code page 949, as the library names the store folder
};

// The outcome of one operation: result and message text.
struct Outcome {
  int32_t rc;
  std::string text;
};

class Service : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Restarts the server with extra options (e.g. a fault for every connection).
  void RestartServer(const std::vector<std::string> &extra);
  // Applies a fault to the following connections ("" clears it). Texts in a
  // fault travel to the server as they are: give them in UTF-8.
  void SetFault(const std::string &fault);

  // A fresh account on the shared store folder `name` (made once per build).
  ServiceUser NewUser(const std::string &name, bool withKeyManagement = false);

  Outcome Create(const ServiceUser &u);
  Outcome Upload(const ServiceUser &u);
  Outcome Approve(const ServiceUser &u);
  // Downloads with the newest approval number of the user's phone; with `out`
  // the credential value comes back in `credential`.
  Outcome Download(const ServiceUser &u, bool intoStore, Bytes *credential,
                   const char *signPassword = nullptr);
  Outcome DeleteData(const ServiceUser &u);
  Outcome DeleteAccount(const ServiceUser &u);
  // The newest approval number sent to `phone` (0 when none).
  int LastApprovalNumber(const std::string &phone);

  VeskApi api_;
  std::unique_ptr<vtest::TempDir> dir_;
  std::unique_ptr<vtest::ServerProcess> server_;
  std::unique_ptr<ScopedHome> home_;
  int next_user_ = 0;
};

// The UTF-8 bytes of a u8"" literal (plain literals of the tests are code page 949).
std::string Utf8Text(const char8_t *text);

#endif  // VESK_TESTS_E2E_SERVICE_FIXTURE_H
