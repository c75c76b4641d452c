// What every backup format of the decrypter shares once its header has been read: AES-256-GCM
// over a zlib stream, the tag and the optional MD5 after it, the payload check, and the file
// written beside the output and renamed into place. Each format supplies its header reader and
// its cipher key; the readers of the formats (crypt15_reader.h, phone_key_reader.h) are the
// public interface, this header is theirs.
//
// Everything here is safe to call from any thread; nothing keeps state between calls.
#ifndef VARNEL_DECRYPT_STREAM_H_
#define VARNEL_DECRYPT_STREAM_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>

#include "crypt15_reader.h"
#include "proto_wire.h"

namespace varnel {

// A result with `status` and `detail`, nothing else set.
DecryptResult FailWith(DecryptStatus status, std::string detail);

// Where the ciphertext of a file lies, as its header says.
struct BodyLayout {
  size_t headerBytes = 0;  // bytes before the ciphertext; covered by the MD5
  std::array<uint8_t, kIvBytes> iv{};
  size_t footerBytes = 0;  // bytes after the tag (and MD5) that belong to neither; not hashed
  // When the tag does not match and the compressed data had not reached its end, the file is
  // reported as cut short (kTruncated, "the file ends early") instead of kAuthenticationFailed.
  bool cutWhenUnfinished = false;
};

// Reads the header from the first bytes of a file (up to 1 MiB, or the whole file when smaller).
// True with *layout set (headerBytes at most fileStart.size()); false with the failure that
// ends the run in *fail.
using HeaderReader = std::function<bool(std::span<const uint8_t> fileStart, BodyLayout* layout,
                                        DecryptResult* fail)>;

// Streams one file from `in` to `out` in constant memory, as DecryptCrypt15 describes: the header
// by `readHeader`, then the ciphertext decrypted with `key`, inflated, judged and written; the
// last bytes are the tag, or the tag and the MD5 of everything before it, then footerBytes.
DecryptResult DecryptStream(ByteSource& in, const HeaderReader& readHeader, const CipherKey& key,
                            ByteSink& out);

// Checks `key` against the start of a file, as CheckKey describes, with the header by
// `readHeader`.
DecryptResult CheckStreamStart(ByteSource& in, const HeaderReader& readHeader,
                               const CipherKey& key);

// Permission bits of every decrypted file: a person's chats, readable by their owner alone.
constexpr uint32_t kDecryptedFileMode = 0600;

// Opens `input` and runs `decrypt` from it into a new, exclusively created temporary file in the
// output's folder (permission bits `mode` less the umask), which replaces `output` only when
// `decrypt` succeeded and the file was flushed. On any failure no temporary file is left and an
// existing `output` is untouched. kInputUnavailable when `input` cannot be opened,
// kOutputUnavailable when the temporary file cannot be made or moved into place.
DecryptResult DecryptFileReplacing(
    const std::filesystem::path& input, const std::filesystem::path& output, uint32_t mode,
    const std::function<DecryptResult(ByteSource& in, ByteSink& out)>& decrypt);

// Runs `check` on the file `input`; kInputUnavailable when it cannot be opened.
DecryptResult CheckFile(const std::filesystem::path& input,
                        const std::function<DecryptResult(ByteSource& in)>& check);

// ---- prefix framing (crypt15 and crypt14) ------------------------------------------------------

// How a candidate prefix message reads.
enum class MessageCheck { kValid = 1, kWrongKeyType = 2, kInvalid = 3 };

// Where the prefix message was found.
struct PrefixFrame {
  size_t messageOffset = 0;
  size_t messageBytes = 0;
  size_t headerBytes = 0;  // messageOffset + messageBytes
  bool featureMarker = false;
};

// Finds the prefix message of a crypt15 or crypt14 file: the length readings ParseBackupPrefix
// lists are tried in that order and the first candidate `check` calls kValid wins (kOk). When
// none does: kUnsupportedKeyType if `check` said kWrongKeyType of any candidate, else kTruncated
// if a candidate ran past the bytes, else kMalformed. `check` sees every candidate in order, so
// it can keep what it read of the winning one.
PrefixStatus FindPrefixMessage(
    std::span<const uint8_t> fileStart,
    const std::function<MessageCheck(std::span<const uint8_t> message)>& check, PrefixFrame* frame);

// FindPrefixMessage for a format whose header (`Header`, with a `keyType`) `check` reads from a
// candidate message into a fresh Header. kOk: *header is the winning candidate's.
// kUnsupportedKeyType: header->keyType is that of the first candidate of a wrong key type, and
// nothing else is set. Otherwise *header is left as it is.
template <typename Header>
PrefixStatus FindPrefixHeader(std::span<const uint8_t> fileStart,
                              MessageCheck (*check)(std::span<const uint8_t> message,
                                                    Header* header),
                              Header* header, PrefixFrame* frame) {
  Header candidate;
  bool wrongKeyType = false;
  uint64_t wrongKeyTypeValue = 0;
  const PrefixStatus status = FindPrefixMessage(
      fileStart,
      [&](std::span<const uint8_t> message) {
        candidate = Header();
        const MessageCheck result = check(message, &candidate);
        if (result == MessageCheck::kWrongKeyType && !wrongKeyType) {
          wrongKeyType = true;
          wrongKeyTypeValue = candidate.keyType;
        }
        return result;
      },
      frame);
  if (status == PrefixStatus::kOk)
    *header = candidate;
  else if (status == PrefixStatus::kUnsupportedKeyType)
    header->keyType = wrongKeyTypeValue;
  return status;
}

// Reads the fields of a prefix message: field 1, the key type, at most once and as a varint, into
// *keyType (left as it is when absent); every other field goes to `other`, which returns false
// when it makes the message malformed. kInvalid when the message is malformed or
// `keyTypeRequired` and field 1 is absent; otherwise kValid when the key type is `wanted`, else
// kWrongKeyType.
MessageCheck CheckPrefixFields(std::span<const uint8_t> message, bool keyTypeRequired,
                               uint64_t wanted, uint64_t* keyType,
                               const std::function<bool(const WireField& field)>& other);

}  // namespace varnel

#endif  // VARNEL_DECRYPT_STREAM_H_
