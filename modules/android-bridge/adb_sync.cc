#include "adb_sync.h"

#include <array>
#include <cstring>
#include <system_error>
#include <vector>

namespace android_bridge {
namespace {

constexpr uint32_t MakeId(char a, char b, char c, char d) {
  return static_cast<uint32_t>(static_cast<uint8_t>(a)) |
         static_cast<uint32_t>(static_cast<uint8_t>(b)) << 8 |
         static_cast<uint32_t>(static_cast<uint8_t>(c)) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(d)) << 24;
}

constexpr uint32_t kIdStat = MakeId('S', 'T', 'A', 'T');
constexpr uint32_t kIdStat2 = MakeId('S', 'T', 'A', '2');
constexpr uint32_t kIdRecv = MakeId('R', 'E', 'C', 'V');
constexpr uint32_t kIdData = MakeId('D', 'A', 'T', 'A');
constexpr uint32_t kIdDone = MakeId('D', 'O', 'N', 'E');
constexpr uint32_t kIdFail = MakeId('F', 'A', 'I', 'L');

// After the id: mode, size, mtime.
constexpr size_t kStatBodyBytes = 12;
// After the id: error, dev, ino, mode, nlink, uid, gid, size, atime, mtime, ctime.
constexpr size_t kStat2BodyBytes = 4 + 8 + 8 + 4 + 4 + 4 + 4 + 8 + 8 + 8 + 8;
constexpr size_t kStat2ModeOffset = 4 + 8 + 8;
constexpr size_t kStat2SizeOffset = kStat2ModeOffset + 4 + 4 + 4 + 4;

constexpr uint32_t kFileTypeMask = 0170000;
constexpr uint32_t kRegularFile = 0100000;

uint32_t GetU32(const uint8_t* bytes) {
  return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
         static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

uint64_t GetU64(const uint8_t* bytes) {
  return static_cast<uint64_t>(GetU32(bytes)) | static_cast<uint64_t>(GetU32(bytes + 4)) << 32;
}

void PutU32(std::string* out, uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8)
    out->push_back(static_cast<char>((value >> shift) & 0xff));
}

void AppendSyncRequest(std::string* out, uint32_t id, std::string_view path) {
  PutU32(out, id);
  PutU32(out, static_cast<uint32_t>(path.size()));
  out->append(path);
}

// An id read from the wire, printable in a message whatever its bytes.
std::string IdText(uint32_t id) {
  std::string text;
  for (int shift = 0; shift < 32; shift += 8) {
    const auto c = static_cast<unsigned char>((id >> shift) & 0xff);
    if (c >= 0x20 && c < 0x7f) {
      text.push_back(static_cast<char>(c));
    } else {
      static const char kDigits[] = "0123456789abcdef";
      text += "\\x";
      text.push_back(kDigits[c >> 4]);
      text.push_back(kDigits[c & 0xf]);
    }
  }
  return text;
}

// The text of an errno value the phone reported (phones number them as Linux does).
std::string PhoneErrorText(uint32_t error) {
  return std::generic_category().message(static_cast<int>(error & 0x7fffffff));
}

bool ParseHexLength(const char* digits, uint32_t* length) {
  uint32_t value = 0;
  for (int i = 0; i < 4; ++i) {
    const char c = digits[i];
    uint32_t digit;
    if (c >= '0' && c <= '9')
      digit = static_cast<uint32_t>(c - '0');
    else if (c >= 'a' && c <= 'f')
      digit = static_cast<uint32_t>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F')
      digit = static_cast<uint32_t>(c - 'A' + 10);
    else
      return false;
    value = value * 16 + digit;
  }
  *length = value;
  return true;
}

PullResult Result(PullOutcome outcome, std::string text, uint64_t bytes = 0) {
  PullResult result;
  result.outcome = outcome;
  result.text = std::move(text);
  result.bytes = bytes;
  result.anyAnswerRead = true;
  return result;
}

PullResult WireBroken(const AdbWire& wire, bool anyAnswerRead, uint64_t bytes) {
  PullResult result;
  result.outcome = PullOutcome::kBroken;
  result.text = wire.Failure();
  result.bytes = bytes;
  result.anyAnswerRead = anyAnswerRead;
  return result;
}

// Reads a FAIL's text after its id: `length` bytes, refused when longer than the limit.
bool ReadFailText(AdbWire& wire, uint32_t length, std::string* text) {
  if (length > kMaxFailTextBytes)
    return false;
  text->assign(length, '\0');
  return length == 0 || wire.Read(text->data(), length);
}

}  // namespace

