// The protected requests, read back with the tests' own DER reader: the
// session key is recovered with the private key of the certificate it was
// enciphered for, the body deciphered and every field checked.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "crypto/vk_rsa.h"
#include "crypto/vk_seed.h"
#include "crypto/vk_sha1.h"
#include "messages/vk_vsqsetmsg.h"
#include "support/bytes.h"
#include "support/request_reader.h"
#include "support/vk_log.h"
#include "vesk.h"

namespace {

using namespace testbytes;

Bytes Sha1(const Bytes &data) {
  Bytes out(20);
  Sha1Digest(out.data(), data.data(), static_cast<uint32_t>(data.size()));
  return out;
}

// The password proof as the host computes it with VESK_MakePWD (Base64 decoded).
Bytes ProofOf(const std::string &id, const std::string &password) {
  char text[29];
  EXPECT_EQ(VESK_MakePWD(id.c_str(), password.c_str(), text), 28);
  static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  Bytes out;
  uint32_t acc = 0;
  int bits = 0;
  for (int i = 0; i < 27; ++i) {
    acc = (acc << 6) | static_cast<uint32_t>(alphabet.find(text[i]));
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<uint8_t>(acc >> bits));
    }
  }
  return out;
}

class Requests : public ::testing::Test {
 protected:
  void SetUp() override {
    certificate_ = ReadFixture("interop/signCert.der");
    privateKey_ = ReadFixture("interop/signPri.rsa.der");
    ASSERT_FALSE(certificate_.empty());
    ASSERT_FALSE(privateKey_.empty());
    context_ = std::make_unique<RequestContext>();
    std::memset(context_.get(), 0, sizeof *context_);
    RequestContext &c = *context_;
    std::strcpy(c.userId, "hong-gildong");
    std::strcpy(c.password, "service-password");
    std::strcpy(c.phone, "01012345678901234567");
    c.version = 1;
    for (size_t i = 0; i < kNonceSize; ++i) c.nonce[i] = static_cast<uint8_t>(0xA0 + i);
    // The server certificate: its content octets, as the server message parser stores them.
    const std::vector<DerNode> outer = DerChildren(certificate_);
    c.serverCertificates[0].length = static_cast<uint32_t>(outer[0].content.size());
    std::memcpy(c.serverCertificates[0].data, outer[0].content.data(), outer[0].content.size());
    c.certificates[0].length = static_cast<uint32_t>(certificate_.size());
    std::memcpy(c.certificates[0].data, certificate_.data(), certificate_.size());
    c.signingKeyLength = static_cast<uint32_t>(privateKey_.size());
    std::memcpy(c.signingKey, privateKey_.data(), privateKey_.size());
  }

  Bytes Build(int (*builder)(RequestContext *, uint8_t *, uint32_t)) {
    Bytes out(kMaxRequestSize);
    const int n = builder(context_.get(), out.data(), static_cast<uint32_t>(out.size()));
    if (n <= 0) return {};
    out.resize(static_cast<size_t>(n));
    return out;
  }

  OpenedRequest Open(const Bytes &request, uint8_t type) { return OpenRequest(request, type, privateKey_); }

  // The digest input a server rebuilds: [0] I, [1] P, [2] sealed, [3] nonce, [4] K.
  Bytes DigestInput(const Bytes &i, const Bytes &p, const Bytes &sealed, const Bytes &k) {
    const Bytes nonce(context_->nonce, context_->nonce + kNonceSize);
    Bytes parts = Cat({Tlv(0xA0, Tlv(0x04, i)), Tlv(0xA1, Tlv(0x04, p))});
    if (!sealed.empty()) parts = Cat({parts, Tlv(0xA2, Tlv(0x04, sealed))});
    return Tlv(0x30, Cat({parts, Tlv(0xA3, Tlv(0x04, nonce)), Tlv(0xA4, Tlv(0x04, k))}));
  }

  Bytes certificate_;
  Bytes privateKey_;
  std::unique_ptr<RequestContext> context_;
};

