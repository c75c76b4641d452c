#include "json_text.h"

#include <charconv>
#include <cstring>

namespace fernhook {
namespace {

// What rapidjson's writer puts after a backslash for each byte; 0: the byte is written as it is.
constexpr char kEscapes[256] = {
    'u', 'u', 'u', 'u', 'u', 'u', 'u', 'u', 'b', 't', 'n', 'u', 'f', 'r', 'u', 'u',  //
    'u', 'u', 'u', 'u', 'u', 'u', 'u', 'u', 'u', 'u', 'u', 'u', 'u', 'u', 'u', 'u',  //
    0,   0,   '"', 0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,    //
    0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,    //
    0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,    //
    0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   '\\'};              // rest 0

constexpr char kHexDigits[] = "0123456789ABCDEF";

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
  // Room for the worst case (every byte as \u00XX), given back at the end.
  char* const start = buffer_.Push(2 + length * 6);
  char* out = start;
  *out++ = '"';
  const auto* bytes = reinterpret_cast<const unsigned char*>(text);
  size_t done = 0;
  while (done < length) {
    // The longest run written as it is, in one piece.
    size_t plain = done;
    while (plain < length && kEscapes[bytes[plain]] == 0)
      ++plain;
    std::memcpy(out, text + done, plain - done);
    out += plain - done;
    if (plain == length)
      break;
    const unsigned char c = bytes[plain];
    *out++ = '\\';
    *out++ = kEscapes[c];
    if (kEscapes[c] == 'u') {
      *out++ = '0';
      *out++ = '0';
      *out++ = kHexDigits[c >> 4];
      *out++ = kHexDigits[c & 0xF];
    }
    done = plain + 1;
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
