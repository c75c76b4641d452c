// The adb transport's packet format: a 24-byte little-endian header and a payload.
#ifndef PHONE_SIM_ADB_PROTOCOL_H_
#define PHONE_SIM_ADB_PROTOCOL_H_

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace phonesim::adb {

constexpr uint32_t MakeId(char a, char b, char c, char d) {
  return static_cast<uint32_t>(static_cast<uint8_t>(a)) |
         static_cast<uint32_t>(static_cast<uint8_t>(b)) << 8 |
         static_cast<uint32_t>(static_cast<uint8_t>(c)) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(d)) << 24;
}

inline constexpr uint32_t kCnxn = MakeId('C', 'N', 'X', 'N');
inline constexpr uint32_t kAuth = MakeId('A', 'U', 'T', 'H');
inline constexpr uint32_t kOpen = MakeId('O', 'P', 'E', 'N');
inline constexpr uint32_t kOkay = MakeId('O', 'K', 'A', 'Y');
inline constexpr uint32_t kWrte = MakeId('W', 'R', 'T', 'E');
inline constexpr uint32_t kClse = MakeId('C', 'L', 'S', 'E');
inline constexpr uint32_t kSync = MakeId('S', 'Y', 'N', 'C');
inline constexpr uint32_t kStls = MakeId('S', 'T', 'L', 'S');

// Protocol version this phone speaks: from 0x01000001 on, checksums may be left at zero.
inline constexpr uint32_t kVersion = 0x01000001;
// Largest payload this phone accepts; the connection uses the smaller of both sides' values.
inline constexpr uint32_t kMaxPayload = 256 * 1024;

inline constexpr size_t kHeaderSize = 24;

struct Header {
  uint32_t command = 0;
  uint32_t arg0 = 0;
  uint32_t arg1 = 0;
  uint32_t dataLength = 0;
  uint32_t dataCheck = 0;
  uint32_t magic = 0;
};

inline void PutU32(uint8_t* out, uint32_t value) {
  for (int i = 0; i < 4; ++i)
    out[i] = static_cast<uint8_t>(value >> (8 * i));
}

inline uint32_t GetU32(const uint8_t* in) {
  return static_cast<uint32_t>(in[0]) | static_cast<uint32_t>(in[1]) << 8 |
         static_cast<uint32_t>(in[2]) << 16 | static_cast<uint32_t>(in[3]) << 24;
}

// Sum of the payload's bytes, the checksum older peers verify.
inline uint32_t Checksum(std::string_view payload) {
  uint32_t sum = 0;
  for (char c : payload)
    sum += static_cast<uint8_t>(c);
  return sum;
}

inline std::array<uint8_t, kHeaderSize> EncodeHeader(uint32_t command, uint32_t arg0, uint32_t arg1,
                                                     std::string_view payload) {
  std::array<uint8_t, kHeaderSize> out{};
  PutU32(&out[0], command);
  PutU32(&out[4], arg0);
  PutU32(&out[8], arg1);
  PutU32(&out[12], static_cast<uint32_t>(payload.size()));
  PutU32(&out[16], Checksum(payload));
  PutU32(&out[20], command ^ 0xffffffffu);
  return out;
}

inline Header DecodeHeader(const uint8_t* in) {
  return Header{GetU32(in),      GetU32(in + 4),  GetU32(in + 8),
                GetU32(in + 12), GetU32(in + 16), GetU32(in + 20)};
}

// Printable name of a command for diagnostics.
inline std::string CommandName(uint32_t command) {
  std::string name(4, '?');
  for (int i = 0; i < 4; ++i) {
    char c = static_cast<char>(command >> (8 * i));
    if (c >= 0x20 && c < 0x7f)
      name[i] = c;
  }
  return name;
}

}  // namespace phonesim::adb

#endif  // PHONE_SIM_ADB_PROTOCOL_H_