TEST_F(Requests, RegistrationCarriesClaimDigestCertificateAndSignature) {
  const Bytes request = Build(BuildCreateUserRequest);
  ASSERT_FALSE(request.empty());
  const OpenedRequest o = Open(request, 2);
  ASSERT_EQ(o.fields.size(), 4u);
  EXPECT_EQ(o.ciphertext.size(), 128u);
  EXPECT_EQ(o.body.size(), 112u);
  EXPECT_EQ(Bytes(o.body.begin(), o.body.begin() + 2), Hex("30 6E"));
  ASSERT_EQ(o.bodyFields.size(), 5u);
  const Bytes i = Sha1(Text("hong-gildong"));
  const Bytes p = ProofOf("hong-gildong", "service-password");
  EXPECT_EQ(o.bodyFields[0].whole, Tlv(0x04, i));
  EXPECT_EQ(o.bodyFields[1].whole, Tlv(0x04, p));
  EXPECT_EQ(o.bodyFields[2].whole, Tlv(0x04, Text("01012345678901234567")));
  EXPECT_EQ(o.bodyFields[3].content, Bytes(context_->nonce, context_->nonce + 20));
  const Bytes digestInput = DigestInput(i, p, {}, o.sessionKey);
  EXPECT_EQ(digestInput.size(), 94u);
  EXPECT_EQ(o.bodyFields[4].content, Sha1(digestInput));
  // [1]: the signing certificate as it lies on disk.
  EXPECT_EQ(o.fields[2].whole, Tlv(0xA1, certificate_));
  // [2]: the first 14 bytes of the subject key identifier and a signature
  // over the ciphertext that the certificate's key checks.
  EXPECT_EQ(o.keyIdentifier, Hex("A9AB98BD24851ECD625F1FDD790B"));
  EXPECT_EQ(VerifySha1(certificate_.data(), static_cast<uint32_t>(certificate_.size()), o.ciphertext.data(),
                       static_cast<uint32_t>(o.ciphertext.size()), o.signature.data(),
                       static_cast<uint32_t>(o.signature.size())),
            0);
}

TEST_F(Requests, ModificationCarriesTheNewPasswordProof) {
  std::strcpy(context_->extraText, "new-password");
  const OpenedRequest o = Open(Build(BuildModifyUserRequest), 4);
  EXPECT_EQ(o.body.size(), 137u);
  EXPECT_EQ(Bytes(o.body.begin(), o.body.begin() + 3), Hex("30 81 86"));
  EXPECT_EQ(o.ciphertext.size(), 144u);
  ASSERT_EQ(o.bodyFields.size(), 6u);
  EXPECT_EQ(o.bodyFields[5].whole, Tlv(0xA1, Tlv(0x04, ProofOf("hong-gildong", "new-password"))));

  std::strcpy(context_->extraText, "service-password");
  const OpenedRequest same = Open(Build(BuildModifyUserRequest), 4);
  ASSERT_EQ(same.bodyFields.size(), 6u);
  EXPECT_EQ(same.bodyFields[5].content, Tlv(0x04, same.bodyFields[1].content));
}

TEST_F(Requests, TypesAndUnsignedRequests) {
  struct Case {
    const char *name;
    int (*builder)(RequestContext *, uint8_t *, uint32_t);
    uint8_t type;
    bool signed_;
  } const cases[] = {
      {"deletion", BuildDeleteUserRequest, 3, true},
      {"stored data deletion", BuildDeleteDataRequest, 7, true},
      {"approval request", BuildApprovalRequest, 13, false},
  };
  std::strcpy(context_->phone, " ");
  for (const Case &c : cases) {
    const Bytes request = Build(c.builder);
    ASSERT_FALSE(request.empty()) << c.name;
    const OpenedRequest o = Open(request, c.type);
    EXPECT_EQ(o.fields.size(), c.signed_ ? 4u : 2u) << c.name << ": no A1 and A2 after [0] when unsigned";
    ASSERT_EQ(o.bodyFields.size(), 5u) << c.name;
    EXPECT_EQ(o.bodyFields[2].content, Text(" ")) << c.name;
  }
}

