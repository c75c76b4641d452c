// Helpers shared by the decrypter's tests and fuzzers: a source that hands out bytes a few at a
// time, and hex text of bytes.
#ifndef VARNEL_TESTS_TEST_SUPPORT_H_
#define VARNEL_TESTS_TEST_SUPPORT_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "crypt15_reader.h"

namespace varnel::test_support {

// Hands out at most `step` bytes per read, to move every chunk, trailer and footer boundary.
class TricklingSource : public ByteSource {
 public:
  TricklingSource(const std::vector<uint8_t>& bytes, size_t step) : bytes_(bytes), step_(step) {}
  bool Read(uint8_t* buffer, size_t capacity, size_t* count) override {
    const size_t n = std::min({capacity, step_, bytes_.size() - pos_});
    std::copy_n(bytes_.data() + pos_, n, buffer);
    pos_ += n;
    *count = n;
    return true;
  }

 private:
  const std::vector<uint8_t>& bytes_;
  size_t step_;
  size_t pos_ = 0;
};

// Lower-case hex digits of `size` bytes.
inline std::string Hex(const uint8_t* data, size_t size) {
  static const char kDigits[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < size; ++i) {
    s += kDigits[data[i] >> 4];
    s += kDigits[data[i] & 15];
  }
  return s;
}

}  // namespace varnel::test_support

#endif  // VARNEL_TESTS_TEST_SUPPORT_H_
