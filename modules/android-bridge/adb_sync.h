// The adb server's own protocol, as far as a pull needs it: the host requests ("host:...",
// answered OKAY or FAIL and a message) and the file sync service ("sync:": STAT or STA2, then
// RECV answered by DATA pieces and DONE, or FAIL). Bytes move through an AdbWire, which the
// caller provides (a connection to the server, or bytes in memory for the fuzz target); the
// pulled bytes go to a PullSink. Nothing here touches a socket, a file or a clock, and all of
// it is safe from any thread for objects the caller does not share.
//
// Every answer is read with its size checked before anything is taken on trust: a DATA piece
// over 64 KiB, a failure text over kMaxFailTextBytes, a size no phone holds, more bytes than the
// stat said or an unknown answer end the pull as a protocol fault. After any outcome but
// kPulled the connection is out of step (adbd itself closes the service after a failure), so
// the caller drops it.
#ifndef ANDROID_BRIDGE_ADB_SYNC_H_
#define ANDROID_BRIDGE_ADB_SYNC_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace android_bridge {

// The largest DATA piece adbd sends (and a reader accepts).
inline constexpr uint32_t kMaxSyncDataBytes = 64 * 1024;
// The longest failure text taken from the server or the phone.
inline constexpr uint32_t kMaxFailTextBytes = 64 * 1024;
// The longest phone path a sync request carries (adbd's limit).
inline constexpr size_t kMaxSyncPathBytes = 1024;
// The largest file a pull accepts; a stat that says more is taken for a fault.
inline constexpr uint64_t kMaxPullBytes = uint64_t{1} << 40;

// Bytes to and from the adb server. Read and Write either move every byte or fail; after a
// failure the wire is unusable and Failure() says why in words for a log.
class AdbWire {
 public:
  virtual ~AdbWire() = default;
  virtual bool Read(void* data, size_t size) = 0;
  virtual bool Write(std::string_view bytes) = 0;
  virtual std::string Failure() const = 0;
};

// Where a pull's bytes go. Begin is called once the phone has said the file is a regular file
// (not for a missing one), then Write for each piece, then Commit after the last one. After a
// false from any of them Failure() says why; a sink that is destroyed without a successful
// Commit leaves nothing behind.
class PullSink {
 public:
  virtual ~PullSink() = default;
  virtual bool Begin() = 0;
  virtual bool Write(const char* data, size_t size) = 0;
  virtual bool Commit() = 0;
  virtual std::string Failure() const = 0;
};

// A host request: the request text with its four-digit hexadecimal length.
std::string HostRequest(std::string_view service);

// Reads the answer to a host request: true for OKAY; false for FAIL (`*failure` holds the
// server's text) or for anything else or a wire failure (`*failure` says what).
bool ReadHostStatus(AdbWire& wire, std::string* failure);

// Reads a host answer's text (four hexadecimal digits of length, then the text), as after OKAY
// to "host-serial:S:features". False with `*failure` when it does not come whole.
bool ReadHostText(AdbWire& wire, std::string* text, std::string* failure);

// True when the comma-separated feature list holds `feature`.
bool HasFeature(std::string_view features, std::string_view feature);

enum class PullOutcome {
  kPulled = 1,        // the file is in the sink, committed
  kPhoneAnswer = 2,   // the phone answered the pull without the file (missing, refused); `text`
                      // is adb's own wording of it
  kNotAFile = 3,      // the phone path is no regular file (a folder, a link, a device): a pull
                      // the adb program does better
  kLocalFailure = 4,  // the sink failed; `text` says so in adb's wording
  kBroken = 5,        // the wire failed, or the answer broke the protocol; `text` says how
};

struct PullResult {
  PullOutcome outcome = PullOutcome::kBroken;
  std::string text;
  uint64_t bytes = 0;          // received into the sink
  bool anyAnswerRead = false;  // false: the wire failed before a single byte of the answer
};

// Pulls the phone's file `remote` over a sync service that is open on `wire`: asks for its
// stat (STA2 when `stat2`, the phone having announced "stat_v2", else STAT) and its contents in
// one write, then reads both answers. `localName` only words the messages.
PullResult PullFile(AdbWire& wire, const std::string& remote, const std::string& localName,
                    bool stat2, PullSink& sink);

}  // namespace android_bridge

#endif  // ANDROID_BRIDGE_ADB_SYNC_H_