TEST_F(Requests, DownloadKeepsItsSessionKey) {
  std::strcpy(context_->extraText, "7");
  const OpenedRequest first = Open(Build(BuildDownloadRequest), 6);
  ASSERT_EQ(first.fields.size(), 2u);
  ASSERT_EQ(first.bodyFields.size(), 6u);
  EXPECT_EQ(first.bodyFields[5].whole, Tlv(0xA1, Tlv(0x04, Hex("37"))));
  EXPECT_EQ(Bytes(context_->downloadKey, context_->downloadKey + 16), first.sessionKey);

  const Bytes secondRequest = Build(BuildDownloadRequest);
  const OpenedRequest second = Open(secondRequest, 6);
  EXPECT_EQ(Bytes(context_->downloadKey, context_->downloadKey + 16), second.sessionKey);
  EXPECT_NE(first.sessionKey, second.sessionKey);
  EXPECT_NE(first.ciphertext, second.ciphertext);
  EXPECT_EQ(first.fields[0].whole, second.fields[0].whole);
}

TEST_F(Requests, RebuiltRequestsDifferOnlyInTheirSecrets) {
  const OpenedRequest a = Open(Build(BuildDeleteUserRequest), 3);
  const OpenedRequest b = Open(Build(BuildDeleteUserRequest), 3);
  EXPECT_NE(a.fields[1].whole, b.fields[1].whole);
  EXPECT_EQ(a.fields[0].whole, b.fields[0].whole);
  EXPECT_EQ(a.fields[2].whole, b.fields[2].whole);
}

TEST_F(Requests, UploadCarriesTheSealedRecord) {
  UploadRecord &r = context_->upload;
  const Bytes key(1300, 0x4B);
  r.recordVersion = 1;
  r.serialNumber = 0x459C75;
  r.contentType = 1;
  std::strcpy(r.holderDnText, "cn=a,o=ORTA,c=KR");
  std::strcpy(r.dnElementText, "cn=a,o=ORTA,c=KR");
  std::strcpy(r.generalizedTime, "20240301050000");
  std::strcpy(r.octetTime, "20240301050000");
  r.signKey = {static_cast<uint32_t>(key.size()), key.data(), 0};
  r.signCert = {static_cast<uint32_t>(certificate_.size()), certificate_.data(), 0};
  Bytes record(kRecordCapacity);
  record.resize(static_cast<size_t>(EncodeUploadRecord(context_.get(), record.data(), kRecordCapacity)));

  const OpenedRequest o = Open(Build(BuildUploadRequest), 5);
  ASSERT_EQ(o.bodyFields.size(), 6u);
  ASSERT_EQ(o.bodyFields[5].tag, 0xA0);
  const Bytes sealed = DerChildren(o.bodyFields[5].content)[0].content;
  EXPECT_EQ(sealed.size(), (record.size() / 16 + 1) * 16);
  const Bytes i = Sha1(Text("hong-gildong"));
  const Bytes p = ProofOf("hong-gildong", "service-password");
  EXPECT_EQ(o.bodyFields[4].content, Sha1(DigestInput(i, p, sealed, o.sessionKey)));

  // The record key: the first 16 bytes of the password key.
  Bytes passwordKey(32);
  ASSERT_EQ(Pbkdf2HmacSha1(passwordKey.data(), reinterpret_cast<const uint8_t *>("service-password"), 16,
                           i.data(), 20, 500, 32), 0);
  SeedKeySchedule schedule;
  SeedSetKey(&schedule, passwordKey.data());
  Bytes opened(sealed.size());
  SeedCbcDecrypt(&schedule, opened.data(), sealed.data(), static_cast<uint32_t>(sealed.size()), kFixedIv);
  opened.resize(opened.size() - opened.back());
  EXPECT_EQ(opened, record);
  EXPECT_EQ(VerifySha1(certificate_.data(), static_cast<uint32_t>(certificate_.size()), o.ciphertext.data(),
                       static_cast<uint32_t>(o.ciphertext.size()), o.signature.data(),
                       static_cast<uint32_t>(o.signature.size())), 0);

  // A record whose sealed form passes 10000 octets is not built.
  const Bytes big(9990, 0x42);
  r.kmCert = {static_cast<uint32_t>(big.size()), big.data(), 0};
  EXPECT_TRUE(Build(BuildUploadRequest).empty());
}

