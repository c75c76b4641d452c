// Helpers over rapidjson values.
#include "marrow/json_util.h"

#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// True when no byte of the text needs an escape in JSON: control characters, '"' and '\\'
// (rapidjson's writer escapes exactly these). Sixteen bytes at a time where SSE2 is there (every
// x86-64 processor); unaligned loads that never reach past the text.
bool IsPlainText(const char* text, size_t length) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text);
  size_t i = 0;
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i lastControl = _mm_set1_epi8(0x1F);
  for (; i + 16 <= length; i += 16) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i));
    // An unsigned byte b <= 0x1F exactly when max(b, 0x1F) == 0x1F.
    const __m128i control = _mm_cmpeq_epi8(_mm_max_epu8(block, lastControl), lastControl);
    const __m128i special =
        _mm_or_si128(_mm_cmpeq_epi8(block, quote), _mm_cmpeq_epi8(block, backslash));
    if (_mm_movemask_epi8(_mm_or_si128(control, special)) != 0)
      return false;
  }
#endif
  for (; i < length; ++i) {
    const unsigned char c = bytes[i];
    if (c < 0x20 || c == '"' || c == '\\')
      return false;
  }
  return true;
}

// The compact writer of ToString: the same text as rapidjson's Writer, but a string without a
// character to escape (the common case) is copied in one piece instead of byte by byte.
class CompactWriter : public AssFiniteWriter<rapidjson::Writer<rapidjson::StringBuffer>> {
 public:
  using AssFiniteWriter::AssFiniteWriter;

  bool String(const char* text, rapidjson::SizeType length, bool copy = false) {
    if (!IsPlainText(text, length))
      return AssFiniteWriter::String(text, length, copy);
    Prefix(rapidjson::kStringType);
    char* out = os_->Push(static_cast<size_t>(length) + 2);
    out[0] = '"';
    std::memcpy(out + 1, text, length);
    out[length + 1] = '"';
    return EndValue(true);
  }
  bool Key(const char* text, rapidjson::SizeType length, bool copy = false) {
    return String(text, length, copy);
  }
};

// Appending to a value that is not yet an object or array: a null value becomes one (so a
// fresh rapidjson::Value() can be filled directly); any other kind is left alone, since
// rapidjson would otherwise assert.
bool PrepareObject(rapidjson::Value& object) {
  if (object.IsNull())
    object.SetObject();
  return object.IsObject();
}

bool PrepareArray(rapidjson::Value& array) {
  if (array.IsNull())
    array.SetArray();
  return array.IsArray();
}

void AddMember(rapidjson::Value& object, AssJsonUtil::Allocator& allocator, const char* key,
               rapidjson::Value& value) {
  if (!PrepareObject(object))
    return;
  rapidjson::Value name(key != nullptr ? key : "", allocator);
  object.AddMember(name, value, allocator);
}

}  // namespace

void AssJsonUtil::AddJsonDictStringValue(rapidjson::Value& object, Allocator& allocator,
                                         const char* key, const char* value) {
  rapidjson::Value text(value != nullptr ? value : "", allocator);
  AddMember(object, allocator, key, text);
}

void AssJsonUtil::AddJsonDictStringValue(rapidjson::Value& object, Allocator& allocator,
                                         const char* key, const std::string& value) {
  rapidjson::Value text(value.data(), static_cast<rapidjson::SizeType>(value.size()), allocator);
  AddMember(object, allocator, key, text);
}

void AssJsonUtil::AddJsonDictIntValue(rapidjson::Value& object, Allocator& allocator,
                                      const char* key, int value) {
  rapidjson::Value number(value);
  AddMember(object, allocator, key, number);
}

void AssJsonUtil::AddJsonDictInt64Value(rapidjson::Value& object, Allocator& allocator,
                                        const char* key, int64_t value) {
  rapidjson::Value number(value);
  AddMember(object, allocator, key, number);
}

void AssJsonUtil::AddJsonDictUInt64Value(rapidjson::Value& object, Allocator& allocator,
                                         const char* key, uint64_t value) {
  rapidjson::Value number(value);
  AddMember(object, allocator, key, number);
}

void AssJsonUtil::AddJsonDictObjectValue(rapidjson::Value& object, Allocator& allocator,
                                         const char* key, rapidjson::Value& value) {
  AddMember(object, allocator, key, value);
}

void AssJsonUtil::PushJsonArrayIntValue(rapidjson::Value& array, Allocator& allocator, int value) {
  if (!PrepareArray(array))
    return;
  array.PushBack(rapidjson::Value(value), allocator);
}

void AssJsonUtil::PushJsonArrayStringValue(rapidjson::Value& array, Allocator& allocator,
                                           const char* value) {
  if (!PrepareArray(array))
    return;
  rapidjson::Value text(value != nullptr ? value : "", allocator);
  array.PushBack(text, allocator);
}

void AssJsonUtil::PushJsonArrayObjectValue(rapidjson::Value& array, Allocator& allocator,
                                           rapidjson::Value& value) {
  if (!PrepareArray(array))
    return;
  array.PushBack(value, allocator);
}

std::string AssJsonUtil::ToString(const rapidjson::Value& value) {
  rapidjson::StringBuffer buffer;
  CompactWriter writer(buffer);
  value.Accept(writer);
  return std::string(buffer.GetString(), buffer.GetSize());
}

std::string AssJsonUtil::ToStringWithMember(const rapidjson::Value& object, const char* key,
                                            const rapidjson::Value& value) {
  if (!object.IsObject() && !object.IsNull())
    return ToString(object);
  rapidjson::StringBuffer buffer;
  CompactWriter writer(buffer);
  writer.StartObject();
  rapidjson::SizeType members = 0;
  if (object.IsObject()) {
    for (const auto& member : object.GetObject()) {
      member.name.Accept(writer);
      member.value.Accept(writer);
    }
    members = object.MemberCount();
  }
  const char* name = key != nullptr ? key : "";
  writer.Key(name, static_cast<rapidjson::SizeType>(std::strlen(name)));
  value.Accept(writer);
  writer.EndObject(members + 1);
  return std::string(buffer.GetString(), buffer.GetSize());
}

std::string AssJsonUtil::ToPrettyString(const rapidjson::Value& value) {
  rapidjson::StringBuffer buffer;
  AssFiniteWriter<rapidjson::PrettyWriter<rapidjson::StringBuffer>> writer(buffer);
  writer.SetIndent(' ', 4);
  value.Accept(writer);
  return std::string(buffer.GetString(), buffer.GetSize());
}
