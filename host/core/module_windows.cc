/*
 * Turns a module window's manifest parameters into the JSON text handed to the module: a "rect" of
 * four integers and a copy of "windows:extra". Manifest numbers are texts read the way atoi reads
 * them. They are scaled for the display, shifted by an optional offset and saturated to int. The
 * two view placeholders stand for the top view's size instead. A fault drops only its own member
 * and logs a warning.
 */
#include "ostrevan/module_windows.h"

#include <glog/logging.h>

#include <cstdint>
#include <limits>

#include "marrow/json_util.h"
#include "ostrevan/display_scale.h"

namespace ostrevan {
namespace {

// Saturates rather than wraps, so the sums done in int64 below end at the int limits.
int ClampToInt(int64_t value) {
  if (value > std::numeric_limits<int>::max())
    return std::numeric_limits<int>::max();
  if (value < std::numeric_limits<int>::min())
    return std::numeric_limits<int>::min();
  return static_cast<int>(value);
}

// A non-string element reads as empty text, which ManifestNumber turns into 0.
std::string_view TextOf(const rapidjson::Value& value) {
  return value.IsString() ? std::string_view(value.GetString(), value.GetStringLength())
                          : std::string_view();
}

// The array member `name` of `object` when it holds exactly four elements.
const rapidjson::Value* FourElements(const rapidjson::Value& object, const char* name) {
  if (!object.IsObject())
    return nullptr;
  const auto member = object.FindMember(name);
  if (member == object.MemberEnd() || !member->value.IsArray() || member->value.Size() != 4)
    return nullptr;
  return &member->value;
}

}  // namespace

// Parses like atoi in the "C" locale: leading blanks, one sign, then digits up to the first other
// character. No digits gives 0, and " -12px" gives -12.
int ManifestNumber(std::string_view text) {
  size_t i = 0;
  // isspace in the "C" locale: space, \t, \n, \v, \f, \r.
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r')))
    ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  int64_t value = 0;
  // The cap is one past INT_MAX, so "-2147483648" still reaches INT_MIN after negation, while
  // "99999999999" saturates to INT_MAX in ClampToInt.
  constexpr int64_t kLimit = int64_t{std::numeric_limits<int>::max()} + 1;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + (text[i] - '0');
    if (value > kLimit)
      value = kLimit;  // keep reading digits; the value stays clamped
  }
  return ClampToInt(negative ? -value : value);
}

// Null unless "rect" is an array of exactly four elements. An "offset" of any other length is
// ignored as a whole, not element by element. Elements 0 and 1 give the position and 2 and 3 the
// extents. Each offset is added after scaling, in int64, before saturation.
std::optional<std::array<int, 4>> ModuleWindowRect(const rapidjson::Value& windowsRect, float scale,
                                                   ViewSize view) {
  const rapidjson::Value* rect = FourElements(windowsRect, "rect");
  if (rect == nullptr)
    return std::nullopt;
  const rapidjson::Value* offset = FourElements(windowsRect, "offset");
  auto scaled = [scale](std::string_view text) {
    return int64_t{ScaledLength(ManifestNumber(text), scale)};
  };
  auto offsetAt = [&](rapidjson::SizeType i) {
    return offset != nullptr ? scaled(TextOf((*offset)[i])) : int64_t{0};
  };
  // The placeholders are already screen pixels: the view's size is not scaled again.
  auto extent = [&](std::string_view text) {
    if (text == kTopViewWidthPlaceholder)
      return int64_t{view.width};
    if (text == kTopViewHeightPlaceholder)
      return int64_t{view.height};
    return scaled(text);
  };
  auto rectAt = [&](rapidjson::SizeType i) { return TextOf((*rect)[i]); };
  return std::array<int, 4>{
      ClampToInt(scaled(rectAt(0)) + offsetAt(0)),
      ClampToInt(scaled(rectAt(1)) + offsetAt(1)),
      ClampToInt(extent(rectAt(2)) + offsetAt(2)),
      ClampToInt(extent(rectAt(3)) + offsetAt(3)),
  };
}

std::string ModuleWindowParameterText(const rapidjson::Value* windowParameters, float scale,
                                      ViewSize view) {
  rapidjson::Document parameters;
  parameters.SetObject();
  auto& allocator = parameters.GetAllocator();
  if (windowParameters != nullptr && windowParameters->IsObject()) {
    const auto rect = windowParameters->FindMember("windows:rect");
    if (rect != windowParameters->MemberEnd()) {
      // A present "windows:rect" without a usable "rect" drops only the rectangle; "windows:extra"
      // is still handled.
      if (const auto values = ModuleWindowRect(rect->value, scale, view)) {
        rapidjson::Value array(rapidjson::kArrayType);
        for (const int value : *values)
          AssJsonUtil::PushJsonArrayIntValue(array, allocator, value);
        AssJsonUtil::AddJsonDictObjectValue(parameters, allocator, "rect", array);
      } else {
        LOG(WARNING) << "A module window's \"windows:rect\" has no \"rect\" of four texts; the "
                        "window gets no rectangle";
      }
    }
    const auto extra = windowParameters->FindMember("windows:extra");
    if (extra != windowParameters->MemberEnd()) {
      // The module gets the value as text form read back, so that it sees exactly what JSON
      // can carry.
      rapidjson::Document copy(&allocator);
      copy.Parse(AssJsonUtil::ToString(extra->value).c_str());
      if (!copy.HasParseError()) {
        rapidjson::Value& value = copy;
        AssJsonUtil::AddJsonDictObjectValue(parameters, allocator, "extra", value);
      } else {
        LOG(WARNING) << "A module window's \"windows:extra\" does not read back as JSON; it is "
                        "left out";
      }
    }
  }
  // With no parameters object, the result is the empty object "{}".
  return AssJsonUtil::ToString(parameters);
}

}  // namespace ostrevan