std::string HostRequest(std::string_view service) {
  static const char kDigits[] = "0123456789abcdef";
  std::string request;
  const size_t length = service.size() & 0xffff;
  for (int shift = 12; shift >= 0; shift -= 4)
    request.push_back(kDigits[(length >> shift) & 0xf]);
  request.append(service);
  return request;
}

bool ReadHostText(AdbWire& wire, std::string* text, std::string* failure) {
  char digits[4];
  if (!wire.Read(digits, sizeof(digits))) {
    *failure = wire.Failure();
    return false;
  }
  uint32_t length = 0;
  if (!ParseHexLength(digits, &length)) {
    *failure = "the adb server's answer has no length";
    return false;
  }
  text->assign(length, '\0');
  if (length > 0 && !wire.Read(text->data(), length)) {
    *failure = wire.Failure();
    return false;
  }
  return true;
}

bool ReadHostStatus(AdbWire& wire, std::string* failure) {
  char status[4];
  if (!wire.Read(status, sizeof(status))) {
    *failure = wire.Failure();
    return false;
  }
  if (std::memcmp(status, "OKAY", 4) == 0)
    return true;
  if (std::memcmp(status, "FAIL", 4) != 0) {
    *failure = "the adb server answered '" + IdText(GetU32(reinterpret_cast<uint8_t*>(status))) +
               "' instead of OKAY or FAIL";
    return false;
  }
  std::string text;
  if (ReadHostText(wire, &text, failure))
    *failure = text;
  return false;
}

bool HasFeature(std::string_view features, std::string_view feature) {
  while (!features.empty()) {
    const size_t comma = features.find(',');
    if (features.substr(0, comma) == feature)
      return true;
    if (comma == std::string_view::npos)
      break;
    features.remove_prefix(comma + 1);
  }
  return false;
}

