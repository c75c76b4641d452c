// Big-endian integer reads.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "gantlet/big_endian_bit_converter.h"

namespace {

const uint8_t kBytes[] = {0x00, 0x80, 0x01, 0xFF, 0xFE, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC};

TEST(BigEndianBitConverter, ReadsEveryWidthAtAnOffset) {
  struct Case {
    size_t start;
    uint16_t u16;
    uint32_t u32;
    int64_t i64;
  } cases[] = {
      {0, 0x0080, 0x008001FFu, 0x008001FFFE123456},
      {1, 0x8001, 0x8001FFFEu, static_cast<int64_t>(0x8001FFFE12345678ull)},
      {3, 0xFFFE, 0xFFFE1234u, static_cast<int64_t>(0xFFFE123456789ABCull)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(BigEndianBitConverter::ToUInt16(kBytes, c.start), c.u16) << c.start;
    EXPECT_EQ(BigEndianBitConverter::ToInt16(kBytes, c.start), static_cast<int16_t>(c.u16));
    EXPECT_EQ(BigEndianBitConverter::ToUInt32(kBytes, c.start), c.u32) << c.start;
    EXPECT_EQ(BigEndianBitConverter::ToInt32(kBytes, c.start), static_cast<int32_t>(c.u32));
    EXPECT_EQ(BigEndianBitConverter::ToInt64(kBytes, c.start), c.i64) << c.start;
  }
  // Sign: the high bit makes the signed reading negative.
  EXPECT_EQ(BigEndianBitConverter::ToInt16(kBytes, 3), -2);
  EXPECT_EQ(BigEndianBitConverter::ToInt32(kBytes, 3), -126412);
  EXPECT_EQ(BigEndianBitConverter::ToInt16(kBytes, 1), -32767);
}

TEST(BigEndianBitConverter, ReverseBytes) {
  std::unique_ptr<uint8_t, decltype(&std::free)> reversed(
      BigEndianBitConverter::ReverseBytes(kBytes, 5, 4), &std::free);
  ASSERT_NE(reversed, nullptr);
  EXPECT_EQ(std::vector<uint8_t>(reversed.get(), reversed.get() + 4),
            (std::vector<uint8_t>{0x78, 0x56, 0x34, 0x12}));

  std::unique_ptr<uint8_t, decltype(&std::free)> one(
      BigEndianBitConverter::ReverseBytes(kBytes, 10, 1), &std::free);
  ASSERT_NE(one, nullptr);
  EXPECT_EQ(*one, 0xBC);

  EXPECT_EQ(BigEndianBitConverter::ReverseBytes(kBytes, 0, 0), nullptr);
  EXPECT_EQ(BigEndianBitConverter::ReverseBytes(nullptr, 0, 4), nullptr);
}

}  // namespace
