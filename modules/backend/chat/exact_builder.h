// Building rapidjson values at their exact size from SAX events.
//
// A value grown member by member reserves room in steps (an object 16 members at once), and
// every member name is copied into the pool. Built from events instead, each object and array
// gets its exact size when it ends, and member names that live as long as the program can be
// referred to rather than copied. Worth it for values made by the hundred thousand (messages).
#ifndef FERNHOOK_CHAT_EXACT_BUILDER_H_
#define FERNHOOK_CHAT_EXACT_BUILDER_H_

#include <cstddef>
#include <cstring>
#include <string_view>

#include <rapidjson/document.h>

#include "marrow/json_util.h"

namespace fernhook {

// Builds values in a caller's pool. Not safe to share between threads; separate builders are
// independent as long as their pools are.
class ExactBuilder {
 public:
  using Document = rapidjson::GenericDocument<rapidjson::UTF8<>, AssJsonUtil::Allocator>;

  // Values are allocated from `target`, which must outlive them.
  explicit ExactBuilder(AssJsonUtil::Allocator& target) : document(&target) {}

  // Runs `generate(Document&)`, which sends the events of one value, and moves that value into
  // `out` (its former value is dropped).
  template <typename Generator>
  void Build(Generator&& generate, rapidjson::Value* out) {
    auto events = [&generate](Document& handler) {
      generate(handler);
      return true;
    };
    document.Populate(events);
    static_cast<rapidjson::Value&>(document).Swap(*out);
  }

 private:
  Document document;
};

// The helpers below send events to any rapidjson SAX handler: ExactBuilder's document, or a
// writer, for which "copied" and "referred to" are the same.

// A member name that lives as long as the program: referred to, not copied.
template <typename Handler, size_t N>
void StaticKey(Handler& handler, const char (&name)[N]) {
  handler.Key(name, N - 1, false);
}

// A text value, copied into the pool; null is written as "".
template <typename Handler>
void CopiedString(Handler& handler, const char* text) {
  if (text == nullptr)
    text = "";
  handler.String(text, static_cast<rapidjson::SizeType>(std::strlen(text)), true);
}

template <typename Handler>
void CopiedString(Handler& handler, std::string_view text) {
  // An empty view may have no data at all; rapidjson copies from the pointer even for length 0.
  handler.String(text.empty() ? "" : text.data(), static_cast<rapidjson::SizeType>(text.size()),
                 true);
}

}  // namespace fernhook

#endif  // FERNHOOK_CHAT_EXACT_BUILDER_H_
