#include "net/vk_sock.h"

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

#include "interface/vk_state.h"
#include "support/test_peer.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Header(uint32_t field, uint8_t type = 18) {
  return {type, static_cast<uint8_t>(field >> 24), static_cast<uint8_t>(field >> 16),
          static_cast<uint8_t>(field >> 8), static_cast<uint8_t>(field)};
}

struct Outcome {
  int result;
  std::string text;
  uint8_t code;
  Bytes response;
  Bytes sent;  // what the peer received
};

// One exchange of `request` against a peer that reads the request frame and
// then follows `answer`.
Outcome Exchange(const Bytes &request, std::vector<PeerStep> answer) {
  std::vector<PeerStep> script = {TestPeer::ReadFrame()};
  script.insert(script.end(), answer.begin(), answer.end());
  TestPeer peer(std::move(script));
  char *message = nullptr;
  BeginMessage(&message);
  Outcome out{-2, "", 0, {}, {}};
  const PlatformSocket s = ConnectServer("127.0.0.1", peer.port());
  EXPECT_GT(s, 0);
  std::vector<uint8_t> response(kMaxResponseSize, 0xEE);
  uint32_t length = 0;
  out.result = ExchangeMessage(s, ExchangeBuffer{request.data(), static_cast<uint32_t>(request.size())},
                               response.data(), static_cast<uint32_t>(response.size()), &length, &out.code);
  if (out.result == 0) out.response.assign(response.begin(), response.begin() + length);
  out.text = message;
  CloseConnection(s);
  out.sent = peer.Finish();
  return out;
}

class Framing : public ::testing::Test {
 protected:
  void TearDown() override {
    SetReceiveTimeoutForTesting(0);
    SetSendPieceLimitForTesting(0);
  }
};

TEST_F(Framing, RequestIsFramedAndAnswerSplit) {
  const Bytes request = {1, 0, 0x30, 0x03, 0x02, 0x01, 0x01};
  const Bytes message = {0x30, 0x00};
  const Outcome o = Exchange(request, {TestPeer::Write(TestPeer::Frame(11, message))});
  ASSERT_EQ(o.result, 0) << o.text;
  EXPECT_EQ(o.code, 11);
  EXPECT_EQ(o.response, message);
  Bytes expected = Header(8);
  expected.insert(expected.end(), request.begin(), request.end());
  EXPECT_EQ(o.sent, expected);
  EXPECT_EQ(o.text, "");
}

TEST_F(Framing, SendInPiecesTransmitsEveryByteOnceInOrder) {
  Bytes request(16000);
  for (size_t i = 0; i < request.size(); ++i) request[i] = static_cast<uint8_t>(i * 7 + i / 251);
  SetSendPieceLimitForTesting(3);
  const Outcome o = Exchange(request, {TestPeer::Write(TestPeer::Frame(10, {}))});
  ASSERT_EQ(o.result, 0) << o.text;
  Bytes expected = Header(16001);
  expected.insert(expected.end(), request.begin(), request.end());
  EXPECT_EQ(o.sent, expected);
  EXPECT_TRUE(o.response.empty());
}

