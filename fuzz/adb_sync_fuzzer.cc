// The bridge's reader of the adb server's answers: the host protocol's status and texts, and a
// pull over the sync service (the stat, then DATA pieces, DONE or FAIL), fed whatever a server
// or a phone might send.
//
// Input byte 0: bit 0 asks for the new stat (STA2) instead of STAT; bit 1 reads host answers
// (status, then a text) instead of a pull; bits 4-7 make the sink fail at that write (0: never).
// The rest is what the server sends, in one stream; reading past its end is a closed connection.
// Checks:
//  - the pull asks for the stat and the contents of the one path, in one write;
//  - the sink is begun at most once, is written only after Begin, in pieces of at most 64 KiB,
//    and committed only when the outcome is kPulled, which then holds every byte written;
//  - the sink never holds more bytes than arrived, nor a piece that did not arrive whole;
//  - the reader never asks for more than the input holds beyond the limits (no read of a
//    length taken on trust above 64 KiB), and its messages stay short;
//  - host answers: OKAY is the only success; a text is exactly as long as its four digits say.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "adb_sync.h"
#include "fuzz_support.h"

namespace {

using android_bridge::AdbWire;
using android_bridge::PullOutcome;
using android_bridge::PullResult;
using android_bridge::PullSink;

constexpr char kRemote[] = "/sdcard/WhatsApp/Media/WhatsApp Images/IMG-1.jpg";

class MemoryWire : public AdbWire {
 public:
  explicit MemoryWire(std::string_view input) : input_(input) {}

  bool Read(void* data, size_t size) override {
    // A reader that trusts a length asks for more than any answer may hold.
    FUZZ_CHECK(size <= android_bridge::kMaxSyncDataBytes + 4 + 72,
               "a read of " + std::to_string(size) + " bytes");
    if (size > input_.size()) {
      input_ = {};
      return false;
    }
    std::memcpy(data, input_.data(), size);
    input_.remove_prefix(size);
    return true;
  }
  bool Write(std::string_view bytes) override {
    written_.append(bytes);
    ++writes_;
    return true;
  }
  std::string Failure() const override { return "the connection closed"; }

  std::string written_;
  int writes_ = 0;

 private:
  std::string_view input_;
};

class MemorySink : public PullSink {
 public:
  explicit MemorySink(int failAt) : failAt_(failAt) {}

  bool Begin() override {
    FUZZ_CHECK(!begun_, "begun twice");
    begun_ = true;
    return true;
  }
  bool Write(const char* data, size_t size) override {
    FUZZ_CHECK(begun_ && !committed_, "written outside Begin and Commit");
    FUZZ_CHECK(size <= android_bridge::kMaxSyncDataBytes, "a piece of " + std::to_string(size));
    if (++writes_ == failAt_)
      return false;
    bytes_.append(data, size);
    return true;
  }
  bool Commit() override {
    FUZZ_CHECK(begun_ && !committed_, "committed twice or without Begin");
    committed_ = true;
    return true;
  }
  std::string Failure() const override { return "cannot write"; }

  bool begun_ = false;
  bool committed_ = false;
  int writes_ = 0;
  int failAt_;
  std::string bytes_;
};

void CheckHostAnswers(std::string_view stream) {
  MemoryWire wire(stream);
  std::string failure;
  const bool okay = android_bridge::ReadHostStatus(wire, &failure);
  FUZZ_CHECK(okay == (stream.substr(0, 4) == "OKAY"), "status " + std::string(stream.substr(0, 4)));
  FUZZ_CHECK(failure.size() <= 0xffff + 100, "a failure text of " + std::to_string(failure.size()));
  if (!okay)
    return;
  std::string text;
  if (android_bridge::ReadHostText(wire, &text, &failure)) {
    FUZZ_CHECK(stream.size() >= 8 + text.size(), "a text longer than the input");
    FUZZ_CHECK(stream.substr(8, text.size()) == text, "a text that is not the input's");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0)
    return 0;
  const uint8_t flags = data[0];
  const std::string_view stream(reinterpret_cast<const char*>(data) + 1, size - 1);
  if ((flags & 2) != 0) {
    CheckHostAnswers(stream);
    return 0;
  }
  const bool stat2 = (flags & 1) != 0;
  MemoryWire wire(stream);
  MemorySink sink(flags >> 4);
  const PullResult result =
      android_bridge::PullFile(wire, kRemote, "/backup/IMG-1.jpg", stat2, sink);

  // One write: the stat request and the contents request of the same path.
  const std::string path(kRemote);
  FUZZ_CHECK(wire.writes_ == 1, "writes: " + std::to_string(wire.writes_));
  FUZZ_CHECK(wire.written_.size() == 2 * (8 + path.size()), "requests of the wrong size");
  FUZZ_CHECK(wire.written_.substr(0, 4) == (stat2 ? "STA2" : "STAT") &&
                 wire.written_.substr(8 + path.size(), 4) == "RECV",
             "requests " + wire.written_.substr(0, 4));

  FUZZ_CHECK(sink.committed_ == (result.outcome == PullOutcome::kPulled),
             "committed " + std::to_string(sink.committed_) + " with outcome " +
                 std::to_string(static_cast<int>(result.outcome)));
  FUZZ_CHECK(sink.bytes_.size() <= stream.size(), "more bytes than arrived");
  if (result.outcome == PullOutcome::kPulled) {
    FUZZ_CHECK(result.bytes == sink.bytes_.size(), "a pulled size that is not the sink's");
    FUZZ_CHECK(result.text.empty(), result.text);
  } else {
    FUZZ_CHECK(!result.text.empty(), "a failure without words");
  }
  FUZZ_CHECK(result.text.size() <= android_bridge::kMaxFailTextBytes + 4 * path.size() + 200,
             "a message of " + std::to_string(result.text.size()) + " bytes");
  return 0;
}
