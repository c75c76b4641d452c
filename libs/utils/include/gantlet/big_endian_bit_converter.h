// Reads big-endian integers out of byte buffers. Stateless; safe from any thread.
//
// The caller guarantees that the bytes read (start .. start + width - 1, or the reversed block's
// start .. start + count - 1) lie inside the buffer; nothing is checked.
#ifndef GANTLET_BIG_ENDIAN_BIT_CONVERTER_H_
#define GANTLET_BIG_ENDIAN_BIT_CONVERTER_H_

#include <cstddef>
#include <cstdint>

#include "gantlet/export.h"

class GANTLET_API BigEndianBitConverter {
 public:
  BigEndianBitConverter() = delete;

  // The 2, 4 or 8 bytes at bytes[start] as a big-endian integer. The signed forms are the
  // two's-complement reading of the same bits as the unsigned ones.
  static int16_t ToInt16(const uint8_t* bytes, size_t start);
  static uint16_t ToUInt16(const uint8_t* bytes, size_t start);
  static int32_t ToInt32(const uint8_t* bytes, size_t start);
  static uint32_t ToUInt32(const uint8_t* bytes, size_t start);
  static int64_t ToInt64(const uint8_t* bytes, size_t start);

  // A malloc'ed block of `count` bytes holding bytes[start] .. bytes[start + count - 1] in
  // reverse order; the caller frees it. Null when `count` is 0, `bytes` is null or memory runs
  // out.
  static uint8_t* ReverseBytes(const uint8_t* bytes, size_t start, size_t count);
};

#endif  // GANTLET_BIG_ENDIAN_BIT_CONVERTER_H_
