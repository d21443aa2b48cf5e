#include "messages/vk_asncore.h"

#include <cstdlib>
#include <cstring>

#include "support/vk_util.h"

namespace {

constexpr uint8_t kLongFormBit = 0x80;
constexpr uint32_t kMaxLengthOctets = 4;

DerReleaseObserver g_releaseObserver = nullptr;  // set by tests only

uint8_t TagOctet(uint32_t tag) { return static_cast<uint8_t>(tag & 0xFF); }
bool IsOptional(uint32_t tag) { return (tag & kDerOptional) != 0; }

int Fail(DerContext *ctx) {
  ctx->failed = 1;
  return -1;
}

// Number of length octets for a length the encoder writes, 0 when too long.
uint32_t LengthFieldSize(uint32_t length) {
  if (length < 0x80) return 1;
  if (length <= 0xFF) return 2;
  if (length <= kDerMaxEncodedLength) return 3;
  return 0;
}

void ReleaseLevels(DerContext *ctx) {
  if (ctx->levels != nullptr) {
    // Level 0 of an encoder is the caller's output: never released here. The
    // scratch buffers held copies of every value written below level 0 (session
    // keys and password proofs among them): wiped before they go back to the heap.
    for (uint32_t i = 1; i <= ctx->lastLevel; ++i) {
      uint8_t *buffer = ctx->levels[i].buffer;
      if (buffer == nullptr) continue;
      SecureWipe(buffer, ctx->outputCapacity);
      if (g_releaseObserver != nullptr) g_releaseObserver(buffer, ctx->outputCapacity);
      std::free(buffer);
    }
    std::free(ctx->levels);
  }
  ctx->levels = nullptr;
}

// Allocates a level array of `count` records, moves the existing records into
// it and, for an encoder, gives each new level above 0 a zero-filled scratch
// buffer of the output's capacity. Returns -1 (context failed) when memory runs
// out; whatever was allocated is installed so the release functions free it.
int InstallLevels(DerContext *ctx, uint32_t count) {
  DerLevel *levels = static_cast<DerLevel *>(std::calloc(count, sizeof(DerLevel)));
  if (levels == nullptr) return Fail(ctx);
  uint32_t first = 0;
  if (ctx->levels != nullptr) {
    first = ctx->lastLevel + 1;
    std::memcpy(levels, ctx->levels, first * sizeof(DerLevel));
    std::free(ctx->levels);
  }
  ctx->levels = levels;
  ctx->lastLevel = count - 1;
  if (ctx->output == nullptr) return 0;
  for (uint32_t i = first == 0 ? 1 : first; i < count; ++i) {
    levels[i].buffer = static_cast<uint8_t *>(std::calloc(ctx->outputCapacity, 1));
    if (levels[i].buffer == nullptr) return Fail(ctx);
    levels[i].data = levels[i].buffer;
    levels[i].length = ctx->outputCapacity;
  }
  return 0;
}

// Makes sure the level after the current one exists.
int EnsureNextLevel(DerContext *ctx) {
  if (ctx->depth < ctx->lastLevel) return 0;
  if (ctx->lastLevel > UINT32_MAX - kDerLevelGrowth - 1) return Fail(ctx);
  return InstallLevels(ctx, ctx->lastLevel + kDerLevelGrowth + 1);
}

bool Usable(const DerContext *ctx) { return ctx != nullptr && !ctx->failed && ctx->levels != nullptr; }

// The presence test shared by DerEnter and DerGet. Reads the element at the
// current position; returns its total size, 0 when absent (optional), or -1
// after failing the context.
int64_t ReadNext(DerContext *ctx, uint32_t tag, const uint8_t **content, uint32_t *length) {
  DerLevel &level = ctx->levels[ctx->depth];
  const uint32_t remaining = level.length - level.position;
  const uint8_t expected = TagOctet(tag);
  const uint8_t *at = level.data + level.position;
  if (remaining == 0) return IsOptional(tag) ? 0 : Fail(ctx);
  if (IsOptional(tag) && expected != kDerAnyTag && at[0] != expected) return 0;
  const uint32_t total = DerReadElement(at, remaining, content, length, expected);
  if (total == 0) return Fail(ctx);
  return total;
}

}  // namespace

void DerSetReleaseObserverForTesting(DerReleaseObserver observer) { g_releaseObserver = observer; }

// ---- primitive elements -------------------------------------------------------