PullResult PullFile(AdbWire& wire, const std::string& remote, const std::string& localName,
                    bool stat2, PullSink& sink) {
  if (remote.empty() || remote.size() > kMaxSyncPathBytes)
    return Result(PullOutcome::kNotAFile, "the phone path does not fit a sync request");
  // Both requests in one write: the contents' answer follows the stat's without a round trip.
  std::string requests;
  AppendSyncRequest(&requests, stat2 ? kIdStat2 : kIdStat, remote);
  AppendSyncRequest(&requests, kIdRecv, remote);
  if (!wire.Write(requests))
    return WireBroken(wire, false, 0);

  std::array<uint8_t, 4 + kStat2BodyBytes> stat{};
  if (!wire.Read(stat.data(), 4))
    return WireBroken(wire, false, 0);
  const uint32_t statId = GetU32(stat.data());
  if (statId == kIdFail) {
    // A phone that does not know the request; its text is the reason.
    uint8_t length[4];
    std::string text;
    if (!wire.Read(length, 4) || !ReadFailText(wire, GetU32(length), &text))
      return Result(PullOutcome::kBroken, "the phone's failure text did not come whole");
    return Result(PullOutcome::kPhoneAnswer,
                  "adb: error: failed to stat remote object '" + remote + "': " + text);
  }
  if (statId != (stat2 ? kIdStat2 : kIdStat)) {
    return Result(PullOutcome::kBroken,
                  "the phone answered a stat of '" + remote + "' with '" + IdText(statId) + "'");
  }
  const size_t bodyBytes = stat2 ? kStat2BodyBytes : kStatBodyBytes;
  if (!wire.Read(stat.data() + 4, bodyBytes))
    return WireBroken(wire, true, 0);
  const uint8_t* body = stat.data() + 4;
  uint32_t mode;
  uint64_t size;
  if (stat2) {
    const uint32_t error = GetU32(body);
    if (error != 0) {
      return Result(PullOutcome::kPhoneAnswer, "adb: error: failed to stat remote object '" +
                                                   remote + "': " + PhoneErrorText(error));
    }
    mode = GetU32(body + kStat2ModeOffset);
    size = GetU64(body + kStat2SizeOffset);
  } else {
    mode = GetU32(body);
    size = GetU32(body + 4);
    // The old stat reports a missing file as all zeros.
    if (mode == 0)
      return Result(PullOutcome::kPhoneAnswer,
                    "adb: error: remote object '" + remote + "' does not exist");
  }
  if ((mode & kFileTypeMask) != kRegularFile)
    return Result(PullOutcome::kNotAFile, "'" + remote + "' is not a regular file");
  if (size > kMaxPullBytes) {
    return Result(PullOutcome::kBroken, "the phone gave '" + remote + "' a size of " +
                                            std::to_string(size) + " bytes, which no file has");
  }

  if (!sink.Begin())
    return Result(PullOutcome::kLocalFailure, "adb: error: " + sink.Failure());
  std::vector<char> piece(kMaxSyncDataBytes);
  uint64_t received = 0;
  for (;;) {
    uint8_t header[8];
    if (!wire.Read(header, sizeof(header)))
      return WireBroken(wire, true, received);
    const uint32_t id = GetU32(header);
    const uint32_t length = GetU32(header + 4);
    if (id == kIdData) {
      if (length > kMaxSyncDataBytes) {
        return Result(PullOutcome::kBroken,
                      "the phone sent a piece of " + std::to_string(length) + " bytes of '" +
                          remote + "', over the protocol's 65536",
                      received);
      }
      // The old stat holds only the low 32 bits of the size; the check waits for DONE there.
      if (stat2 && received + length > size) {
        return Result(PullOutcome::kBroken,
                      "the phone sent more of '" + remote + "' than the " + std::to_string(size) +
                          " bytes its stat announced",
                      received);
      }
      if (length > 0 && !wire.Read(piece.data(), length))
        return WireBroken(wire, true, received);
      received += length;
      if (received > kMaxPullBytes) {
        return Result(PullOutcome::kBroken, "the phone sent more of '" + remote + "' than any file",
                      received);
      }
      if (!sink.Write(piece.data(), length))
        return Result(PullOutcome::kLocalFailure, "adb: error: " + sink.Failure(), received);
    } else if (id == kIdDone) {
      const bool whole = stat2 ? received == size : (received & 0xffffffffu) == size;
      if (!whole) {
        return Result(PullOutcome::kBroken,
                      "the phone sent " + std::to_string(received) + " bytes of '" + remote +
                          "' where its stat announced " + std::to_string(size) +
                          " (did the file change on the phone meanwhile?)",
                      received);
      }
      if (!sink.Commit())
        return Result(PullOutcome::kLocalFailure, "adb: error: " + sink.Failure(), received);
      return Result(PullOutcome::kPulled, std::string(), received);
    } else if (id == kIdFail) {
      std::string text;
      if (!ReadFailText(wire, length, &text)) {
        return Result(PullOutcome::kBroken,
                      "the phone's failure text for '" + remote + "' is " + std::to_string(length) +
                          " bytes long, or did not come whole",
                      received);
      }
      return Result(
          PullOutcome::kPhoneAnswer,
          "adb: error: failed to copy '" + remote + "' to '" + localName + "': remote " + text,
          received);
    } else {
      return Result(PullOutcome::kBroken,
                    "the phone answered a pull of '" + remote + "' with '" + IdText(id) + "'",
                    received);
    }
  }
}

}  // namespace android_bridge
