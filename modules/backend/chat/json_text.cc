#include "json_text.h"

#include <charconv>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "marrow/utf8_text.h"

namespace fernhook {
namespace {

// What rapidjson's writer puts after a backslash for each byte; 0: the byte is written as it is.
constexpr char kEscapes[256] = {
    'u', 'u', 'u', 'u', 'u', 'u', 'u', 'u', 'b', 't', 'n', 'u', 'f', 'r', 'u', 'u',  //
    'u', 'u', 'u', 'u', 'u', 'u', 'u', 'u', 'u', 'u', 'u', 'u', 'u', 'u', 'u', 'u',  //
    0,   0,   '"', 0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,    //
    0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,    //
    0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,    //
    0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   '\\'};               // rest 0

constexpr char kHexDigits[] = "0123456789ABCDEF";

// True when no byte of the text needs an escape. Eight bytes at a time: a word has a byte below
// 0x20, or one equal to '"' or '\\', exactly when these bit tests say so (the classic "has a zero
// byte" and "has a byte less than n" tests, exact for n <= 128).
bool IsPlain(const char* text, size_t length) {
  constexpr uint64_t kOnes = 0x0101010101010101;
  constexpr uint64_t kHighs = 0x8080808080808080;
  size_t i = 0;
  for (; i + 8 <= length; i += 8) {
    uint64_t word;
    std::memcpy(&word, text + i, 8);
    const uint64_t control = (word - kOnes * 0x20) & ~word;
    const uint64_t quote = word ^ (kOnes * '"');
    const uint64_t backslash = word ^ (kOnes * '\\');
    const uint64_t special = ((quote - kOnes) & ~quote) | ((backslash - kOnes) & ~backslash);
    if (((control | special) & kHighs) != 0)
      return false;
  }
  for (; i < length; ++i) {
    if (kEscapes[static_cast<unsigned char>(text[i])] != 0)
      return false;
  }
  return true;
}

}  // namespace

void JsonText::Clear() {
  buffer_.Clear();
  depth_ = 0;
  afterKey_ = false;
}

void JsonText::Separate() {
  if (afterKey_) {
    afterKey_ = false;
  } else if (depth_ > 0) {
    if (!empty_[depth_])
      *buffer_.Push(1) = ',';
    empty_[depth_] = false;
  }
}

void JsonText::Open(char bracket) {
  Separate();
  *buffer_.Push(1) = bracket;
  if (depth_ < kMaxDepth)
    ++depth_;
  empty_[depth_] = true;
}

void JsonText::Close(char bracket) {
  *buffer_.Push(1) = bracket;
  if (depth_ > 0)
    --depth_;
}

bool JsonText::StartObject() {
  Open('{');
  return true;
}

bool JsonText::EndObject(rapidjson::SizeType) {
  Close('}');
  return true;
}

bool JsonText::StartArray() {
  Open('[');
  return true;
}

bool JsonText::EndArray(rapidjson::SizeType) {
  Close(']');
  return true;
}

void JsonText::Quoted(const char* text, size_t length) {
  // JSON text is UTF-8, and a phone's database holds whatever bytes it was given: an ill-formed
  // sequence is written as U+FFFD, so that every reader, strict ones too, takes the text.
  const std::string_view view(text, length);
  if (BASUtf8Text::ValidLength(view) != length) {
    const std::string valid = BASUtf8Text::MakeValid(view);
    Quoted(valid.data(), valid.size());
    return;
  }
  if (IsPlain(text, length)) {
    char* out = buffer_.Push(length + 2);
    out[0] = '"';
    std::memcpy(out + 1, text, length);
    out[length + 1] = '"';
    return;
  }
  // Room for the worst case (every byte as \u00XX), given back at the end.
  char* const start = buffer_.Push(2 + length * 6);
  char* out = start;
  *out++ = '"';
  for (size_t i = 0; i < length; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (kEscapes[c] == 0) {
      *out++ = static_cast<char>(c);
      continue;
    }
    *out++ = '\\';
    *out++ = kEscapes[c];
    if (kEscapes[c] == 'u') {
      *out++ = '0';
      *out++ = '0';
      *out++ = kHexDigits[c >> 4];
      *out++ = kHexDigits[c & 0xF];
    }
  }
  *out++ = '"';
  buffer_.Pop(static_cast<size_t>((start + 2 + length * 6) - out));
}

bool JsonText::Key(const char* text, rapidjson::SizeType length, bool) {
  Separate();
  Quoted(text, length);
  *buffer_.Push(1) = ':';
  afterKey_ = true;
  return true;
}

void JsonText::PlainKey(std::string_view name) {
  Separate();
  char* out = buffer_.Push(name.size() + 3);
  out[0] = '"';
  std::memcpy(out + 1, name.data(), name.size());
  out[name.size() + 1] = '"';
  out[name.size() + 2] = ':';
  afterKey_ = true;
}

void JsonText::Raw(std::string_view text) {
  std::memcpy(buffer_.Push(text.size()), text.data(), text.size());
}

bool JsonText::String(const char* text, rapidjson::SizeType length, bool) {
  Separate();
  Quoted(text, length);
  return true;
}

bool JsonText::Int(int value) {
  return Int64(value);
}

bool JsonText::Int64(int64_t value) {
  Separate();
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof(digits), value).ptr;
  const size_t length = static_cast<size_t>(end - digits);
  std::memcpy(buffer_.Push(length), digits, length);
  return true;
}

}  // namespace fernhook
