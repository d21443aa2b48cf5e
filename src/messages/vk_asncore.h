// The library's DER writer and reader (ITU-T X.690, single-octet identifiers).
//
// One context type serves both directions. A structure codec is written once
// as a sequence of fields and runs unchanged as encoder and decoder: it asks
// DerIsEncoder() (or simply uses the direction-neutral helpers DerOpen,
// DerClose, DerField, DerExplicitField, DerOpenOptional at the end of this
// header) and the context begins/puts/ends or enters/gets/leaves.
//
// A typical codec:
//
//   int CodeThing(DerContext *der, DerItem *version, DerItem *name, DerItem *extra) {
//     DerOpen(der, kDerSequence);
//     DerField(der, version, kDerInteger);              // required
//     DerField(der, name, kDerUtf8String);              // required
//     DerExplicitField(der, 0, extra, kDerOctetString); // optional [0] { OCTET STRING }
//     DerClose(der);
//     return DerResult(der);
//   }
//
// Every operation on a context whose sticky failed state is set returns -1 and
// changes nothing, so a codec built from the helpers may run its steps without
// checking each one and ask DerResult() at the end; it must check before doing
// anything else with a decoded item (a conversion, a copy).
//
// Ownership: the caller owns every input and output byte. A decoder never
// copies: decoded items and element views point into the decoder's input,
// which must outlive them. An encoder writes into the caller's output buffer;
// its scratch buffers and the level array are the context's own (heap) and are
// released by DerEncoderFinish / DerDecoderFree, which must be called on every
// initialised context, failed or not. Scratch buffers are wiped before release:
// they held copies of the values written.
#ifndef VK_ASNCORE_H
#define VK_ASNCORE_H

#include <cstddef>
#include <cstdint>

// Bounds of a decoder input and of an encoder output buffer.
constexpr uint32_t kDerMinSize = 4;
constexpr uint32_t kDerMaxSize = 16000;
// Levels of a fresh context (indices 0..5) and the growth step.
constexpr uint32_t kDerInitialLevels = 6;
constexpr uint32_t kDerLevelGrowth = 5;
// Largest length the encoder writes (two length octets).
constexpr uint32_t kDerMaxEncodedLength = 65535;
// Largest element header the decoder reads: identifier, 0x84, four octets.
constexpr uint32_t kDerMaxHeaderSize = 6;
// Largest encoding DerWriteUint32 produces: 02 05 00 xx xx xx xx.
constexpr uint32_t kDerUint32MaxSize = 7;

// Identifier octets used by the system.
constexpr uint32_t kDerInteger = 0x02;
constexpr uint32_t kDerBitString = 0x03;
constexpr uint32_t kDerOctetString = 0x04;
constexpr uint32_t kDerNull = 0x05;
constexpr uint32_t kDerOid = 0x06;
constexpr uint32_t kDerUtf8String = 0x0C;
constexpr uint32_t kDerPrintableString = 0x13;
constexpr uint32_t kDerGeneralizedTime = 0x18;
constexpr uint32_t kDerSequence = 0x30;
constexpr uint32_t kDerSet = 0x31;
constexpr uint32_t kDerContext0 = 0xA0;  // [n] constructed is kDerContext0 + n
// Tag 0 in a decoder accepts any identifier octet.
constexpr uint32_t kDerAnyTag = 0;
// A decoder tag argument with any of bits 12..15 set names an optional value
// (absent is not a failure). The system writes it as 0xF000 + tag; an encoder
// ignores these bits.
constexpr uint32_t kDerOptional = 0xF000;
constexpr uint32_t DerOptional(uint32_t tag) { return kDerOptional | tag; }

// A read-only view of bytes: a decoder input, a whole element, the written
// bytes of an encoder level.
struct DerBuffer {
  uint32_t length;
  const uint8_t *data;
};

// One field value handed between structure codecs and the context.
// Encoding: `length` content bytes at `data`; with length 0 a non-zero `value`
//   is written as an INTEGER instead (see DerPut).
// Decoding: `data` points into the input at the content (identifier and
//   length octets excluded), `length` counts it, and `value` holds a small
//   INTEGER (content of at most 4 octets read with tag kDerInteger), else 0.
struct DerItem {
  uint32_t length;
  const uint8_t *data;
  uint32_t value;
};

struct DerLevel {
  // Decoder: the content of the value this level represents (into the input).
  // Encoder: the level's buffer (level 0: the caller's output; others: scratch).
  uint8_t *buffer;        // encoder only
  const uint8_t *data;    // decoder content / encoder buffer
  uint32_t length;        // decoder: content bytes; encoder: capacity
  uint32_t position;      // bytes consumed / bytes written
  uint32_t tagPosition;   // encoder: where DerBegin put the tag in the enclosing level
  uint8_t tag;            // encoder: identifier octet written by DerBegin
  uint8_t raw;            // encoder: opened by a raw insert (no tag of its own)
};

