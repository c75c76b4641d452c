/*
 * Walks a protocol buffer message field by field. Next reads one tag and checks its field number
 * and wire type. It then reads a varint, 8 or 4 little-endian bytes, or a length-prefixed span
 * that points into the caller's buffer. ReadWireFields calls Next in a loop and hands each field
 * to a callback until the end, an error, or a refusal by the callback.
 */
#include "proto_wire.h"

namespace varnel {

namespace {

constexpr int kMaxVarintBytes = 10;
// Tags are read as 64-bit varints, but field numbers are capped at 2^29 − 1, so every accepted
// number fits the uint32_t in WireField.
constexpr uint32_t kMaxFieldNumber = (1u << 29) - 1;

uint64_t LoadLittleEndian(const uint8_t* p, int n) {
  uint64_t v = 0;
  // Starts at the last byte so the first byte ends up lowest: the bytes 01 02 give 0x0201.
  for (int i = n - 1; i >= 0; --i) {
    v = (v << 8) | p[i];
  }
  return v;
}

}  // namespace

bool WireReader::ReadVarint(uint64_t* value) {
  uint64_t result = 0;
  for (int i = 0; i < kMaxVarintBytes; ++i) {
    if (pos_ >= data_.size()) {
      return false;  // truncated
    }
    const uint8_t byte = data_[pos_++];
    const uint64_t bits = byte & 0x7f;
    // The tenth byte may only carry the single remaining bit of a 64-bit value.
    if (i == kMaxVarintBytes - 1 && bits > 1) {
      return false;
    }
    // Each byte adds 7 bits, lowest first: AC 02 gives 0x2C | 0x02 << 7 = 300.
    result |= bits << (7 * i);
    if ((byte & 0x80) == 0) {
      *value = result;
      return true;
    }
  }
  return false;  // more than ten bytes
}

WireReader::Step WireReader::Next(WireField* field) {
  if (failed_) {
    return Step::kError;
  }
  if (pos_ == data_.size()) {
    return Step::kEnd;
  }
  // Set before reading, so every early error return leaves the reader in error for later calls.
  failed_ = true;  // cleared again once the whole field has been read

  uint64_t tag = 0;
  if (!ReadVarint(&tag)) {
    return Step::kError;
  }
  const uint64_t number = tag >> 3;
  if (number == 0 || number > kMaxFieldNumber) {
    return Step::kError;
  }
  field->number = static_cast<uint32_t>(number);
  // Reset so that a field never keeps the value or span of the previous one.
  field->value = 0;
  field->bytes = {};

  switch (tag & 7) {
    case 0:
      field->type = WireType::kVarint;
      if (!ReadVarint(&field->value)) {
        return Step::kError;
      }
      break;
    case 1:
      field->type = WireType::kFixed64;
      if (data_.size() - pos_ < 8) {
        return Step::kError;
      }
      field->value = LoadLittleEndian(data_.data() + pos_, 8);
      pos_ += 8;
      break;
    case 2: {
      field->type = WireType::kLengthDelimited;
      uint64_t length = 0;
      if (!ReadVarint(&length)) {
        return Step::kError;
      }
      // The length is compared with the remaining bytes instead of added to pos_, so a huge length
      // cannot wrap around.
      if (length > data_.size() - pos_) {
        return Step::kError;
      }
      field->bytes = data_.subspan(pos_, static_cast<size_t>(length));
      pos_ += static_cast<size_t>(length);
      break;
    }
    case 5:
      field->type = WireType::kFixed32;
      if (data_.size() - pos_ < 4) {
        return Step::kError;
      }
      field->value = LoadLittleEndian(data_.data() + pos_, 4);
      pos_ += 4;
      break;
    default:  // 3 and 4 (groups), 6 and 7 (undefined)
      return Step::kError;
  }
  failed_ = false;
  return Step::kField;
}

bool ReadWireFields(std::span<const uint8_t> message,
                    const std::function<bool(const WireField& field)>& take) {
  WireReader reader(message);
  WireField field;
  for (;;) {
    const WireReader::Step step = reader.Next(&field);
    if (step == WireReader::Step::kEnd)
      return true;
    // A clean end needs kEnd, which Next gives only at an exact field boundary; a partial field
    // gives kError.
    if (step == WireReader::Step::kError || !take(field))
      return false;
  }
}

}  // namespace varnel
