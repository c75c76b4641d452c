// Decryption of WhatsApp ".crypt15" backups with the user's 64-digit backup key.
//
// File layout, front to back:
//   length    the size L of the prefix message: one byte, or a protobuf varint when L does not
//             fit the single-byte reading (see ParseBackupPrefix)
//   [0x01]    present in message-database files ("feature table" marker); absent in companions
//   message   L bytes of a protobuf message: field 1 key type (1 for these backups), field 3 a
//             message whose field 1 is the 16-byte AES-GCM nonce, field 4 version/features
//   data      AES-256-GCM ciphertext of a zlib stream (the SQLite file, or a ZIP for some
//             companions)
//   tag       the 16-byte GCM tag
//   [md5]     in message-database files: MD5 of every byte before it
//
// The cipher key is HKDF-SHA256 (RFC 5869) of the 32-byte root key with a 32-byte all-zero salt
// and the info text "backup encryption", 32 bytes long.
//
// Everything here is safe to call from any thread; nothing keeps state between calls.
#ifndef VARNEL_CRYPT15_READER_H_
#define VARNEL_CRYPT15_READER_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace varnel {

inline constexpr size_t kRootKeyBytes = 32;
inline constexpr size_t kIvBytes = 16;
inline constexpr size_t kTagBytes = 16;
inline constexpr size_t kChecksumBytes = 16;
// The prefix message of real backups is about 130 bytes; anything beyond this is not a backup.
inline constexpr size_t kMaxPrefixMessageBytes = 64 * 1024;
// The only key type this reader accepts (field 1 of the prefix message).
inline constexpr uint64_t kKeyTypeBackupKey = 1;

using RootKey = std::array<uint8_t, kRootKeyBytes>;
using CipherKey = std::array<uint8_t, 32>;

// Parses the backup key text: exactly 64 hexadecimal digits, either case, nothing else (no
// spaces, no "0x"). Returns false and leaves *key unspecified otherwise.
bool ParseRootKeyHex(std::string_view text, RootKey* key);

// The AES-256 key for the backup's data. Returns false only when the crypto library fails.
bool DeriveCipherKey(const RootKey& root, CipherKey* key);

// The parsed front of a backup file.
struct BackupPrefix {
  size_t headerBytes = 0;      // bytes before the ciphertext (length, marker, message)
  size_t messageOffset = 0;    // where the protobuf message starts
  size_t messageBytes = 0;     // its length
  bool featureMarker = false;  // a 0x01 marker byte stood between length and message; for
                               // messages of 128..255 bytes the marker and the second byte of a
                               // varint length look alike, so this is informative only
  uint64_t keyType = 0;
  std::array<uint8_t, kIvBytes> iv{};
};

enum class PrefixStatus {
  kOk = 1,
  kTruncated = 2,           // the bytes end before the prefix does
  kMalformed = 3,           // no reading of the bytes gives a well-formed prefix message
  kUnsupportedKeyType = 4,  // well-formed, but field 1 is not kKeyTypeBackupKey (that value is
                            // left in prefix->keyType; nothing else is set)
};

// Parses the prefix from the first bytes of a file (as many as are available; the whole file is
// fine). Several readings of the length are tried in a fixed order and the first one whose
// message is well-formed wins: one length byte then the 0x01 marker; one length byte without
// marker; a varint length without marker; a varint length then the marker. "Well-formed" means
// the message parses to its last byte with the strict wire reader, holds field 1 (varint) and
// field 3 (a message holding field 1 of exactly 16 bytes) once each, and nothing else malformed.
PrefixStatus ParseBackupPrefix(std::span<const uint8_t> fileStart, BackupPrefix* prefix);

// Where decrypted bytes come from and go to. Implementations need not be thread-safe.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Reads up to `capacity` bytes into `buffer`; *count = 0 means the end. False on a read error.
  virtual bool Read(uint8_t* buffer, size_t capacity, size_t* count) = 0;
};

class ByteSink {
 public:
  virtual ~ByteSink() = default;
  // Takes all `size` bytes or returns false.
  virtual bool Write(const uint8_t* data, size_t size) = 0;
};

// A source over bytes in memory (which must outlive it).
class MemorySource : public ByteSource {
 public:
  explicit MemorySource(std::span<const uint8_t> bytes) : bytes_(bytes) {}
  bool Read(uint8_t* buffer, size_t capacity, size_t* count) override;

 private:
  std::span<const uint8_t> bytes_;
  size_t pos_ = 0;
};