uint32_t DerReadElement(const uint8_t *element, uint32_t available, const uint8_t **content,
                        uint32_t *length, uint8_t expectedTag) {
  if (content != nullptr) *content = nullptr;
  if (length != nullptr) *length = 0;
  if (element == nullptr || available < 2) return 0;
  const uint8_t identifier = element[0];
  if (expectedTag != kDerAnyTag && identifier != expectedTag) return 0;

  uint32_t header = 2;
  uint32_t valueLength = element[1];
  if ((element[1] & kLongFormBit) != 0) {
    const uint32_t octets = element[1] & 0x7F;
    if (octets > kMaxLengthOctets || octets > available - 2) return 0;
    valueLength = 0;
    for (uint32_t i = 0; i < octets; ++i) valueLength = (valueLength << 8) | element[2 + i];
    header += octets;
  }
  // header <= available here; compare without forming element + valueLength.
  if (valueLength > available - header) return 0;

  const uint8_t *start = element + header;
  uint32_t contentLength = valueLength;
  if (identifier == kDerInteger) {
    while (contentLength > 1 && start[0] == 0x00 && start[1] >= 0x80) {
      ++start;
      --contentLength;
    }
  } else if (identifier == kDerBitString) {
    if (contentLength == 0) return 0;
    ++start;
    --contentLength;
  }
  if (content != nullptr) *content = start;
  if (length != nullptr) *length = contentLength;
  return header + valueLength;
}

uint32_t DerWriteElement(uint8_t *output, uint32_t capacity, const uint8_t *content,
                         uint32_t length, uint8_t tag) {
  if (content == nullptr && length != 0) return 0;
  if (content == nullptr) {
    static const uint8_t kNothing = 0;
    content = &kNothing;
  }
  bool zeroInFront = false;
  if (tag == kDerInteger) {
    while (length > 1 && content[0] == 0x00 && content[1] < 0x80) {
      ++content;
      --length;
    }
    zeroInFront = length == 0 || content[0] >= 0x80;
  } else if (tag == kDerBitString) {
    zeroInFront = true;
  }
  if (length > kDerMaxEncodedLength) return 0;
  const uint32_t encodedLength = length + (zeroInFront ? 1 : 0);
  const uint32_t lengthOctets = LengthFieldSize(encodedLength);
  if (lengthOctets == 0) return 0;
  const uint32_t total = 1 + lengthOctets + encodedLength;
  if (output == nullptr) return total;
  if (total > capacity) return 0;

  uint8_t *o = output;
  *o++ = tag;
  if (lengthOctets == 1) {
    *o++ = static_cast<uint8_t>(encodedLength);
  } else if (lengthOctets == 2) {
    *o++ = 0x81;
    *o++ = static_cast<uint8_t>(encodedLength);
  } else {
    *o++ = 0x82;
    *o++ = static_cast<uint8_t>(encodedLength >> 8);
    *o++ = static_cast<uint8_t>(encodedLength);
  }
  if (zeroInFront) *o++ = 0x00;
  if (length > 0) std::memcpy(o, content, length);
  return total;
}

