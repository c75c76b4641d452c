#include "display_name.h"

namespace android_bridge {
namespace {

constexpr std::string_view kSpace = " \t\r\n\v\f";

char AsciiLower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool IsAsciiAlnum(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// True when `model` begins with the word `brand`, ignoring ASCII case.
bool StartsWithBrand(std::string_view model, std::string_view brand) {
  if (model.size() < brand.size())
    return false;
  for (size_t i = 0; i < brand.size(); ++i) {
    if (AsciiLower(model[i]) != AsciiLower(brand[i]))
      return false;
  }
  return model.size() == brand.size() || !IsAsciiAlnum(model[brand.size()]);
}

}  // namespace

std::string_view TrimSpace(std::string_view text) {
  size_t begin = text.find_first_not_of(kSpace);
  if (begin == std::string_view::npos)
    return {};
  size_t end = text.find_last_not_of(kSpace);
  return text.substr(begin, end - begin + 1);
}

std::string ComposeDisplayName(std::string_view brand, std::string_view model,
                               std::string_view serial) {
  std::string shownBrand(TrimSpace(brand));
  std::string_view shownModel = TrimSpace(model);
  if (!shownBrand.empty() && shownBrand[0] >= 'a' && shownBrand[0] <= 'z')
    shownBrand[0] = static_cast<char>(shownBrand[0] - 'a' + 'A');
  if (shownBrand.empty() && shownModel.empty())
    return std::string(serial);
  if (shownBrand.empty() || StartsWithBrand(shownModel, shownBrand))
    return std::string(shownModel);
  if (shownModel.empty())
    return shownBrand;
  return shownBrand + " " + std::string(shownModel);
}

}  // namespace android_bridge