// A sink that appends to a string.
class StringSink : public ByteSink {
 public:
  bool Write(const uint8_t* data, size_t size) override;
  const std::string& bytes() const { return bytes_; }

 private:
  std::string bytes_;
};

enum class DecryptStatus {
  kOk = 1,
  kTruncated = 2,  // the file ends inside the prefix or before a whole tag
  kMalformedPrefix = 3,
  kUnsupportedKeyType = 4,
  kNotCompressed = 5,         // the decrypted data is not a zlib stream: wrong key or damage
  kIncompleteStream = 6,      // authentic data whose zlib stream has no end
  kAuthenticationFailed = 7,  // the GCM tag does not match: wrong key or damage
  kNotDatabase = 8,           // the result is neither a SQLite database nor a ZIP archive
  kReadFailed = 9,
  kWriteFailed = 10,
  kInputUnavailable = 11,   // the input file cannot be opened
  kOutputUnavailable = 12,  // no temporary file can be created beside the output, or it
                            // cannot be moved into place
  kCryptoFailed = 13,       // the crypto or compression library failed unexpectedly
  kChecksumMismatch = 14,   // authentic data, but the MD5 after the tag does not match: damage
  kOtherFormat = 15,        // a backup of another format, which needs the other kind of key
                            // (phone_key_reader.h): a crypt14 or crypt12 file given with a
                            // 64-digit key, a crypt15 file given with the phone's key file
  kWrongKeyFile = 16,       // the phone's key file is not the one this backup was made with
};

// What the decrypted file is, judged by its first bytes.
enum class PayloadKind {
  kNone = 0,  // nothing accepted (yet)
  kSqlite = 1,
  kZip = 2,
};

struct DecryptResult {
  DecryptStatus status = DecryptStatus::kCryptoFailed;
  std::string detail;  // one line for people: what failed, with paths; never key material
  PayloadKind payload = PayloadKind::kNone;
  bool checksumPresent = false;  // the file carried a (matching) MD5 after the tag
  bool featureMarker = false;
  uint64_t outputBytes = 0;

  bool ok() const { return status == DecryptStatus::kOk; }
};

// Short English text for a status.
const char* DescribeStatus(DecryptStatus status);

// Streams one backup from `in` to `out` in constant memory (about 10 MiB of buffers, whatever the
// size). `in` is read on the calling thread, which decrypts; a second thread inflates and a
// third writes to `out` (one call at a time, all of them finished on return). Bytes
// reach `out` before the tag has been checked, so a caller that must not keep
// unverified data discards what it received unless the result is kOk. The MD5 after the tag is
// optional in the format; it is taken as present exactly when the last 16 bytes equal the MD5 of
// everything before them, and otherwise those bytes are the tag - unless the data authenticates
// with the 16 bytes before them, which makes it a file whose MD5 is damaged (kChecksumMismatch).
// The result must start with the SQLite header "SQLite format 3\0" or the ZIP signature
// "PK\3\4". A crypt14 or crypt12 file (phone_key_reader.h) gives kOtherFormat, whose detail
// names its format and the key it needs.
DecryptResult DecryptCrypt15(ByteSource& in, const RootKey& root, ByteSink& out);

// Checks the key against the start of a backup, whatever its size: the prefix, then the first
// ciphertext decrypted (the tag, far behind, is not checked), inflated until the first bytes
// show a SQLite database or ZIP archive. kOk means the key fits; a key that fits still goes
// through the full run, which checks everything. kNotCompressed or kNotDatabase: the key does
// not fit, or the start of the file is damaged. kTruncated, kMalformedPrefix,
// kUnsupportedKeyType, kReadFailed: the file cannot be checked. Reads at most about 128 KiB.
DecryptResult CheckKey(ByteSource& in, const RootKey& root);

// CheckKey on the file `input`; kInputUnavailable when it cannot be opened.
DecryptResult CheckKeyFile(const std::filesystem::path& input, const RootKey& root);

// Decrypts the file `input` into the file `output`. The data goes to a new, exclusively created
// temporary file in the output's folder, which replaces `output` (an existing file is
// overwritten) only once everything has been verified. On any failure no temporary file is left
// and an existing `output` is left untouched.
DecryptResult DecryptCrypt15File(const std::filesystem::path& input,
                                 const std::filesystem::path& output, const RootKey& root);

}  // namespace varnel

#endif  // VARNEL_CRYPT15_READER_H_
