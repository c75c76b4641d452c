// Compact JSON text of the export's large results (the media map, a chat's messages), written
// from SAX calls.
//
// The text is exactly what rapidjson's Writer (default flags) writes for the same calls, and so
// what AssJsonUtil writes for the value they would build, for well-formed UTF-8: passed through
// byte for byte, only control characters, '"' and '\\' escaped. Unlike those writers it writes
// each ill-formed UTF-8 sequence of a text or member name as U+FFFD
// (BASUtf8Text::MakeValid), so that the text is always valid JSON.
//
// It exists for speed: the export writes about a thousand bytes per message, and rapidjson's
// writer spends its time per byte and per value on the bookkeeping of a general writer. It
// takes the calls the export makes (objects, arrays, texts and integers), so the code that makes
// them can fill a document as well.
#ifndef FERNHOOK_CHAT_JSON_TEXT_H_
#define FERNHOOK_CHAT_JSON_TEXT_H_

#include <cstddef>
#include <cstdint>
#include <string_view>

#include <rapidjson/rapidjson.h>
#include <rapidjson/stringbuffer.h>

namespace fernhook {

// Not safe to share between threads; separate objects are independent. Every call returns true
// (the form of rapidjson's handlers).
class JsonText {
 public:
  // Drops the text and starts a new one; the room stays for the next text.
  void Clear();
  // The text written since Clear, valid until the next call, followed by a NUL byte.
  std::string_view Text() const { return std::string_view(buffer_.GetString(), buffer_.GetSize()); }

  bool StartObject();
  bool EndObject(rapidjson::SizeType memberCount = 0);
  bool StartArray();
  bool EndArray(rapidjson::SizeType elementCount = 0);
  // `copy` is accepted for the handler form and means nothing here: the text is written at once.
  bool Key(const char* text, rapidjson::SizeType length, bool copy = false);
  bool String(const char* text, rapidjson::SizeType length, bool copy = false);
  bool Int(int value);
  bool Int64(int64_t value);
  // A member name with no byte to escape (one written in the code): Key without the check.
  void PlainKey(std::string_view name);
  // Text written as it is, outside the SAX calls (an envelope around a result written by them).
  void Raw(std::string_view text);

 private:
  // Objects and arrays nest no deeper than this in the export's texts.
  static constexpr int kMaxDepth = 8;

  // The separator before a value or a member name.
  void Separate();
  void Open(char bracket);
  void Close(char bracket);
  void Quoted(const char* text, size_t length);

  rapidjson::StringBuffer buffer_;
  int depth_ = 0;
  // Per open object or array: whether it has no element yet.
  bool empty_[kMaxDepth + 1] = {};
  // A member name was written; its value takes no separator.
  bool afterKey_ = false;
};

// The StaticKey of exact_builder.h for JsonText: names written in the code need no escape.
template <size_t N>
void StaticKey(JsonText& out, const char (&name)[N]) {
  out.PlainKey(std::string_view(name, N - 1));
}

}  // namespace fernhook

#endif  // FERNHOOK_CHAT_JSON_TEXT_H_