// Copies of the DER scratch buffers as the builders' encoders release them.
std::vector<Bytes> g_releasedScratch;
void KeepReleasedScratch(const uint8_t *buffer, uint32_t size) {
  g_releasedScratch.emplace_back(buffer, buffer + size);
}
bool AnyReleasedHolds(const Bytes &secret) {
  for (const Bytes &b : g_releasedScratch)
    if (std::search(b.begin(), b.end(), secret.begin(), secret.end()) != b.end()) return true;
  return false;
}

TEST_F(Requests, SecretsDoNotStayInReleasedScratch) {
  std::strcpy(context_->extraText, "new-password");
  const Bytes proof = ProofOf("hong-gildong", "service-password");
  const Bytes newProof = ProofOf("hong-gildong", "new-password");
  g_releasedScratch.clear();
  DerSetReleaseObserverForTesting(KeepReleasedScratch);
  const Bytes request = Build(BuildModifyUserRequest);
  DerSetReleaseObserverForTesting(nullptr);
  ASSERT_FALSE(request.empty());
  const OpenedRequest o = Open(request, 4);
  ASSERT_EQ(o.sessionKey.size(), 16u);
  ASSERT_FALSE(g_releasedScratch.empty());
  EXPECT_FALSE(AnyReleasedHolds(o.sessionKey)) << "session key";
  EXPECT_FALSE(AnyReleasedHolds(proof)) << "password proof";
  EXPECT_FALSE(AnyReleasedHolds(newProof)) << "new password proof";
  g_releasedScratch.clear();
}

TEST_F(Requests, WhatCannotBeBuiltFails) {
  // A signing certificate without a subject key identifier.
  RequestContext &c = *context_;
  const Bytes pattern = Hex("06 03 55 1D 0E 04 16 04 14");
  auto at = std::search(c.certificates[0].data, c.certificates[0].data + c.certificates[0].length,
                        pattern.begin(), pattern.end());
  ASSERT_NE(at, c.certificates[0].data + c.certificates[0].length);
  at[4] = 0x0F;  // 2.5.29.15 instead of 2.5.29.14
  EXPECT_TRUE(Build(BuildCreateUserRequest).empty());
  at[4] = 0x0E;
  // No usable server certificate.
  const uint32_t saved = c.serverCertificates[0].length;
  c.serverCertificates[0].length = 0;
  ::testing::internal::CaptureStdout();
  EXPECT_TRUE(Build(BuildApprovalRequest).empty());
  EXPECT_NE(::testing::internal::GetCapturedStdout().find("인증서에서 공개키를 추출할 수 없습니다."), std::string::npos);
  c.serverCertificates[0].length = saved;
  // Output too small.
  Bytes small(100);
  EXPECT_EQ(BuildCreateUserRequest(context_.get(), small.data(), static_cast<uint32_t>(small.size())), -1);
}

TEST_F(Requests, SigningFailureLeavesATrailLine) {
  context_->signingKeyLength = 10;  // not a private key
  const struct {
    int (*builder)(RequestContext *, uint8_t *, uint32_t);
    const char *line;
  } cases[] = {{BuildCreateUserRequest, ":755) "}, {BuildDeleteUserRequest, ":1003) "},
               {BuildModifyUserRequest, ":1263) "}, {BuildDeleteDataRequest, ":2017) "}};
  for (const auto &c : cases) {
    ::testing::internal::CaptureStdout();
    EXPECT_TRUE(Build(c.builder).empty());
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find(std::string("(vk_vsqsetmsg") + c.line + "전자서명에 실패하였습니다. 전자서명키가 올바른지 확인하십시오."),
              std::string::npos)
        << out;
  }
}

}  // namespace
