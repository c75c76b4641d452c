// A small, strict reader of the protocol buffer wire format, enough to walk one serialized message
// field by field without a schema. It never reads outside the buffer it was given and rejects
// anything malformed instead of guessing: truncated fields, varints longer than ten bytes or
// wider than 64 bits, lengths beyond the buffer, field number 0, and the group wire types.
#ifndef VARNEL_PROTO_WIRE_H_
#define VARNEL_PROTO_WIRE_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

namespace varnel {

enum class WireType : uint8_t {
  kVarint = 0,
  kFixed64 = 1,
  kLengthDelimited = 2,
  kFixed32 = 5,
};

// One field as it stands in the message. For kLengthDelimited `bytes` views the payload (inside
// the reader's buffer, valid as long as that buffer); for the other types `value` holds the
// number (fixed-width values little-endian decoded).
struct WireField {
  uint32_t number = 0;
  WireType type = WireType::kVarint;
  uint64_t value = 0;
  std::span<const uint8_t> bytes;
};

// Walks the fields of one message. Not thread-safe; cheap to copy.
class WireReader {
 public:
  explicit WireReader(std::span<const uint8_t> message) : data_(message) {}

  enum class Step {
    kField = 1,  // *field holds the next field
    kEnd = 2,    // the message ended exactly at a field boundary
    kError = 3,  // malformed; the reader stays in error from then on
  };

  Step Next(WireField* field);

  // Offset of the next unread byte.
  size_t position() const { return pos_; }

 private:
  bool ReadVarint(uint64_t* value);

  std::span<const uint8_t> data_;
  size_t pos_ = 0;
  bool failed_ = false;
};

// Hands every field of `message` to `take`, in order. False when the message is malformed or
// `take` returned false (which stops the walk); true when it parsed to its last byte.
bool ReadWireFields(std::span<const uint8_t> message,
                    const std::function<bool(const WireField& field)>& take);

}  // namespace varnel

#endif  // VARNEL_PROTO_WIRE_H_
