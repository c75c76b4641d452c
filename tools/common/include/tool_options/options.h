// Command-line helpers shared by the test and demo tools: a usage error and strict numbers.
#ifndef TOOL_OPTIONS_OPTIONS_H_
#define TOOL_OPTIONS_OPTIONS_H_

#include <charconv>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

namespace tool_options {

// Thrown for a command line the tool cannot use; main prints the message and the usage.
class UsageError {
 public:
  explicit UsageError(std::string message) : message_(std::move(message)) {}
  const std::string& message() const { return message_; }

 private:
  std::string message_;
};

// The whole of `text` as a number of type T (std::from_chars: no sign for unsigned types, no
// blanks, nothing after the number); anything else is a UsageError naming `option`.
template <typename T>
T ParseNumber(std::string_view option, std::string_view text) {
  T value{};
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) {
    throw UsageError("invalid value \"" + std::string(text) + "\" for " + std::string(option));
  }
  return value;
}

}  // namespace tool_options

#endif  // TOOL_OPTIONS_OPTIONS_H_
