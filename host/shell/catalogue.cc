#include "shell/catalogue.h"

namespace ostrevan::shell {

std::string FillValue(std::string_view translation, std::string_view value) {
  const size_t at = translation.find(kValuePlaceholder);
  if (at == std::string_view::npos)
    return std::string(translation);
  std::string filled;
  filled.reserve(translation.size() - kValuePlaceholder.size() + value.size());
  filled.append(translation.substr(0, at));
  filled.append(value);
  filled.append(translation.substr(at + kValuePlaceholder.size()));
  return filled;
}

}  // namespace ostrevan::shell