uint32_t DerWriteUint32(uint8_t *output, uint32_t capacity, uint32_t value) {
  uint8_t octets[4] = {static_cast<uint8_t>(value >> 24), static_cast<uint8_t>(value >> 16),
                       static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
  uint32_t skip = 0;
  while (skip < 3 && octets[skip] == 0) ++skip;
  return DerWriteElement(output, capacity, octets + skip, 4 - skip, kDerInteger);
}

// ---- encoder -------------------------------------------------------------------

int DerEncoderInit(DerContext *ctx, uint8_t *output, uint32_t capacity) {
  if (ctx == nullptr) return -1;
  std::memset(ctx, 0, sizeof *ctx);
  if (output == nullptr || capacity < kDerMinSize || capacity > kDerMaxSize) return Fail(ctx);
  ctx->output = output;
  ctx->outputCapacity = capacity;
  if (InstallLevels(ctx, kDerInitialLevels) != 0) return -1;
  ctx->levels[0].buffer = output;
  ctx->levels[0].data = output;
  ctx->levels[0].length = capacity;
  return 0;
}

int DerBegin(DerContext *ctx, const DerItem *raw, uint32_t tag) {
  if (!Usable(ctx) || ctx->output == nullptr) return ctx != nullptr ? Fail(ctx) : -1;
  if (EnsureNextLevel(ctx) != 0) return -1;
  DerLevel &level = ctx->levels[ctx->depth];
  const uint32_t room = level.length - level.position;
  DerLevel &next = ctx->levels[ctx->depth + 1];
  if (raw != nullptr) {
    if (raw->length > room || (raw->data == nullptr && raw->length != 0)) return Fail(ctx);
    if (raw->length > 0) std::memcpy(level.buffer + level.position, raw->data, raw->length);
    next.tagPosition = level.position;
    next.raw = 1;
    level.position += raw->length;
  } else {
    if (room == 0) return Fail(ctx);
    next.tagPosition = level.position;
    next.raw = 0;
    level.buffer[level.position++] = TagOctet(tag);
  }
  next.tag = TagOctet(tag);
  next.position = 0;
  ++ctx->depth;
  return 0;
}

int DerEnd(DerContext *ctx, DerBuffer *result) {
  if (!Usable(ctx) || ctx->output == nullptr) return ctx != nullptr ? Fail(ctx) : -1;
  if (ctx->depth == 0) return Fail(ctx);
  DerLevel &closed = ctx->levels[ctx->depth];
  DerLevel &outer = ctx->levels[ctx->depth - 1];
  if (closed.raw) {
    if (closed.position != 0) return Fail(ctx);
  } else {
    // Step back onto the tag octet written by DerBegin and write the value.
    const uint32_t at = closed.tagPosition;
    const uint32_t written =
        DerWriteElement(outer.buffer + at, outer.length - at, closed.buffer, closed.position,
                        closed.tag);
    if (written == 0) return Fail(ctx);
    outer.position = at + written;
  }
  closed.position = 0;
  closed.raw = 0;
  --ctx->depth;
  if (result != nullptr) {
    result->data = outer.buffer;
    result->length = outer.position;
  }
  return 0;
}

int DerPut(DerContext *ctx, const DerItem *item, uint32_t tag) {
  if (!Usable(ctx) || ctx->output == nullptr) return ctx != nullptr ? Fail(ctx) : -1;
  DerLevel &level = ctx->levels[ctx->depth];
  if (item == nullptr || level.position >= level.length) return Fail(ctx);
  uint8_t *at = level.buffer + level.position;
  const uint32_t room = level.length - level.position;
  uint32_t written = 0;
  if (item->length == 0 && item->value != 0) {
    written = DerWriteUint32(at, room, item->value);
  } else {
    if (item->data == nullptr) return Fail(ctx);
    written = DerWriteElement(at, room, item->data, item->length, TagOctet(tag));
  }
  if (written == 0) return Fail(ctx);
  level.position += written;
  return 0;
}

int DerEncoderFinish(DerContext *ctx, uint32_t *length) {
  if (length != nullptr) *length = 0;
  if (ctx == nullptr) return -1;
  const bool sound = !ctx->failed && ctx->levels != nullptr && ctx->output != nullptr &&
                     ctx->depth == 0;
  const uint32_t written = sound ? ctx->levels[0].position : 0;
  ReleaseLevels(ctx);
  ctx->failed = 1;  // a finished context is spent
  if (!sound) return -1;
  if (length != nullptr) *length = written;
  return 0;
}

// ---- decoder -------------------------------------------------------------------

int DerDecoderInit(DerContext *ctx, const uint8_t *input, uint32_t length) {
  if (ctx == nullptr) return -1;
  std::memset(ctx, 0, sizeof *ctx);
  if (input == nullptr || length < kDerMinSize || length > kDerMaxSize) return Fail(ctx);
  if (InstallLevels(ctx, kDerInitialLevels) != 0) return -1;
  ctx->levels[0].data = input;
  ctx->levels[0].length = length;
  return 0;
}

int DerEnter(DerContext *ctx, DerBuffer *element, uint32_t tag) {
  if (!Usable(ctx) || ctx->output != nullptr) return ctx != nullptr ? Fail(ctx) : -1;
  const uint8_t *content = nullptr;
  uint32_t length = 0;
  const int64_t total = ReadNext(ctx, tag, &content, &length);
  if (total <= 0) return -1;
  if (EnsureNextLevel(ctx) != 0) return -1;
  DerLevel &level = ctx->levels[ctx->depth];
  const uint8_t *start = level.data + level.position;
  DerLevel &next = ctx->levels[ctx->depth + 1];
  next.data = content;
  next.length = length;
  next.position = 0;
  level.position += static_cast<uint32_t>(total);
  ++ctx->depth;
  if (element != nullptr) {
    element->data = start;
    element->length = static_cast<uint32_t>(total);
  }
  return 0;
}

int DerGet(DerContext *ctx, DerItem *item, uint32_t tag) {
  if (!Usable(ctx) || ctx->output != nullptr) return ctx != nullptr ? Fail(ctx) : -1;
  const uint8_t *content = nullptr;
  uint32_t length = 0;
  const int64_t total = ReadNext(ctx, tag, &content, &length);
  if (total <= 0) return -1;
  ctx->levels[ctx->depth].position += static_cast<uint32_t>(total);
  if (item != nullptr) {
    item->data = content;
    item->length = length;
    item->value = 0;
    if (TagOctet(tag) == kDerInteger && length <= 4) {
      for (uint32_t i = 0; i < length; ++i) item->value = (item->value << 8) | content[i];
    }
  }
  return 0;
}

int DerLeave(DerContext *ctx, DerBuffer *rest) {
  if (!Usable(ctx) || ctx->output != nullptr) return ctx != nullptr ? Fail(ctx) : -1;
  if (ctx->depth == 0) return Fail(ctx);
  std::memset(&ctx->levels[ctx->depth], 0, sizeof(DerLevel));
  --ctx->depth;
  if (rest != nullptr) {
    rest->data = ctx->levels[ctx->depth].data;
    rest->length = ctx->levels[ctx->depth].position;
  }
  return 0;
}

int DerDecoderFree(DerContext *ctx) {
  if (ctx == nullptr) return 0;
  ReleaseLevels(ctx);
  ctx->failed = 1;
  return 0;
}

// ---- state and helpers ---------------------------------------------------------

bool DerIsEncoder(const DerContext *ctx) { return ctx != nullptr && ctx->output != nullptr; }

bool DerFailed(const DerContext *ctx) { return ctx == nullptr || ctx->failed != 0; }

int DerResult(const DerContext *ctx) { return DerFailed(ctx) ? -1 : 0; }

int DerFail(DerContext *ctx) {
  if (ctx != nullptr) ctx->failed = 1;
  return -1;
}

int DerOpen(DerContext *ctx, uint32_t tag) {
  if (DerIsEncoder(ctx)) return DerBegin(ctx, nullptr, tag);
  if (DerEnter(ctx, nullptr, tag) != 0 && ctx != nullptr) ctx->failed = 1;
  return DerResult(ctx);
}

int DerClose(DerContext *ctx) {
  return DerIsEncoder(ctx) ? DerEnd(ctx, nullptr) : DerLeave(ctx, nullptr);
}

int DerOpenOptional(DerContext *ctx, uint32_t tag, bool present) {
  if (DerFailed(ctx)) return -1;
  if (DerIsEncoder(ctx)) {
    if (!present) return 0;
    return DerBegin(ctx, nullptr, tag) == 0 ? 1 : -1;
  }
  if (DerEnter(ctx, nullptr, DerOptional(tag)) == 0) return 1;
  return DerFailed(ctx) ? -1 : 0;
}

int DerInsert(DerContext *ctx, const uint8_t *element, uint32_t length) {
  if (!DerIsEncoder(ctx)) return DerFail(ctx);
  const DerItem raw = {length, element, 0};
  if (DerBegin(ctx, &raw, kDerAnyTag) != 0) return -1;
  return DerEnd(ctx, nullptr);
}

int DerField(DerContext *ctx, DerItem *item, uint32_t tag) {
  if (DerFailed(ctx)) return -1;
  if (DerIsEncoder(ctx)) {
    if (item == nullptr) return 0;
    if (item->data != nullptr && item->length > 0) return DerPut(ctx, item, tag);
    if (item->value != 0) {
      const DerItem number = {0, nullptr, item->value};
      return DerPut(ctx, &number, kDerInteger);
    }
    return 0;
  }
  if (DerGet(ctx, item, tag) != 0 && !IsOptional(tag)) ctx->failed = 1;
  return DerResult(ctx);
}

int DerExplicitField(DerContext *ctx, uint32_t n, DerItem *item, uint32_t innerTag) {
  const bool present = item != nullptr && item->data != nullptr && item->length > 0;
  const int opened = DerOpenOptional(ctx, kDerContext0 + n, present);
  if (opened <= 0) return opened;
  DerField(ctx, item, DerIsEncoder(ctx) ? innerTag : DerOptional(innerTag));
  return DerClose(ctx);
}
