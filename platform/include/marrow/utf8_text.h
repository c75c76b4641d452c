// Well-formed UTF-8 for text that must be UTF-8 (JSON, HTML) but came from elsewhere: a phone's
// database, or a file, holds whatever bytes it was given.
//
// Ill-formed sequences (a stray byte, a sequence cut short, an overlong form, an encoded
// surrogate, a value above U+10FFFF) become U+FFFD, one per maximal invalid piece, by the rule of
// the converters of BASUtilityString (and Unicode's recommendation). NUL is a character like any
// other. All functions are safe to call from any thread.
#ifndef MARROW_UTF8_TEXT_H_
#define MARROW_UTF8_TEXT_H_

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

#include <rapidjson/rapidjson.h>

#include "marrow/export.h"

class MARROW_API BASUtf8Text {
 public:
  // The length in bytes of the longest prefix of `text` that is well-formed UTF-8: text.size()
  // when all of it is.
  static size_t ValidLength(std::string_view text);
  // `text` with each ill-formed piece replaced by U+FFFD; well-formed text comes back unchanged.
  static std::string MakeValid(std::string_view text);
};

// A rapidjson writer (`Base`, a Writer or PrettyWriter of UTF-8) whose texts and member names
// are always well-formed UTF-8: an ill-formed sequence is written as U+FFFD. JSON text is UTF-8
// (RFC 8259), and strict readers, Python's json among them, refuse a file with one stray byte;
// rapidjson's writers pass the bytes through as they are. Every writer of JSON made of texts
// from a phone or a file goes through it (combined with AssFiniteWriter of json_util.h as
// AssFiniteWriter<AssUtf8Writer<Writer>>).
template <typename Base>
class AssUtf8Writer : public Base {
 public:
  using Base::Base;
  using Ch = typename Base::Ch;

  bool String(const Ch* text, rapidjson::SizeType length, bool copy = false) {
    const std::string_view view(text, length);
    if (BASUtf8Text::ValidLength(view) == view.size())
      return Base::String(text, length, copy);
    const std::string valid = BASUtf8Text::MakeValid(view);
    return Base::String(valid.data(), static_cast<rapidjson::SizeType>(valid.size()), true);
  }
  bool String(const Ch* text) {
    return String(text, static_cast<rapidjson::SizeType>(std::strlen(text)));
  }
  bool Key(const Ch* text, rapidjson::SizeType length, bool copy = false) {
    const std::string_view view(text, length);
    if (BASUtf8Text::ValidLength(view) == view.size())
      return Base::Key(text, length, copy);
    const std::string valid = BASUtf8Text::MakeValid(view);
    return Base::Key(valid.data(), static_cast<rapidjson::SizeType>(valid.size()), true);
  }
  bool Key(const Ch* text) {
    return Key(text, static_cast<rapidjson::SizeType>(std::strlen(text)));
  }
};

#endif  // MARROW_UTF8_TEXT_H_