TEST_F(Framing, AnswerLimitsAndDamage) {
  const Bytes request = {2, 0, 0x05, 0x00};
  Bytes full_body(24000, 0x41);
  full_body[0] = 10;
  Bytes at_limit = Header(24001);
  at_limit.insert(at_limit.end(), full_body.begin(), full_body.end());
  Bytes over_limit = Header(24002);
  over_limit.insert(over_limit.end(), full_body.begin(), full_body.end());
  over_limit.push_back(0x41);
  Bytes half = Header(101);
  half.insert(half.end(), 40, 0x30);

  struct Case {
    const char *name;
    std::vector<PeerStep> answer;
    int result;
    const char *text;
  } const cases[] = {
      {"length 24001 accepted", {TestPeer::Write(at_limit)}, 0, ""},
      {"length 24002 refused", {TestPeer::Write(over_limit)}, -1, "수신 메세지가 허용 용량을 초과 하였습니다."},
      {"type byte 17", {TestPeer::Write(Header(3, 17)), TestPeer::Write({10, 0})}, -1, "정상적인 VSQ 메세지가 아닙니다"},
      {"closed in the middle of the body", {TestPeer::Write(half), TestPeer::Close()}, -1,
       "Response 메시지 본문 수신에 실패 하였습니다"},
      {"closed inside the header", {TestPeer::Write({18, 0, 0}), TestPeer::Close()}, -1,
       "메시지 헤더 수신에 실패 하였습니다"},
      {"length field 2", {TestPeer::Write(Header(2)), TestPeer::Write({10})}, -1,
       "메시지 헤더 수신에 실패 하였습니다"},
      {"length field 0", {TestPeer::Write(Header(0))}, -1, "메시지 헤더 수신에 실패 하였습니다"},
      {"length field 3: empty message", {TestPeer::Write(Header(3)), TestPeer::Write({9, 0})}, 0, ""},
  };
  for (const Case &c : cases) {
    const Outcome o = Exchange(request, c.answer);
    EXPECT_EQ(o.result, c.result) << c.name;
    EXPECT_EQ(o.text, c.text) << c.name;
  }
  const Outcome big = Exchange(request, {TestPeer::Write(at_limit)});
  ASSERT_EQ(big.result, 0);
  EXPECT_EQ(big.code, 10);
  EXPECT_EQ(big.response.size(), 23998u);
  EXPECT_EQ(big.response.front(), 0x41);
}

TEST_F(Framing, SilentServerGetsFourZeroBytesAndTheHeaderText) {
  SetReceiveTimeoutForTesting(200);
  const Bytes request = {1, 0, 0x05, 0x00};
  const Outcome o = Exchange(request, {TestPeer::ReadBytes(4)});
  EXPECT_EQ(o.result, -1);
  EXPECT_EQ(o.text, "메시지 헤더 수신에 실패 하였습니다");
  Bytes expected = Header(5);
  expected.insert(expected.end(), request.begin(), request.end());
  expected.insert(expected.end(), {0, 0, 0, 0});
  EXPECT_EQ(o.sent, expected);
}

TEST(Connect, RefusedPortAndUnresolvableHostFail) {
  int port;
  {
    TestPeer peer({});  // bind an ephemeral port, accept nothing, then close it
    port = peer.port();
    const PlatformSocket s = ConnectServer("127.0.0.1", peer.port());  // let the peer finish
    CloseConnection(s);
    peer.Finish();
  }
  EXPECT_EQ(ConnectServer("127.0.0.1", port), -1);
  EXPECT_EQ(ConnectServer("no-such-host.invalid", 80), -1);
  // Only the low 16 bits of the port count.
  TestPeer peer({TestPeer::ReadFrame()});
  const PlatformSocket s = ConnectServer("127.0.0.1", peer.port() + 65536);
  EXPECT_GT(s, 0);
  CloseConnection(s);
  peer.Finish();
}

#ifndef _WIN32
// A host that closed its standard input leaves descriptor 0 free, and the next
// socket gets it: the connection must still count as made, and be the one
// CloseConnection closes.
TEST(Connect, SocketOnDescriptorZeroIsAConnection) {
  TestPeer peer({TestPeer::ReadFrame()});
  const int savedInput = dup(0);
  close(0);
  const PlatformSocket s = ConnectServer("127.0.0.1", peer.port());
  const bool zeroHeld = fcntl(0, F_GETFD) != -1;
  if (savedInput >= 0) {
    dup2(savedInput, 0);
    close(savedInput);
  }
  EXPECT_GT(s, 0);
  EXPECT_FALSE(zeroHeld) << "descriptor 0 holds a connection nobody will close";
  CloseConnection(s);
  peer.Finish();
}
#endif

}  // namespace
