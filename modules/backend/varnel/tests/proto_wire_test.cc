#include "proto_wire.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace varnel {
namespace {

using Bytes = std::vector<uint8_t>;

struct Expected {
  uint32_t number;
  WireType type;
  uint64_t value;
  std::string bytes;
};

struct WellFormedCase {
  const char* name;
  Bytes input;
  std::vector<Expected> fields;
};

TEST(WireReaderTest, ReadsWellFormedMessages) {
  const WellFormedCase cases[] = {
      {"empty message", {}, {}},
      {"varint", {0x08, 0x96, 0x01}, {{1, WireType::kVarint, 150, ""}}},
      {"largest varint",
       {0x08, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x01},
       {{1, WireType::kVarint, UINT64_MAX, ""}}},
      {"fixed64",
       {0x11, 1, 2, 3, 4, 5, 6, 7, 8},
       {{2, WireType::kFixed64, 0x0807060504030201ull, ""}}},
      {"fixed32", {0x1d, 0xef, 0xbe, 0xad, 0xde}, {{3, WireType::kFixed32, 0xdeadbeef, ""}}},
      {"bytes", {0x22, 3, 'a', 'b', 'c'}, {{4, WireType::kLengthDelimited, 0, "abc"}}},
      {"empty bytes", {0x22, 0}, {{4, WireType::kLengthDelimited, 0, ""}}},
      {"two-byte tag", {0x80, 0x01, 0x05}, {{16, WireType::kVarint, 5, ""}}},
      {"largest field number",
       {0xf8, 0xff, 0xff, 0xff, 0x0f, 0x00},
       {{(1u << 29) - 1, WireType::kVarint, 0, ""}}},
      {"several fields in order",
       {0x08, 0x01, 0x1a, 0x02, 0x0a, 0x00, 0x30, 0x03},
       {{1, WireType::kVarint, 1, ""},
        {3, WireType::kLengthDelimited, 0, std::string("\x0a\x00", 2)},
        {6, WireType::kVarint, 3, ""}}},
  };
  for (const WellFormedCase& c : cases) {
    SCOPED_TRACE(c.name);
    WireReader reader(c.input);
    WireField field;
    for (const Expected& e : c.fields) {
      ASSERT_EQ(reader.Next(&field), WireReader::Step::kField);
      EXPECT_EQ(field.number, e.number);
      EXPECT_EQ(field.type, e.type);
      if (e.type == WireType::kLengthDelimited) {
        EXPECT_EQ(std::string(field.bytes.begin(), field.bytes.end()), e.bytes);
      } else {
        EXPECT_EQ(field.value, e.value);
      }
    }
    EXPECT_EQ(reader.Next(&field), WireReader::Step::kEnd);
    EXPECT_EQ(reader.position(), c.input.size());
  }
}

struct MalformedCase {
  const char* name;
  Bytes input;
};

TEST(WireReaderTest, RejectsMalformedInput) {
  const MalformedCase cases[] = {
      {"tag cut inside its varint", {0x80}},
      {"varint value missing", {0x08}},
      {"varint value cut", {0x08, 0x96}},
      {"varint of eleven bytes",
       {0x08, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x00}},
      {"varint wider than 64 bits",
       {0x08, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x02}},
      {"field number 0", {0x00, 0x01}},
      {"field number above the limit", {0x80, 0x80, 0x80, 0x80, 0x10, 0x00}},
      {"start group", {0x0b}},
      {"end group", {0x0c}},
      {"wire type 6", {0x0e, 0x00}},
      {"wire type 7", {0x0f, 0x00}},
      {"fixed64 cut", {0x09, 1, 2, 3, 4, 5, 6, 7}},
      {"fixed32 cut", {0x0d, 1, 2, 3}},
      {"length beyond the buffer", {0x12, 0x05, 'a', 'b'}},
      {"huge length", {0x12, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f}},
      {"length varint cut", {0x12, 0x80}},
  };
  for (const MalformedCase& c : cases) {
    SCOPED_TRACE(c.name);
    WireReader reader(c.input);
    WireField field;
    EXPECT_EQ(reader.Next(&field), WireReader::Step::kError);
    EXPECT_EQ(reader.Next(&field), WireReader::Step::kError) << "an error must stay an error";
  }
}

TEST(WireReaderTest, ErrorAfterGoodFieldsStopsTheWalk) {
  const Bytes input = {0x08, 0x01, 0x12, 0x09, 'x'};
  WireReader reader(input);
  WireField field;
  ASSERT_EQ(reader.Next(&field), WireReader::Step::kField);
  EXPECT_EQ(reader.Next(&field), WireReader::Step::kError);
  EXPECT_EQ(reader.Next(&field), WireReader::Step::kError);
}

}  // namespace
}  // namespace varnel
