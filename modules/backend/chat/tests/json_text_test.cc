// JsonText against rapidjson's own Writer, which writes the text the export's readers have
// always received: the same calls must give the same bytes, for texts of well-formed UTF-8.
// An ill-formed sequence is written as U+FFFD: the same bytes as rapidjson's for the text made
// well-formed.
#include "json_text.h"

#include "exact_builder.h"

#include <cstdint>
#include <functional>
#include <limits>
#include <string>

#include <gtest/gtest.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "marrow/utf8_text.h"

namespace {

using fernhook::JsonText;
using fernhook::StaticKey;

// Runs the same calls against both writers and compares the texts.
void ExpectSameText(const std::function<void(JsonText&)>& ours,
                    const std::function<void(rapidjson::Writer<rapidjson::StringBuffer>&)>& theirs,
                    const std::string& what) {
  JsonText text;
  text.Clear();
  ours(text);
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
  theirs(writer);
  EXPECT_EQ(text.Text(), std::string_view(buffer.GetString(), buffer.GetSize())) << what;
}

// Both writers take the same calls: one generic body serves both.
template <typename Handler>
void Strings(Handler& out, const std::string& value) {
  out.StartArray();
  out.String(value.data(), static_cast<rapidjson::SizeType>(value.size()));
  out.EndArray();
}

// The text of one string, checked by a reader that accepts only well-formed UTF-8.
void ExpectStrictJson(const std::string& value, const std::string& what) {
  JsonText text;
  text.Clear();
  Strings(text, value);
  rapidjson::Document strict;
  strict.Parse<rapidjson::kParseValidateEncodingFlag>(text.Text().data(), text.Text().size());
  ASSERT_FALSE(strict.HasParseError()) << what;
  EXPECT_EQ(std::string(strict[0].GetString(), strict[0].GetStringLength()),
            BASUtf8Text::MakeValid(value))
      << what;
}

// Every byte value at every place of a word and of the tail (texts are checked eight bytes at a
// time, the rest one by one).
TEST(JsonText, EveryByteInAText) {
  for (int c = 0; c < 256; ++c) {
    for (size_t length : {size_t{3}, size_t{19}}) {
      for (size_t at = 0; at < length; ++at) {
        std::string value(length, 'x');
        value[at] = static_cast<char>(c);
        const std::string what = "byte " + std::to_string(c) + " at " + std::to_string(at);
        ExpectSameText([&](JsonText& out) { Strings(out, value); },
                       [&](auto& out) { Strings(out, BASUtf8Text::MakeValid(value)); }, what);
        ExpectStrictJson(value, what);
      }
    }
  }
  std::string all;  // every byte value at once
  for (int c = 255; c >= 0; --c)
    all.push_back(static_cast<char>(c));
  ExpectSameText([&](JsonText& out) { Strings(out, all); },
                 [&](auto& out) { Strings(out, BASUtf8Text::MakeValid(all)); }, "all bytes");
  ExpectStrictJson(all, "all bytes");
}

// Ill-formed sequences in texts and member names, each piece one U+FFFD; well-formed ones and
// NUL kept.
TEST(JsonText, IllFormedUtf8BecomesReplacementCharacters) {
  const std::string r = "\xEF\xBF\xBD";
  struct Case {
    const char* name;
    std::string text;
    std::string written;
  };
  const Case cases[] = {
      {"0xFF",
       "a\xFF"
       "b",
       "a" + r + "b"},
      {"cut short", "\xF0\x9F\x98", r},
      {"overlong", "\xC0\xAF", r + r},
      {"surrogate", "\xED\xB0\x80", r + r + r},
      {"emoji kept", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"NUL kept", std::string("a\0b", 3), "a\\u0000b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    JsonText text;
    text.Clear();
    text.StartObject();
    text.Key(c.text.data(), static_cast<rapidjson::SizeType>(c.text.size()));
    text.String(c.text.data(), static_cast<rapidjson::SizeType>(c.text.size()));
    text.EndObject();
    EXPECT_EQ(text.Text(), "{\"" + c.written + "\":\"" + c.written + "\"}");
  }
}

template <typename Handler>
void Nested(Handler& out) {
  out.StartObject();
  out.Key("empty object", 12);
  out.StartObject();
  out.EndObject(0);
  out.Key("empty array", 11);
  out.StartArray();
  out.EndArray(0);
  out.Key("numbers", 7);
  out.StartArray();
  for (int64_t value :
       {int64_t{0}, int64_t{-1}, int64_t{7}, int64_t{std::numeric_limits<int>::min()},
        int64_t{std::numeric_limits<int>::max()}, std::numeric_limits<int64_t>::min(),
        std::numeric_limits<int64_t>::max()}) {
    out.Int64(value);
  }
  out.Int(std::numeric_limits<int>::min());
  out.Int(42);
  out.EndArray(9);
  StaticKey(out, "rows");
  out.StartArray();
  for (int i = 0; i < 3; ++i) {
    out.StartObject();
    out.Key("k\"ey", 4);
    out.String("", 0);
    out.Key("n", 1);
    out.StartArray();
    out.StartObject();
    out.EndObject(0);
    out.StartArray();
    out.EndArray(0);
    out.EndArray(2);
    out.EndObject(2);
  }
  out.EndArray(3);
  out.EndObject(4);
}

TEST(JsonText, NestingAndNumbers) {
  ExpectSameText([](JsonText& out) { Nested(out); }, [](auto& out) { Nested(out); }, "nested");
}

// A text started again keeps nothing of the one before, whatever state that was left in.
TEST(JsonText, ClearStartsAfresh) {
  JsonText text;
  text.Clear();
  text.StartArray();
  text.StartObject();
  text.Key("a", 1);
  text.Clear();
  text.StartArray();
  text.Int(1);
  text.EndArray();
  EXPECT_EQ(text.Text(), "[1]");
}

}  // namespace
