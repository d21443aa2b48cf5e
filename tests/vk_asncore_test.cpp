#include "messages/vk_asncore.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/bytes.h"

namespace {

using namespace testbytes;

// A copy of the bytes in a heap block of exactly their size, so the sanitizers
// see any read past the end.
struct Exact {
  explicit Exact(const Bytes &b) : size(b.size()), data(new uint8_t[b.size() ? b.size() : 1]) {
    std::copy(b.begin(), b.end(), data.get());
  }
  size_t size;
  std::unique_ptr<uint8_t[]> data;
};

const Bytes kName = Hex("30 1A 31 0B 30 09 06 03 55 04 06 13 02 4B 52 31 0B 30 09 06 03 55 04 03 0C 02 41 42");

struct EncodeCase {
  const char *name;
  void (*build)(DerContext *);
  Bytes expected;
};

DerItem ItemOf(const Bytes &b) { return DerItem{static_cast<uint32_t>(b.size()), b.data(), 0}; }

void PutBytes(DerContext *der, const char *hex, uint32_t tag) {
  const Bytes b = Hex(hex);
  const DerItem item = ItemOf(b);
  (void)DerPut(der, &item, tag);
}

void Nest(DerContext *der, int levels) {
  for (int i = 0; i < levels; ++i) DerOpen(der, kDerSequence);
  PutBytes(der, "05", kDerInteger);
  for (int i = 0; i < levels; ++i) DerClose(der);
}

Bytes Nested(int levels) {
  Bytes b = Hex("02 01 05");
  for (int i = 0; i < levels; ++i) b = Tlv(0x30, b);
  return b;
}

const std::vector<EncodeCase> &EncodeCases() {
  static const std::vector<EncodeCase> cases = {
      {"INTEGER from 00 05", [](DerContext *d) { PutBytes(d, "00 05", kDerInteger); },
       Hex("02 01 05")},
      {"INTEGER from 80", [](DerContext *d) { PutBytes(d, "80", kDerInteger); },
       Hex("02 02 00 80")},
      {"INTEGER from 00 00 80", [](DerContext *d) { PutBytes(d, "00 00 80", kDerInteger); },
       Hex("02 02 00 80")},
      {"INTEGER of value 300 whatever the tag",
       [](DerContext *d) {
         const DerItem item = {0, nullptr, 300};
         (void)DerPut(d, &item, kDerOctetString);
       },
       Hex("02 02 01 2C")},
      {"INTEGER of value 0x80000001",
       [](DerContext *d) {
         const DerItem item = {0, nullptr, 0x80000001u};
         (void)DerPut(d, &item, kDerInteger);
       },
       Hex("02 05 00 80 00 00 01")},
      {"field rule: empty item left out, value as INTEGER, bytes as tagged",
       [](DerContext *d) {
         DerItem empty = {}, number = {0, nullptr, 7};
         const Bytes ab = Hex("AB");
         DerItem bytes = ItemOf(ab);
         DerOpen(d, kDerSequence);
         DerField(d, &empty, kDerOctetString);
         DerField(d, &number, kDerOctetString);
         DerField(d, &bytes, kDerOctetString);
         DerClose(d);
       },
       Hex("30 06 02 01 07 04 01 AB")},
      {"OCTET STRING of 200 bytes",
       [](DerContext *d) {
         const Bytes b(200, 0x5A);
         const DerItem item = ItemOf(b);
         (void)DerPut(d, &item, kDerOctetString);
       },
       Cat({Hex("04 81 C8"), Bytes(200, 0x5A)})},
      {"OCTET STRING of 300 bytes",
       [](DerContext *d) {
         const Bytes b(300, 0xA5);
         const DerItem item = ItemOf(b);
         (void)DerPut(d, &item, kDerOctetString);
       },
       Cat({Hex("04 82 01 2C"), Bytes(300, 0xA5)})},
      {"BIT STRING gets the unused-bits octet",
       [](DerContext *d) { PutBytes(d, "AB CD", kDerBitString); }, Hex("03 03 00 AB CD")},
      {"BIT STRING level encloses a structure",
       [](DerContext *d) {
         DerOpen(d, kDerBitString);
         DerOpen(d, kDerSequence);
         PutBytes(d, "05", kDerInteger);
         DerClose(d);
         DerClose(d);
       },
       Hex("03 06 00 30 03 02 01 05")},
      {"explicit [0] around an OCTET STRING, [1] left out",
       [](DerContext *d) {
         const Bytes v = Hex("01 02");
         DerItem present = ItemOf(v), absent = {};
         DerOpen(d, kDerSequence);
         DerExplicitField(d, 0, &present, kDerOctetString);
         DerExplicitField(d, 1, &absent, kDerOctetString);
         DerClose(d);
       },
       Hex("30 06 A0 04 04 02 01 02")},
      {"a level closed empty is an empty value",
       [](DerContext *d) {
         Nest(d, 0);
         DerOpen(d, kDerSet);
         DerClose(d);
       },
       Hex("02 01 05 31 00")},
      {"seven levels deep", [](DerContext *d) { Nest(d, 7); }, Nested(7)},
      {"raw Name inserted unchanged",
       [](DerContext *d) {
         DerOpen(d, kDerSequence);
         DerInsert(d, kName.data(), static_cast<uint32_t>(kName.size()));
         PutBytes(d, "01", kDerInteger);
         DerClose(d);
       },
       Tlv(0x30, Cat({kName, Hex("02 01 01")}))},
  };
  return cases;
}

TEST(DerEncoder, ExamplesGiveTheirBytes) {
  for (const EncodeCase &c : EncodeCases()) {
    std::vector<uint8_t> out(kDerMaxSize, 0xEE);
    DerContext der;
    ASSERT_EQ(DerEncoderInit(&der, out.data(), kDerMaxSize), 0);
    EXPECT_TRUE(DerIsEncoder(&der));
    c.build(&der);
    uint32_t length = 0;
    ASSERT_EQ(DerEncoderFinish(&der, &length), 0) << c.name;
    EXPECT_EQ(ToHex(out.data(), length), ToHex(c.expected)) << c.name;
  }
}

TEST(DerEncoder, EveryCapacityFailsBelowTheNeedAndIsExactAbove) {
  for (const EncodeCase &c : EncodeCases()) {
    const size_t need = std::max<size_t>(c.expected.size(), kDerMinSize);
    for (size_t capacity = 0; capacity <= need + 1; ++capacity) {
      Exact out(Bytes(capacity, 0xEE));
      DerContext der;
      (void)DerEncoderInit(&der, capacity ? out.data.get() : nullptr, static_cast<uint32_t>(capacity));
      c.build(&der);
      uint32_t length = 12345;
      const int result = DerEncoderFinish(&der, &length);
      if (capacity < need) {
        EXPECT_EQ(result, -1) << c.name << " capacity " << capacity;
        EXPECT_EQ(length, 0u);
      } else {
        ASSERT_EQ(result, 0) << c.name << " capacity " << capacity;
        EXPECT_EQ(ToHex(out.data.get(), length), ToHex(c.expected)) << c.name;
      }
    }
  }
}

struct DecodeCase {
  const char *name;
  const char *input;
  uint32_t tag;
  int result;  // 0 read, -1 failed, 1 absent (-1 without failing the context)
  const char *content;
  uint32_t value;
};

TEST(DerDecoder, ExamplesReadTheirValues) {
  const DecodeCase cases[] = {
      {"INTEGER with sign octet", "02 02 00 80", kDerInteger, 0, "80", 128},
      {"INTEGER 0x80000001", "02 05 00 80 00 00 01", kDerInteger, 0, "80 00 00 01", 0x80000001u},
      {"INTEGER of five content octets", "02 06 00 80 01 02 03 04", kDerInteger, 0,
       "80 01 02 03 04", 0},
      {"INTEGER with redundant zeros (accepted)", "02 03 00 00 05", kDerInteger, 0, "00 00 05", 5},
      {"small INTEGER, bytes after it", "02 01 05 00", kDerInteger, 0, "05", 5},
      {"value only for the INTEGER tag", "02 01 05 00", kDerAnyTag, 0, "05", 0},
      {"BIT STRING, no unused bits", "03 03 00 AB CD", kDerBitString, 0, "AB CD", 0},
      {"BIT STRING, unused-bits octet 5", "03 03 05 AB CD", kDerBitString, 0, "AB CD", 0},
      {"BIT STRING without its unused-bits octet", "03 00 00 00", kDerBitString, -1, "", 0},
      {"long-form length below 128 (accepted)", "04 81 02 AB CD", kDerOctetString, 0, "AB CD", 0},
      {"length octet 80 reads as empty", "04 80 00 00", kDerOctetString, 0, "", 0},
      {"four length octets", "04 84 00 00 00 01 AB", kDerOctetString, 0, "AB", 0},
      {"five length octets", "04 85 00 00 00 00 01 AB", kDerOctetString, -1, "", 0},
      {"length near 2^32", "04 84 FF FF FF FF 00 00", kDerOctetString, -1, "", 0},
      {"length octets cut off", "04 84 00 00", kDerOctetString, -1, "", 0},
      {"value past the input", "04 82 01 00 AA", kDerOctetString, -1, "", 0},
      {"tag differs", "04 02 AB CD", kDerInteger, -1, "", 0},
      {"any tag", "04 02 AB CD", kDerAnyTag, 0, "AB CD", 0},
      {"optional, any tag: present", "04 02 AB CD", DerOptional(kDerAnyTag), 0, "AB CD", 0},
      {"optional, other tag: absent", "04 02 AB CD", DerOptional(kDerInteger), 1, "", 0},
      {"optional, tag matches but malformed", "04 03 AB CD", DerOptional(kDerOctetString), -1, "", 0},
  };
  for (const DecodeCase &c : cases) {
    Exact input(Hex(c.input));
    DerContext der;
    ASSERT_EQ(DerDecoderInit(&der, input.data.get(), static_cast<uint32_t>(input.size)), 0) << c.name;
    EXPECT_FALSE(DerIsEncoder(&der));
    DerItem item = {99, nullptr, 99};
    const int result = DerGet(&der, &item, c.tag);
    const int expected = c.result == 1 ? -1 : c.result;
    EXPECT_EQ(result, expected) << c.name;
    EXPECT_EQ(DerFailed(&der), c.result == -1) << c.name;
    if (c.result == 0) {
      EXPECT_EQ(ToHex(item.data, item.length), ToHex(Hex(c.content))) << c.name;
      EXPECT_EQ(item.value, c.value) << c.name;
    } else {
      EXPECT_EQ(item.length, 99u) << c.name << ": item untouched";
    }
    DerDecoderFree(&der);
  }
}

TEST(DerDecoder, LengthNearTheTopNeverPassesTheInput) {
  // Long-form lengths that would wrap pointer arithmetic if added blindly.
  for (const char *hex : {"04 84 FF FF FF FA 00 00 00 00", "30 84 FF FF FF FF 00", "04 83 FF FF FF 00"}) {
    Exact input(Hex(hex));
    EXPECT_EQ(DerReadElement(input.data.get(), static_cast<uint32_t>(input.size), nullptr, nullptr, 0), 0u) << hex;
    DerContext der;
    ASSERT_EQ(DerDecoderInit(&der, input.data.get(), static_cast<uint32_t>(input.size)), 0);
    EXPECT_EQ(DerEnter(&der, nullptr, kDerAnyTag), -1);
    DerDecoderFree(&der);
  }
}

TEST(DerReadElement, NoPrefixOfAnElementIsAnElement) {
  for (const Bytes &element : {Hex("02 05 00 80 00 00 01"), Cat({Hex("04 82 01 2C"), Bytes(300, 1)}),
                               Hex("03 03 00 AB CD"), Hex("04 84 00 00 00 01 AB")}) {
    for (size_t cut = 0; cut < element.size(); ++cut) {
      Exact prefix(Bytes(element.begin(), element.begin() + cut));
      const uint8_t *content = prefix.data.get();
      uint32_t length = 7;
      EXPECT_EQ(DerReadElement(prefix.data.get(), static_cast<uint32_t>(cut), &content, &length, 0), 0u);
      EXPECT_EQ(content, nullptr);
      EXPECT_EQ(length, 0u);
    }
    Exact whole(element);
    EXPECT_EQ(DerReadElement(whole.data.get(), static_cast<uint32_t>(whole.size), nullptr, nullptr, 0),
              element.size());
  }
}

TEST(DerContexts, InitialisationBounds) {
  std::vector<uint8_t> buffer(kDerMaxSize + 1);
  struct Case {
    uint32_t size;
    int result;
  } const cases[] = {{0, -1}, {3, -1}, {4, 0}, {16000, 0}, {16001, -1}};
  for (const Case &c : cases) {
    DerContext der;
    EXPECT_EQ(DerDecoderInit(&der, buffer.data(), c.size), c.result) << c.size;
    EXPECT_EQ(DerFailed(&der), c.result != 0);
    DerDecoderFree(&der);
    EXPECT_EQ(DerEncoderInit(&der, buffer.data(), c.size), c.result) << c.size;
    uint32_t length = 0;
    (void)DerEncoderFinish(&der, &length);
  }
  DerContext der;
  EXPECT_EQ(DerDecoderInit(&der, nullptr, 100), -1);
  DerDecoderFree(&der);
  EXPECT_EQ(DerEncoderInit(&der, nullptr, 100), -1);
  EXPECT_EQ(DerEncoderFinish(&der, nullptr), -1);
}

TEST(DerContexts, SevenLevelsGrowTheLevelArrayBothWays) {
  uint8_t out[64];
  DerContext der;
  ASSERT_EQ(DerEncoderInit(&der, out, sizeof out), 0);
  EXPECT_EQ(der.lastLevel, kDerInitialLevels - 1);
  for (int i = 0; i < 7; ++i) ASSERT_EQ(DerBegin(&der, nullptr, kDerSequence), 0);
  EXPECT_EQ(der.lastLevel, kDerInitialLevels - 1 + kDerLevelGrowth);
  PutBytes(&der, "05", kDerInteger);
  for (int i = 0; i < 7; ++i) ASSERT_EQ(DerEnd(&der, nullptr), 0);
  uint32_t length = 0;
  ASSERT_EQ(DerEncoderFinish(&der, &length), 0);
  ASSERT_EQ(ToHex(out, length), ToHex(Nested(7)));

  ASSERT_EQ(DerDecoderInit(&der, out, length), 0);
  for (int i = 0; i < 7; ++i) ASSERT_EQ(DerEnter(&der, nullptr, kDerSequence), 0);
  EXPECT_EQ(der.lastLevel, kDerInitialLevels - 1 + kDerLevelGrowth);
  DerItem item = {};
  ASSERT_EQ(DerGet(&der, &item, kDerInteger), 0);
  EXPECT_EQ(item.value, 5u);
  for (int i = 0; i < 7; ++i) ASSERT_EQ(DerLeave(&der, nullptr), 0);
  EXPECT_EQ(DerLeave(&der, nullptr), -1);
  DerDecoderFree(&der);
}

// SEQUENCE { OCTET STRING, INTEGER OPTIONAL, [1] { OCTET STRING } OPTIONAL }
int CodeSample(DerContext *der, DerItem *data, DerItem *number, DerItem *extra) {
  DerOpen(der, kDerSequence);
  DerField(der, data, kDerOctetString);
  DerField(der, number, DerIsEncoder(der) ? kDerInteger : DerOptional(kDerInteger));
  DerExplicitField(der, 1, extra, kDerOctetString);
  DerClose(der);
  return DerResult(der);
}

TEST(DerCodec, OptionalFieldsAbsentAtTheEndAreSkipped) {
  const Bytes input = Hex("30 04 04 02 AB CD");
  DerContext der;
  ASSERT_EQ(DerDecoderInit(&der, input.data(), static_cast<uint32_t>(input.size())), 0);
  DerItem data = {}, number = {0, nullptr, 77}, extra = {0, nullptr, 88};
  EXPECT_EQ(CodeSample(&der, &data, &number, &extra), 0);
  EXPECT_EQ(ToHex(data.data, data.length), "AB CD");
  EXPECT_EQ(number.value, 77u);
  EXPECT_EQ(extra.value, 88u);
  DerDecoderFree(&der);
}

TEST(DerCodec, RoundTripAndEveryPrefixFails) {
  const Bytes payload = Hex("01 02 03");
  const Bytes extraBytes(130, 0x42);
  DerItem data = ItemOf(payload), number = {0, nullptr, 0x123456}, extra = ItemOf(extraBytes);
  uint8_t out[512];
  DerContext der;
  ASSERT_EQ(DerEncoderInit(&der, out, sizeof out), 0);
  ASSERT_EQ(CodeSample(&der, &data, &number, &extra), 0);
  uint32_t length = 0;
  ASSERT_EQ(DerEncoderFinish(&der, &length), 0);
  const Bytes encoded(out, out + length);

  DerItem d = {}, n = {}, e = {};
  ASSERT_EQ(DerDecoderInit(&der, encoded.data(), length), 0);
  ASSERT_EQ(CodeSample(&der, &d, &n, &e), 0);
  DerDecoderFree(&der);
  EXPECT_EQ(ToHex(d.data, d.length), ToHex(payload));
  EXPECT_EQ(n.value, 0x123456u);
  EXPECT_EQ(ToHex(e.data, e.length), ToHex(extraBytes));

  for (size_t cut = 0; cut < encoded.size(); ++cut) {
    Exact prefix(Bytes(encoded.begin(), encoded.begin() + cut));
    DerItem pd = {}, pn = {}, pe = {};
    (void)DerDecoderInit(&der, prefix.data.get(), static_cast<uint32_t>(cut));
    EXPECT_EQ(CodeSample(&der, &pd, &pn, &pe), -1) << "prefix " << cut;
    DerDecoderFree(&der);
  }
}

TEST(DerCodec, RequiredValueMissingFailsTheRunForGood) {
  const Bytes input = Hex("30 05 A1 03 04 01 00 02 01 09");
  DerContext der;
  ASSERT_EQ(DerDecoderInit(&der, input.data(), static_cast<uint32_t>(input.size())), 0);
  ASSERT_EQ(DerEnter(&der, nullptr, kDerSequence), 0);
  DerItem item = {};
  EXPECT_EQ(DerGet(&der, &item, kDerOctetString), -1);
  EXPECT_TRUE(DerFailed(&der));
  // Sticky: even a value that is there is no longer read.
  EXPECT_EQ(DerEnter(&der, nullptr, 0xA1), -1);
  EXPECT_EQ(DerLeave(&der, nullptr), -1);
  EXPECT_EQ(item.data, nullptr);
  DerDecoderFree(&der);
}

TEST(DerEncoder, FailureIsStickyAndStaysInsideTheBuffer) {
  uint8_t out[8] = {};
  DerContext der;
  ASSERT_EQ(DerEncoderInit(&der, out, 6), 0);
  PutBytes(&der, "AA", kDerOctetString);
  const Bytes big(5, 0x11);
  const DerItem item = ItemOf(big);
  EXPECT_EQ(DerPut(&der, &item, kDerOctetString), -1);
  const DerItem small = {0, nullptr, 1};
  EXPECT_EQ(DerPut(&der, &small, kDerInteger), -1);
  EXPECT_EQ(DerBegin(&der, nullptr, kDerSequence), -1);
  EXPECT_EQ(ToHex(out, 8), "04 01 AA 00 00 00 00 00");
  uint32_t length = 99;
  EXPECT_EQ(DerEncoderFinish(&der, &length), -1);
  EXPECT_EQ(length, 0u);
}

// What the encoder's scratch buffers still held when they went back to the heap.
struct ReleasedScratch {
  uint32_t buffers = 0;
  uint32_t dirty = 0;  // buffers with any byte left non-zero
};
ReleasedScratch g_released;

void ObserveRelease(const uint8_t *buffer, uint32_t size) {
  ++g_released.buffers;
  if (std::any_of(buffer, buffer + size, [](uint8_t b) { return b != 0; })) ++g_released.dirty;
}

// Writes a 24-byte key-like value `depth` levels down.
void PutSecret(DerContext *der, int depth) {
  const Bytes secret(24, 0x5A);
  const DerItem item = ItemOf(secret);
  for (int i = 0; i < depth; ++i) (void)DerBegin(der, nullptr, kDerSequence);
  (void)DerPut(der, &item, kDerOctetString);
}

TEST(DerEncoder, ScratchBuffersAreWipedBeforeRelease) {
  struct Case {
    const char *name;
    void (*run)(DerContext *);
    bool succeeds;
  } const cases[] = {
      {"closed run", [](DerContext *d) {
         PutSecret(d, 2);
         for (int i = 0; i < 2; ++i) (void)DerEnd(d, nullptr);
       }, true},
      {"run left open", [](DerContext *d) { PutSecret(d, 3); }, false},
      {"run failing on a value too long", [](DerContext *d) {
         PutSecret(d, 2);
         const Bytes big(200, 0x11);
         const DerItem item = ItemOf(big);
         (void)DerPut(d, &item, kDerOctetString);
       }, false},
      {"nine levels (grown array)", [](DerContext *d) {
         PutSecret(d, 9);
         for (int i = 0; i < 9; ++i) (void)DerEnd(d, nullptr);
       }, true},
  };
  DerSetReleaseObserverForTesting(ObserveRelease);
  for (const Case &c : cases) {
    uint8_t out[128];
    DerContext der;
    g_released = {};
    ASSERT_EQ(DerEncoderInit(&der, out, sizeof out), 0) << c.name;
    c.run(&der);
    EXPECT_EQ(DerEncoderFinish(&der, nullptr), c.succeeds ? 0 : -1) << c.name;
    EXPECT_GE(g_released.buffers, kDerInitialLevels - 1) << c.name;
    EXPECT_EQ(g_released.dirty, 0u) << c.name;
  }
  DerSetReleaseObserverForTesting(nullptr);
}

TEST(DerEncoder, MisuseFails) {
  uint8_t out[32];
  struct Case {
    const char *name;
    void (*run)(DerContext *);
  } const cases[] = {
      {"end at depth 0", [](DerContext *d) { (void)DerEnd(d, nullptr); }},
      {"finish with a level open", [](DerContext *d) { (void)DerBegin(d, nullptr, kDerSequence); }},
      {"put without data", [](DerContext *d) {
         const DerItem item = {3, nullptr, 0};
         (void)DerPut(d, &item, kDerOctetString);
       }},
      {"bytes added to a raw level", [](DerContext *d) {
         const Bytes raw = Hex("05 00");
         const DerItem item = ItemOf(raw);
         (void)DerBegin(d, &item, 0);
         PutBytes(d, "01", kDerInteger);
         (void)DerEnd(d, nullptr);
       }},
      {"decoder operation on an encoder", [](DerContext *d) { (void)DerGet(d, nullptr, 0); }},
  };
  for (const Case &c : cases) {
    DerContext der;
    ASSERT_EQ(DerEncoderInit(&der, out, sizeof out), 0);
    c.run(&der);
    uint32_t length = 0;
    EXPECT_EQ(DerEncoderFinish(&der, &length), -1) << c.name;
  }
}

TEST(DerDecoder, EnterAndLeaveReportWhereTheyAre) {
  const Bytes input = Hex("30 06 04 01 AA 04 01 BB 05 00");
  DerContext der;
  ASSERT_EQ(DerDecoderInit(&der, input.data(), static_cast<uint32_t>(input.size())), 0);
  DerBuffer element = {};
  ASSERT_EQ(DerEnter(&der, &element, kDerSequence), 0);
  EXPECT_EQ(element.data, input.data());
  EXPECT_EQ(element.length, 8u);
  DerItem first = {};
  ASSERT_EQ(DerGet(&der, &first, kDerOctetString), 0);
  DerBuffer rest = {};
  ASSERT_EQ(DerLeave(&der, &rest), 0);  // BB is skipped
  EXPECT_EQ(rest.data, input.data());
  EXPECT_EQ(rest.length, 8u);
  EXPECT_EQ(DerGet(&der, nullptr, kDerNull), 0);
  EXPECT_EQ(DerGet(&der, nullptr, DerOptional(kDerNull)), -1);  // level exhausted: absent
  EXPECT_FALSE(DerFailed(&der));
  EXPECT_EQ(DerGet(&der, nullptr, kDerNull), -1);  // required: fails
  EXPECT_TRUE(DerFailed(&der));
  DerDecoderFree(&der);
}

TEST(DerWriteElement, SizeOnlyAndCapacity) {
  const Bytes content(200, 7);
  EXPECT_EQ(DerWriteElement(nullptr, 0, content.data(), 200, kDerOctetString), 203u);
  uint8_t out[203];
  EXPECT_EQ(DerWriteElement(out, 202, content.data(), 200, kDerOctetString), 0u);
  EXPECT_EQ(DerWriteElement(out, 203, content.data(), 200, kDerOctetString), 203u);
  EXPECT_EQ(DerWriteElement(out, 203, nullptr, 1, kDerOctetString), 0u);
  const Bytes huge(65536, 0);
  EXPECT_EQ(DerWriteElement(nullptr, 0, huge.data(), 65536, kDerOctetString), 0u);
  struct Case {
    uint32_t value;
    const char *bytes;
  } const numbers[] = {{0, "02 01 00"}, {0x7F, "02 01 7F"}, {0x80, "02 02 00 80"},
                       {0x10000, "02 03 01 00 00"}, {0xFFFFFFFFu, "02 05 00 FF FF FF FF"}};
  for (const Case &c : numbers) {
    uint8_t buffer[kDerUint32MaxSize];
    const uint32_t n = DerWriteUint32(buffer, sizeof buffer, c.value);
    EXPECT_EQ(ToHex(buffer, n), ToHex(Hex(c.bytes))) << c.value;
    EXPECT_EQ(DerWriteUint32(buffer, n - 1, c.value), 0u);
  }
}

}  // namespace
