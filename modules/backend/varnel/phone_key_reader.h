// Decryption of the backups made before end-to-end backups, ".crypt14" and ".crypt12", with the
// phone's own key file (the app's private "files/key", 158 bytes), and the recognition of each
// backup format from the first bytes of a file.
//
// Key file: a Java-serialized byte array: 27 bytes of stream and array header (starting with the
// stream magic AC ED 00 05), then
//   offset  27  2 bytes cipher version     29  1 byte key version
//           30  32 bytes server salt       62  16 bytes Google-ID salt
//           78  32 bytes hashed Google ID  110 16 bytes IV (not used for backups)
//           126 32 bytes the AES-256 key, used as it is (nothing is derived)
// A key file belongs to a backup when its server salt and Google-ID salt are the backup's.
//
// crypt14, front to back: the length, marker and prefix message as in crypt15 (crypt15_reader.h),
// but the message holds field 1 key type 0 (or no field 1) and field 2, a message of
//   field 1 cipher version, 2 key version, 3 server salt (32 bytes), 4 Google-ID salt (16 bytes),
//   5 the 16-byte AES-GCM nonce;
// then the AES-256-GCM ciphertext of a zlib stream, the 16-byte tag and, in message databases,
// the MD5 of every byte before it.
//
// crypt12: a fixed 67-byte header: 2 bytes cipher version (00 01), 1 byte key version, 32 bytes
// server salt, 16 bytes Google-ID salt, 16 bytes nonce; the ciphertext of a zlib stream; the
// tag; the MD5 of every byte before it (optional, as in crypt15); then 4 bytes that are neither
// (the end of the phone number), which are not checked.
//
// Everything here is safe to call from any thread; nothing keeps state between calls.
#ifndef VARNEL_PHONE_KEY_READER_H_
#define VARNEL_PHONE_KEY_READER_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

#include "crypt15_reader.h"

namespace varnel {

inline constexpr size_t kPhoneKeyFileBytes = 158;
inline constexpr size_t kServerSaltBytes = 32;
inline constexpr size_t kGoogleIdSaltBytes = 16;
inline constexpr size_t kCrypt12HeaderBytes = 67;
inline constexpr size_t kCrypt12FooterBytes = 4;
// The key type of crypt14 prefixes (field 1 of the prefix message, when present).
inline constexpr uint64_t kKeyTypePhoneKey = 0;

// What a backup needs from the phone's key file.
struct PhoneKey {
  CipherKey key{};
  std::array<uint8_t, kServerSaltBytes> serverSalt{};
  std::array<uint8_t, kGoogleIdSaltBytes> googleIdSalt{};
};

enum class PhoneKeyStatus {
  kOk = 1,
  kWrongSize = 2,   // not 158 bytes
  kNotKeyFile = 3,  // 158 bytes, but not a serialized byte array
  kUnreadable = 4,  // the file cannot be opened or read
};

// Reads the phone's key file from its bytes. On failure *key is unspecified.
PhoneKeyStatus ParsePhoneKeyFile(std::span<const uint8_t> bytes, PhoneKey* key);

// Reads the phone's key file `path`. On failure *reason says why for people, with the path (never
// key material), and *key is unspecified. The bytes read are wiped before returning.
PhoneKeyStatus ReadPhoneKeyFile(const std::filesystem::path& path, PhoneKey* key,
                                std::string* reason);

// The formats, as the file's first bytes show them.
enum class BackupFormat {
  kUnrecognized = 0,  // none of them (also: too few bytes to tell)
  kCrypt15 = 1,       // a crypt15 prefix (any key type): needs the 64-digit key
  kCrypt14 = 2,       // a crypt14 prefix: needs the phone's key file
  kCrypt12 = 3,       // starts with cipher version 00 01, which no prefix length can be
};

// "crypt15", "crypt14", "crypt12"; "unrecognized" for kUnrecognized.
const char* FormatName(BackupFormat format);

// The format of the file that starts with `fileStart` (as many bytes as are available; 1 MiB is
// plenty).
BackupFormat DetectBackupFormat(std::span<const uint8_t> fileStart);

// The format the file's name claims: its name ends with ".crypt15", ".crypt14" or ".crypt12";
// kUnrecognized otherwise. Only used to name the format when the bytes cannot tell.
BackupFormat FormatFromFileName(const std::filesystem::path& path);

// The refusal for a file of `format` given with the wrong kind of key: for crypt14 and crypt12
// "this is a crypt14 backup: it needs the key file from the phone (…)", for crypt15 "this is a
// crypt15 backup: it needs the 64-digit backup key (…)".
std::string WrongKeyKindText(BackupFormat format);

// The header of a crypt14 or crypt12 file.
struct PhoneKeyHeader {
  BackupFormat format = BackupFormat::kUnrecognized;
  size_t headerBytes = 0;  // bytes before the ciphertext
  size_t footerBytes = 0;  // bytes after the tag (and MD5): 4 for crypt12
  bool featureMarker = false;
  uint64_t keyType = kKeyTypePhoneKey;  // crypt14: field 1, or 0 when absent
  bool hasServerSalt = false;
  bool hasGoogleIdSalt = false;
  std::array<uint8_t, kServerSaltBytes> serverSalt{};
  std::array<uint8_t, kGoogleIdSaltBytes> googleIdSalt{};
  std::array<uint8_t, kIvBytes> iv{};
};

// Parses a crypt14 prefix with the length readings of ParseBackupPrefix. "Well-formed" means the
// message parses to its last byte, holds field 2 once (a message whose fields 3, 4 and 5, where
// present, are once each and of 32, 16 and 16 bytes; field 5 must be there), field 1 at most once
// as a varint, and no field 3 (a crypt15 nonce). kUnsupportedKeyType: well-formed, but field 1 is
// not 0 (left in header->keyType).
PrefixStatus ParseCrypt14Prefix(std::span<const uint8_t> fileStart, PhoneKeyHeader* header);

// Parses the fixed crypt12 header. kTruncated below 67 bytes; kMalformed when it does not start
// with cipher version 00 01.
PrefixStatus ParseCrypt12Header(std::span<const uint8_t> fileStart, PhoneKeyHeader* header);

// Streams one crypt14 or crypt12 backup, recognized from its header, from `in` to `out` with
// `key`, as DecryptCrypt15 does (the same checks, trailer and payload rules, memory bound and
// threads). Every failure's detail names the format: a crypt15 file gives kOtherFormat; a key
// file whose salts are not the backup's kWrongKeyFile, before anything is decrypted; a file whose
// tag does not match while its compressed data had not ended kTruncated ("ends early"). `named`
// (FormatFromFileName) names the format when the header is cut or damaged beyond recognition.
// *found, when not null, is set to the format recognized (kUnrecognized when none was).
DecryptResult DecryptWithPhoneKey(ByteSource& in, const PhoneKey& key, BackupFormat named,
                                  ByteSink& out, BackupFormat* found = nullptr);

// DecryptWithPhoneKey from the file `input` into the file `output`, as DecryptCrypt15File does
// (written beside it, renamed into place only once verified, nothing left on failure); the file
// is made with permission bits 0600.
DecryptResult DecryptWithPhoneKeyFile(const std::filesystem::path& input,
                                      const std::filesystem::path& output, const PhoneKey& key,
                                      BackupFormat* found = nullptr);

}  // namespace varnel

#endif  // VARNEL_PHONE_KEY_READER_H_