// The nesting state of one encoding or decoding run. Treat as opaque: use the
// functions below. Zero-filling a context makes it a failed, empty one.
struct DerContext {
  DerLevel *levels;        // heap, lastLevel + 1 records
  uint8_t *output;         // encoder: the caller's output; null in a decoder
  uint32_t outputCapacity; // encoder: capacity of the caller's output
  uint32_t depth;          // index of the current level
  uint32_t lastLevel;      // highest usable level index
  int32_t failed;          // sticky: once set every operation returns -1
};

// ---- primitive elements (no context) ---------------------------------------

// Reads the element whose identifier octet is at `element`, which may occupy at
// most `available` bytes (0 or null element: no element). `expectedTag` is the
// identifier octet required (kDerAnyTag for any).
// Returns the element's total size (identifier, length octets, content) and sets
// *content / *length to its content; returns 0 and sets *content to null,
// *length to 0 when there is no element, the tag differs, the length field is
// malformed (more than four length octets, or octets missing), or the element
// would pass `available`. Nothing outside [element, element + available) is read.
// Adjustments by the element's own identifier octet:
//  - INTEGER: leading 00 octets each followed by an octet >= 0x80 are skipped
//    (at least one content octet remains); the total still counts them.
//  - BIT STRING: the unused-bits octet is skipped (content + 1, length - 1);
//    a BIT STRING without that octet is malformed.
// Accepted non-DER forms: the length octet 0x80 (reads as length 0), long-form
// lengths below 128, INTEGERs with redundant leading zeros.
// Either of content / length may be null when not wanted.
[[nodiscard]] uint32_t DerReadElement(const uint8_t *element, uint32_t available,
                                      const uint8_t **content, uint32_t *length,
                                      uint8_t expectedTag);

// Writes one element: identifier `tag`, the length, and the content.
//  - tag 0x02: the content is an unsigned big-endian number: redundant leading
//    zero octets are dropped and a 00 octet is put in front of a first octet
//    >= 0x80 (empty content encodes the number 0).
//  - tag 0x03: a 00 octet (no unused bits) is put in front of the content.
// With `output` null nothing is written and the size is returned (capacity is
// then ignored). Returns the number of bytes written (or needed), or 0 when
// `content` is null (with a non-zero length), the encoded length would exceed
// 65535, or the element does not fit `capacity` (nothing is written then).
[[nodiscard]] uint32_t DerWriteElement(uint8_t *output, uint32_t capacity, const uint8_t *content,
                                       uint32_t length, uint8_t tag);

// Writes `value` as an INTEGER (02 01 00 for 0; 02 05 00 80 00 00 01 for
// 0x80000001). Output null: size only. Returns the bytes written, or 0 when
// they do not fit `capacity`. At most kDerUint32MaxSize bytes.
[[nodiscard]] uint32_t DerWriteUint32(uint8_t *output, uint32_t capacity, uint32_t value);

// ---- encoder -----------------------------------------------------------------

// Starts an encoder writing into output[0..capacity). The capacity must be
// kDerMinSize..kDerMaxSize and output not null; otherwise (or when memory runs
// out) the context is failed and -1 is returned. Allocates the level array and
// one zero-filled scratch buffer of `capacity` bytes for each level above 0.
[[nodiscard]] int DerEncoderInit(DerContext *ctx, uint8_t *output, uint32_t capacity);

// Opens a constructed value: writes the identifier octet `tag` at the current
// level and makes a fresh level current. With `raw` not null its bytes (an
// element already encoded, e.g. a Name) are copied into the current level
// instead of the tag; close it right away with DerEnd to insert them unchanged.
// The level array grows by five levels when the depth reaches its end.
// Fails (-1, failed state) when the bytes do not fit or memory runs out.
[[nodiscard]] int DerBegin(DerContext *ctx, const DerItem *raw, uint32_t tag);

// Closes the current level into the enclosing one: the tag DerBegin wrote is
// followed by the length and the level's bytes (for tag 0x02 / 0x03 the
// INTEGER / BIT STRING rules of DerWriteElement apply). A level that received
// nothing becomes an empty value (tag 00); a raw level stays as inserted.
// `result`, when given, receives the enclosing level's written bytes.
// Fails at depth 0, when the value does not fit, or when bytes were added to a
// raw level.
[[nodiscard]] int DerEnd(DerContext *ctx, DerBuffer *result);

// Writes one primitive element at the current level: a non-zero `value` with
// length 0 as an INTEGER (whatever the tag), otherwise DerWriteElement of the
// item's bytes with the low 8 bits of `tag`. Fails when the item is null, its
// data is null, or the element does not fit the level.
[[nodiscard]] int DerPut(DerContext *ctx, const DerItem *item, uint32_t tag);

