// Small helpers over rapidjson values. Member and element order is the order of the calls.
// Texts are copied into the allocator; values passed as "object" are moved in (left null).
#ifndef MARROW_JSON_UTIL_H_
#define MARROW_JSON_UTIL_H_

#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <rapidjson/document.h>

#include "marrow/export.h"

// A rapidjson writer (Writer or PrettyWriter, `Base`) that writes a non-finite double as null.
// JSON has no infinity or NaN, yet a parsed file can hold one (rapidjson reads some numbers
// beyond the double range as infinity). rapidjson's own writers write nothing for such a double
// and stop, which leaves the text cut off in the middle of a member; written as null (as
// JavaScript's JSON.stringify does), the text is always complete, valid JSON. Every writer of
// values that came from a file goes through it.
template <typename Base>
class AssFiniteWriter : public Base {
 public:
  using Base::Base;
  bool Double(double value) { return std::isfinite(value) ? Base::Double(value) : Base::Null(); }
};

class MARROW_API AssJsonUtil {
 public:
  using Allocator = rapidjson::Document::AllocatorType;

  // Append a member to an object value. A null text value is written as "".
  static void AddJsonDictStringValue(rapidjson::Value& object, Allocator& allocator,
                                     const char* key, const char* value);
  static void AddJsonDictStringValue(rapidjson::Value& object, Allocator& allocator,
                                     const char* key, const std::string& value);
  static void AddJsonDictIntValue(rapidjson::Value& object, Allocator& allocator, const char* key,
                                  int value);
  static void AddJsonDictInt64Value(rapidjson::Value& object, Allocator& allocator, const char* key,
                                    int64_t value);
  static void AddJsonDictUInt64Value(rapidjson::Value& object, Allocator& allocator,
                                     const char* key, uint64_t value);
  static void AddJsonDictObjectValue(rapidjson::Value& object, Allocator& allocator,
                                     const char* key, rapidjson::Value& value);

  // Append an element to an array value.
  static void PushJsonArrayIntValue(rapidjson::Value& array, Allocator& allocator, int value);
  static void PushJsonArrayStringValue(rapidjson::Value& array, Allocator& allocator,
                                       const char* value);
  static void PushJsonArrayObjectValue(rapidjson::Value& array, Allocator& allocator,
                                       rapidjson::Value& value);

  // Compact UTF-8 JSON text of the value.
  static std::string ToString(const rapidjson::Value& value);
  // Compact text of `object` with `key`: `value` appended as its last member, the same text as
  // adding the member and calling ToString, without copying either value (for envelopes around
  // large results). A null `object` counts as an empty object; any other non-object is written
  // alone, as the Add functions would leave it.
  static std::string ToStringWithMember(const rapidjson::Value& object, const char* key,
                                        const rapidjson::Value& value);
  // Indented JSON text of the value (4 spaces).
  static std::string ToPrettyString(const rapidjson::Value& value);

  // Reading members of a value that came from elsewhere: a value that is not an object has none.
  // The member `name`; null when there is none.
  static const rapidjson::Value* Member(const rapidjson::Value& object, const char* name);
  // A text member (all of it, NUL bytes included); nullopt when absent or not text.
  static std::optional<std::string> FindMemberText(const rapidjson::Value& object,
                                                   const char* name);
  // A text member; empty when absent or not text.
  static std::string MemberText(const rapidjson::Value& object, const char* name);
  // An integer member; `fallback` when absent or not an integer in the type's range.
  static int MemberInt(const rapidjson::Value& object, const char* name, int fallback);
  static int64_t MemberInt64(const rapidjson::Value& object, const char* name, int64_t fallback);

  // The compact text of an object of text members, in order: a command's parameters. Every
  // buffer the text passes through on its way is wiped before it is released, as parameters
  // may hold a key; the caller wipes the returned text (and its own values) when done.
  static std::string ParamsText(
      std::initializer_list<std::pair<const char*, std::string_view>> members);
};

#endif  // MARROW_JSON_UTIL_H_
