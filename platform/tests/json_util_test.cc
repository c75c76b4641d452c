// JSON helpers over rapidjson.
#include "marrow/json_util.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "marrow/utf8_text.h"

namespace {

TEST(AssJsonUtil, BuildsObjectsAndArraysInCallOrder) {
  rapidjson::Document document;
  document.SetObject();
  auto& allocator = document.GetAllocator();
  std::string key = "text";
  AssJsonUtil::AddJsonDictStringValue(document, allocator, key.c_str(), "caf\xC3\xA9 \"q\"");
  key = "overwritten";  // the key was copied, not referenced
  AssJsonUtil::AddJsonDictStringValue(document, allocator, "null_text", nullptr);
  AssJsonUtil::AddJsonDictStringValue(document, allocator, "std", std::string("a\0b", 3));
  AssJsonUtil::AddJsonDictIntValue(document, allocator, "int", -7);
  AssJsonUtil::AddJsonDictInt64Value(document, allocator, "int64",
                                     std::numeric_limits<int64_t>::min());
  AssJsonUtil::AddJsonDictUInt64Value(document, allocator, "uint64",
                                      std::numeric_limits<uint64_t>::max());

  rapidjson::Value array(rapidjson::kArrayType);
  AssJsonUtil::PushJsonArrayIntValue(array, allocator, 1);
  AssJsonUtil::PushJsonArrayStringValue(array, allocator, "two");
  AssJsonUtil::PushJsonArrayStringValue(array, allocator, nullptr);
  rapidjson::Value inner(rapidjson::kObjectType);
  AssJsonUtil::AddJsonDictIntValue(inner, allocator, "k", 3);
  AssJsonUtil::PushJsonArrayObjectValue(array, allocator, inner);
  EXPECT_TRUE(inner.IsNull());  // moved in
  AssJsonUtil::AddJsonDictObjectValue(document, allocator, "list", array);
  EXPECT_TRUE(array.IsNull());

  EXPECT_EQ(AssJsonUtil::ToString(document),
            "{\"text\":\"caf\xC3\xA9 \\\"q\\\"\",\"null_text\":\"\",\"std\":\"a\\u0000b\","
            "\"int\":-7,\"int64\":-9223372036854775808,\"uint64\":18446744073709551615,"
            "\"list\":[1,\"two\",\"\",{\"k\":3}]}");
}

TEST(AssJsonUtil, NullValuesBecomeContainers) {
  rapidjson::Document document;
  rapidjson::Value object;
  AssJsonUtil::AddJsonDictIntValue(object, document.GetAllocator(), "a", 1);
  rapidjson::Value array;
  AssJsonUtil::PushJsonArrayIntValue(array, document.GetAllocator(), 2);
  EXPECT_EQ(AssJsonUtil::ToString(object), "{\"a\":1}");
  EXPECT_EQ(AssJsonUtil::ToString(array), "[2]");
  // A value of another kind is left alone rather than asserting inside rapidjson.
  rapidjson::Value number(5);
  AssJsonUtil::AddJsonDictIntValue(number, document.GetAllocator(), "a", 1);
  AssJsonUtil::PushJsonArrayIntValue(number, document.GetAllocator(), 1);
  EXPECT_EQ(AssJsonUtil::ToString(number), "5");
}

TEST(AssJsonUtil, PrettyStringIndentsWithFourSpaces) {
  rapidjson::Document document;
  document.Parse("{\"a\":1,\"b\":[true,null]}");
  EXPECT_EQ(AssJsonUtil::ToPrettyString(document),
            "{\n    \"a\": 1,\n    \"b\": [\n        true,\n        null\n    ]\n}");
}

// A parsed file may hold a number out of the double range, read as infinity; the text written
// for it must still be complete JSON.
TEST(AssJsonUtil, NonFiniteNumbersAreWrittenAsNull) {
  rapidjson::Document document;
  document.Parse("{\"big\":2e308,\"small\":-2e308,\"after\":1}");
  ASSERT_FALSE(document.HasParseError());
  ASSERT_TRUE(std::isinf(document["big"].GetDouble()));
  document.AddMember("nan", std::nan(""), document.GetAllocator());
  EXPECT_EQ(AssJsonUtil::ToString(document),
            "{\"big\":null,\"small\":null,\"after\":1,\"nan\":null}");
  EXPECT_EQ(AssJsonUtil::ToPrettyString(document),
            "{\n    \"big\": null,\n    \"small\": null,\n    \"after\": 1,\n"
            "    \"nan\": null\n}");
}

// The envelope form must give exactly the text of adding the member and writing the whole, and
// must leave the lent value as it was.
TEST(AssJsonUtil, ToStringWithMemberMatchesAddingTheMember) {
  const struct {
    const char* object;  // JSON text; nullptr for a null value
    const char* value;
  } cases[] = {
      {"{}", "[]"},
      {"{\"stage\":2,\"text\":\"a\\u0000\\\"b\"}", "[{\"k\":[1,2.5,null,true]},\"x\"]"},
      {"{\"big\":2e308}", "{\"nested\":{\"deep\":-2e308}}"},
      {nullptr, "7"},
      {"5", "{\"ignored\":1}"},
      {"[1]", "2"},
  };
  for (const auto& c : cases) {
    rapidjson::Document object;
    if (c.object != nullptr)
      object.Parse(c.object);
    rapidjson::Document value;
    value.Parse(c.value);
    ASSERT_FALSE(value.HasParseError()) << c.value;
    const std::string valueBefore = AssJsonUtil::ToString(value);

    const std::string written = AssJsonUtil::ToStringWithMember(object, "result", value);

    rapidjson::Document expected;
    expected.CopyFrom(object, expected.GetAllocator());
    rapidjson::Value copy(value, expected.GetAllocator());
    AssJsonUtil::AddJsonDictObjectValue(expected, expected.GetAllocator(), "result", copy);
    EXPECT_EQ(written, AssJsonUtil::ToString(expected)) << (c.object ? c.object : "null");
    EXPECT_EQ(AssJsonUtil::ToString(value), valueBefore);
  }
}

// ToString copies plain strings in one piece; the text must still be exactly rapidjson's.
TEST(AssJsonUtil, ToStringWritesEveryByteAsRapidjsonDoes) {
  std::vector<std::string> texts = {"", "plain", std::string(31, 'a'), std::string(64, 'b')};
  for (int byte = 0; byte < 256; ++byte) {
    // The byte alone, and at the start, in the middle and at the end of 32- and 33-byte blocks.
    const char c = static_cast<char>(byte);
    texts.push_back(std::string(1, c));
    for (size_t length : {32u, 33u, 70u}) {
      for (size_t at : {size_t{0}, length / 2, length - 1}) {
        std::string text(length, 'x');
        text[at] = c;
        texts.push_back(text);
      }
    }
  }
  for (const std::string& text : texts) {
    rapidjson::Document document(rapidjson::kObjectType);
    auto& allocator = document.GetAllocator();
    rapidjson::Value value(text.data(), static_cast<rapidjson::SizeType>(text.size()), allocator);
    rapidjson::Value name(text.data(), static_cast<rapidjson::SizeType>(text.size()), allocator);
    document.AddMember(name, value, allocator);
    rapidjson::StringBuffer reference;
    rapidjson::Writer<rapidjson::StringBuffer> writer(reference);
    document.Accept(writer);
    ASSERT_EQ(AssJsonUtil::ToString(document), reference.GetString()) << text;
  }
}

// The UTF-8 writer: member names and texts with ill-formed sequences come out as U+FFFD, and a
// reader that checks the encoding accepts the text; well-formed text is written as rapidjson's
// own writer writes it, NUL and escapes included.
TEST(AssUtf8Writer, WritesOnlyWellFormedUtf8) {
  struct Case {
    std::string text;
    std::string written;  // the JSON string written for it, quotes included
  };
  const Case cases[] = {
      {"plain \"quoted\"", "\"plain \\\"quoted\\\"\""},
      {std::string("nul\0after", 9), "\"nul\\u0000after\""},
      {"\xF0\x9F\x98\x80 \xE4\xB8\xAD", "\"\xF0\x9F\x98\x80 \xE4\xB8\xAD\""},
      {"bad \xFF byte", "\"bad \xEF\xBF\xBD byte\""},
      {"cut \xE2\x82", "\"cut \xEF\xBF\xBD\""},
      {"\xC0\xAF\x01", "\"\xEF\xBF\xBD\xEF\xBF\xBD\\u0001\""},
      {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.written);
    rapidjson::Document document(rapidjson::kObjectType);
    auto& allocator = document.GetAllocator();
    rapidjson::Value value(c.text.data(), static_cast<rapidjson::SizeType>(c.text.size()),
                           allocator);
    rapidjson::Value name(c.text.data(), static_cast<rapidjson::SizeType>(c.text.size()),
                          allocator);
    document.AddMember(name, value, allocator);
    rapidjson::StringBuffer buffer;
    AssFiniteWriter<AssUtf8Writer<rapidjson::Writer<rapidjson::StringBuffer>>> writer(buffer);
    document.Accept(writer);
    const std::string text(buffer.GetString(), buffer.GetSize());
    EXPECT_EQ(text, "{" + c.written + ":" + c.written + "}");
    rapidjson::Document strict;
    strict.Parse<rapidjson::kParseValidateEncodingFlag>(text.data(), text.size());
    EXPECT_FALSE(strict.HasParseError()) << text;
  }
}

// The member readers take any value: a missing member, one of another type and a value that is
// no object all give the fallback.
TEST(AssJsonUtil, ReadsMembersOfAnyValue) {
  rapidjson::Document document;
  document.Parse(
      R"({"text":"a\u0000b","int":7,"big":5000000000,"neg":-1,"float":1.5,"null":null})");
  ASSERT_FALSE(document.HasParseError());
  struct Case {
    const char* name;
    bool present;
    std::optional<std::string> text;
    int asInt;
    int64_t asInt64;
  };
  const Case cases[] = {
      {"text", true, std::string("a\0b", 3), -9, -9}, {"int", true, std::nullopt, 7, 7},
      {"big", true, std::nullopt, -9, 5000000000},    {"neg", true, std::nullopt, -1, -1},
      {"float", true, std::nullopt, -9, -9},          {"null", true, std::nullopt, -9, -9},
      {"absent", false, std::nullopt, -9, -9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(AssJsonUtil::FindMemberText(document, c.name), c.text);
    EXPECT_EQ(AssJsonUtil::MemberText(document, c.name), c.text.value_or(""));
    EXPECT_EQ(AssJsonUtil::MemberInt(document, c.name, -9), c.asInt);
    EXPECT_EQ(AssJsonUtil::MemberInt64(document, c.name, -9), c.asInt64);
    EXPECT_EQ(AssJsonUtil::Member(document, c.name) != nullptr, c.present);
  }
  rapidjson::Document array;
  array.Parse("[1]");
  EXPECT_EQ(AssJsonUtil::Member(array, "text"), nullptr);
  EXPECT_EQ(AssJsonUtil::MemberText(array, "text"), "");
  EXPECT_EQ(AssJsonUtil::MemberInt64(array, "text", 3), 3);
}

TEST(AssJsonUtil, ParamsTextIsACompactObjectOfTexts) {
  EXPECT_EQ(AssJsonUtil::ParamsText({}), "{}");
  const std::string key(64, 'f');
  const std::string text = AssJsonUtil::ParamsText({{"backupDir", "/b/\"quoted\"/"},
                                                    {"key", key},
                                                    {"empty", ""},
                                                    {"nul", std::string_view("a\0b", 3)}});
  EXPECT_EQ(text,
            R"({"backupDir":"/b/\"quoted\"/","key":")" + key + R"(","empty":"","nul":"a\u0000b"})");
  // Long enough that the buffer grows several times on the way.
  const std::string long_value(5000, 'x');
  EXPECT_EQ(AssJsonUtil::ParamsText({{"v", long_value}}), R"({"v":")" + long_value + R"("})");
}

}  // namespace
