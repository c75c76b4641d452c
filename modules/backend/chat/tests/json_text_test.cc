// JsonText against rapidjson's own Writer, which writes the text the export's readers have
// always received: the same calls must give the same bytes.
#include "json_text.h"

#include "exact_builder.h"

#include <cstdint>
#include <functional>
#include <limits>
#include <string>

#include <gtest/gtest.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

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

// Every byte value at every place of a word and of the tail (texts are checked eight bytes at a
// time, the rest one by one).
TEST(JsonText, EveryByteInAText) {
  for (int c = 0; c < 256; ++c) {
    for (size_t length : {size_t{3}, size_t{19}}) {
      for (size_t at = 0; at < length; ++at) {
        std::string value(length, 'x');
        value[at] = static_cast<char>(c);
        ExpectSameText([&](JsonText& out) { Strings(out, value); },
                       [&](auto& out) { Strings(out, value); },
                       "byte " + std::to_string(c) + " at " + std::to_string(at));
      }
    }
  }
  std::string all;  // every byte value at once
  for (int c = 255; c >= 0; --c)
    all.push_back(static_cast<char>(c));
  ExpectSameText([&](JsonText& out) { Strings(out, all); }, [&](auto& out) { Strings(out, all); },
                 "all bytes");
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