// Ends an encoding run and releases the context's storage (always, also for a
// failed context). Returns 0 and sets *length (if not null) to the number of
// bytes written to the caller's output; returns -1 with *length 0 when the run
// failed or values are still open. Nothing is written beyond the capacity
// given to DerEncoderInit, also on failure.
[[nodiscard]] int DerEncoderFinish(DerContext *ctx, uint32_t *length);

// ---- decoder -----------------------------------------------------------------

// Starts a decoder on input[0..length). The length must be kDerMinSize..
// kDerMaxSize and input not null; otherwise (or when memory runs out) the
// context is failed and -1 is returned. The input must outlive the context and
// every item read from it.
[[nodiscard]] int DerDecoderInit(DerContext *ctx, const uint8_t *input, uint32_t length);

// Enters the next value of the current level, which must carry `tag` (any for
// kDerAnyTag), and makes its content the current level (position 0).
// `element`, when given, receives the whole value (identifier to end).
// Optional tags (DerOptional): when the level is exhausted or the next
// identifier differs, returns -1 without failing the context ("absent"); a
// value that carries the tag but is malformed fails the context.
// Required tags: missing, different or malformed values fail the context.
// After -1 the position is unchanged.
[[nodiscard]] int DerEnter(DerContext *ctx, DerBuffer *element, uint32_t tag);

// Reads the next value of the current level as a whole; the same presence rules
// as DerEnter. `item`, when given, receives content and length, and the small
// value when tag's low octet is 0x02 and the content has at most 4 octets
// (else value 0); a null item skips the value. On -1 the item is untouched.
[[nodiscard]] int DerGet(DerContext *ctx, DerItem *item, uint32_t tag);

// Returns to the enclosing level; what was not read of the level left is
// skipped. `rest`, when given, receives the enclosing level's content and the
// position reached in it (length = bytes consumed). Fails at depth 0.
[[nodiscard]] int DerLeave(DerContext *ctx, DerBuffer *rest);

// Releases the decoder's storage. Always 0.
int DerDecoderFree(DerContext *ctx);

// ---- state -------------------------------------------------------------------

// True for an encoder context (one made by DerEncoderInit).
bool DerIsEncoder(const DerContext *ctx);
// True once the sticky failed state is set.
bool DerFailed(const DerContext *ctx);
// 0 while the run is sound, -1 once it failed: the result of a codec.
[[nodiscard]] int DerResult(const DerContext *ctx);
// Sets the failed state: for a codec's own checks (a text that does not
// convert, a value out of range). Returns -1.
int DerFail(DerContext *ctx);

// ---- direction-neutral helpers for structure codecs --------------------------
// Each returns 0, or -1 when the context's failed state is set (by this step or
// an earlier one). Absent optional values are not failures. Unlike the
// operations above they need not be checked one by one: the failed state is
// sticky, so a codec checks DerResult() before it uses what it read.

// Begins (encoder) or enters (decoder) a required constructed value.
int DerOpen(DerContext *ctx, uint32_t tag);
// Ends (encoder) or leaves (decoder) the current constructed value.
int DerClose(DerContext *ctx);

// An optional constructed value. Encoder: begins it when `present` is true.
// Decoder: enters it when the next value carries the tag (`present` ignored).
// Returns 1 when the value was opened (close it with DerClose), 0 when it is
// absent / left out, -1 on failure.
int DerOpenOptional(DerContext *ctx, uint32_t tag, bool present);

// Encoder only: copies an element that is already encoded (e.g. a Name) into
// the current level unchanged (a raw DerBegin closed by DerEnd at once).
int DerInsert(DerContext *ctx, const uint8_t *element, uint32_t length);

// One primitive field under the field rule.
// Encoder: an item with data and a length above 0 is written with the tag's low
//   octet; otherwise a non-zero value is written as an INTEGER; otherwise (and
//   for a null item) nothing is written.
// Decoder: DerGet with `tag` (use DerOptional(tag) for an optional field; an
//   absent one leaves the item untouched). A null item skips the value.
int DerField(DerContext *ctx, DerItem *item, uint32_t tag);

// An optional explicitly tagged field [n] holding one primitive value.
// Encoder: [n] { value } written only when the item has data and a length above
//   0. Decoder: when [n] follows, it is entered, its value read as an optional
//   `innerTag` into the item, and left; otherwise the item is untouched.
int DerExplicitField(DerContext *ctx, uint32_t n, DerItem *item, uint32_t innerTag);

// Tests only: called with each encoder scratch buffer (and its size) as the
// context releases it, right before it returns to the heap; null removes it.
using DerReleaseObserver = void (*)(const uint8_t *buffer, uint32_t size);
void DerSetReleaseObserverForTesting(DerReleaseObserver observer);

#endif  // VK_ASNCORE_H
