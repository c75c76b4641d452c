// Helpers over rapidjson values.
#include "marrow/json_util.h"

#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "marrow/small_text.h"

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

const rapidjson::Value* AssJsonUtil::Member(const rapidjson::Value& object, const char* name) {
  if (!object.IsObject()) {
    return nullptr;
  }
  const auto found = object.FindMember(name);
  return found != object.MemberEnd() ? &found->value : nullptr;
}

std::optional<std::string> AssJsonUtil::FindMemberText(const rapidjson::Value& object,
                                                       const char* name) {
  const rapidjson::Value* value = Member(object, name);
  if (value == nullptr || !value->IsString()) {
    return std::nullopt;
  }
  return std::string(value->GetString(), value->GetStringLength());
}

std::string AssJsonUtil::MemberText(const rapidjson::Value& object, const char* name) {
  return FindMemberText(object, name).value_or(std::string());
}

int AssJsonUtil::MemberInt(const rapidjson::Value& object, const char* name, int fallback) {
  const rapidjson::Value* value = Member(object, name);
  return value != nullptr && value->IsInt() ? value->GetInt() : fallback;
}

int64_t AssJsonUtil::MemberInt64(const rapidjson::Value& object, const char* name,
                                 int64_t fallback) {
  const rapidjson::Value* value = Member(object, name);
  return value != nullptr && value->IsInt64() ? value->GetInt64() : fallback;
}

namespace {

// rapidjson's allocator with a Realloc that wipes the block it leaves: a growing buffer leaves no
// copy of its earlier contents in freed memory. (Free gets no size; the owner wipes the last
// block itself before it is freed.)
class WipingAllocator {
 public:
  // Part of rapidjson's allocator concept; the string buffer itself does not read it.
  [[maybe_unused]] static const bool kNeedFree = true;
  void* Malloc(size_t size) { return size != 0 ? std::malloc(size) : nullptr; }
  void* Realloc(void* original, size_t originalSize, size_t newSize) {
    if (newSize == 0) {
      BASWipeBytes(original, originalSize);
      std::free(original);
      return nullptr;
    }
    void* grown = std::malloc(newSize);
    if (grown != nullptr && original != nullptr) {
      std::memcpy(grown, original, std::min(originalSize, newSize));
    }
    BASWipeBytes(original, originalSize);
    std::free(original);
    return grown;
  }
  static void Free(void* block) { std::free(block); }
  bool operator==(const WipingAllocator&) const { return true; }
  bool operator!=(const WipingAllocator&) const { return false; }
};

}  // namespace

std::string AssJsonUtil::ParamsText(
    std::initializer_list<std::pair<const char*, std::string_view>> members) {
  using Buffer = rapidjson::GenericStringBuffer<rapidjson::UTF8<>, WipingAllocator>;
  Buffer buffer;
  rapidjson::Writer<Buffer, rapidjson::UTF8<>, rapidjson::UTF8<>, WipingAllocator> writer(buffer);
  writer.StartObject();
  for (const auto& [name, value] : members) {
    writer.Key(name);
    writer.String(value.data(), static_cast<rapidjson::SizeType>(value.size()));
  }
  writer.EndObject();
  std::string text(buffer.GetString(), buffer.GetSize());
  BASWipeBytes(const_cast<char*>(buffer.GetString()), buffer.GetSize());
  return text;
}
