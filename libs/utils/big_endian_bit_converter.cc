// Big-endian integer reads.
#include "gantlet/big_endian_bit_converter.h"

#include <cstdlib>

namespace {

// The `width` bytes at bytes[start], most significant first.
uint64_t ReadBigEndian(const uint8_t* bytes, size_t start, int width) {
  uint64_t value = 0;
  for (int i = 0; i < width; ++i)
    value = (value << 8) | bytes[start + static_cast<size_t>(i)];
  return value;
}

}  // namespace

uint16_t BigEndianBitConverter::ToUInt16(const uint8_t* bytes, size_t start) {
  return static_cast<uint16_t>(ReadBigEndian(bytes, start, 2));
}

int16_t BigEndianBitConverter::ToInt16(const uint8_t* bytes, size_t start) {
  return static_cast<int16_t>(ToUInt16(bytes, start));
}

uint32_t BigEndianBitConverter::ToUInt32(const uint8_t* bytes, size_t start) {
  return static_cast<uint32_t>(ReadBigEndian(bytes, start, 4));
}

int32_t BigEndianBitConverter::ToInt32(const uint8_t* bytes, size_t start) {
  return static_cast<int32_t>(ToUInt32(bytes, start));
}

int64_t BigEndianBitConverter::ToInt64(const uint8_t* bytes, size_t start) {
  return static_cast<int64_t>(ReadBigEndian(bytes, start, 8));
}

uint8_t* BigEndianBitConverter::ReverseBytes(const uint8_t* bytes, size_t start, size_t count) {
  if (bytes == nullptr || count == 0)
    return nullptr;
  uint8_t* block = static_cast<uint8_t*>(std::malloc(count));
  if (block == nullptr)
    return nullptr;
  for (size_t i = 0; i < count; ++i)
    block[i] = bytes[start + count - 1 - i];
  return block;
}
