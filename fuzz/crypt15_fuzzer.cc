// The decrypter's prefix parser and stream decryption, with one fixed key.
//
// Input byte 0, bit 0 clear: the rest is a whole ".crypt15" file, as found (mutated, truncated).
// Bit 0 set: the rest is the plain payload of a backup built here with the fixed key, so the
// fuzzer reaches what lies behind an authentic tag: bit 1 set compresses the payload with zlib
// (else the rest must itself be a zlib stream), bit 2 adds the MD5 trailer, bit 3 the feature
// marker after the length byte.
//
// Checks: a decryption that succeeds gave a database or ZIP file of the reported size; a backup
// built here with a compressed database or ZIP payload decrypts to exactly that payload; a
// prefix the parser calls malformed or truncated never decrypts; no detail text shows the key.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "backup_fuzz_support.h"
#include "crypt15_reader.h"
#include "fuzz_support.h"

namespace {

using backup_fuzz::Bytes;

constexpr char kKeyHex[] = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
constexpr uint8_t kIv[varnel::kIvBytes] = {0xa0, 0xa1, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7,
                                           0xa8, 0xa9, 0xaa, 0xab, 0xac, 0xad, 0xae, 0xaf};

const varnel::RootKey& Key() {
  static const varnel::RootKey key = [] {
    varnel::RootKey parsed{};
    FUZZ_CHECK(varnel::ParseRootKeyHex(kKeyHex, &parsed), "the fixed key does not parse");
    return parsed;
  }();
  return key;
}

// AES-256-GCM with the backup's cipher key and the fixed 16-byte nonce; appends data and tag.
void Encrypt(const Bytes& plain, Bytes* file) {
  varnel::CipherKey cipherKey{};
  FUZZ_CHECK(varnel::DeriveCipherKey(Key(), &cipherKey), "no cipher key");
  backup_fuzz::AppendEncrypted(cipherKey, kIv, plain, file);
}

// A backup of `payload` as the phone writes one: length, marker, prefix message, data, tag, MD5.
Bytes BuildBackup(const uint8_t* payload, size_t size, bool compress, bool md5, bool marker) {
  // Field 1 (key type) = 1; field 3 = { field 1 = the nonce }.
  Bytes message = {0x08, 0x01, 0x1a, 0x12, 0x0a, 0x10};
  message.insert(message.end(), kIv, kIv + sizeof(kIv));
  Bytes file = {static_cast<uint8_t>(message.size())};
  if (marker)
    file.push_back(0x01);
  file.insert(file.end(), message.begin(), message.end());

  Encrypt(backup_fuzz::PlainText(payload, size, compress), &file);
  if (md5)
    backup_fuzz::AppendMd5(&file);
  return file;
}

void CheckResult(const varnel::DecryptResult& result, const varnel::StringSink& sink) {
  FUZZ_CHECK(result.detail.find(kKeyHex) == std::string::npos &&
                 result.detail.find(kKeyHex + 32) == std::string::npos,
             result.detail);
  backup_fuzz::CheckSuccess(result, sink);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  Key();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0)
    return -1;
  const uint8_t mode = data[0];
  const uint8_t* rest = data + 1;
  const size_t restSize = size - 1;

  if ((mode & 1) == 0) {
    std::span<const uint8_t> file(rest, restSize);
    varnel::BackupPrefix prefix;
    const varnel::PrefixStatus prefixStatus = varnel::ParseBackupPrefix(file, &prefix);
    if (prefixStatus == varnel::PrefixStatus::kOk) {
      FUZZ_CHECK(prefix.headerBytes <= restSize &&
                     prefix.messageOffset + prefix.messageBytes == prefix.headerBytes &&
                     prefix.messageBytes <= varnel::kMaxPrefixMessageBytes &&
                     prefix.keyType == varnel::kKeyTypeBackupKey,
                 "inconsistent prefix");
    }
    varnel::MemorySource source(file);
    varnel::StringSink sink;
    const varnel::DecryptResult result = varnel::DecryptCrypt15(source, Key(), sink);
    CheckResult(result, sink);
    if (prefixStatus == varnel::PrefixStatus::kMalformed ||
        prefixStatus == varnel::PrefixStatus::kTruncated)
      FUZZ_CHECK(!result.ok(), "a file with a broken prefix decrypted");
    return 0;
  }

  const bool compress = (mode & 2) != 0;
  const bool md5 = (mode & 4) != 0;
  const bool marker = (mode & 8) != 0;
  const Bytes file = BuildBackup(rest, restSize, compress, md5, marker);
  varnel::MemorySource source(file);
  varnel::StringSink sink;
  const varnel::DecryptResult result = varnel::DecryptCrypt15(source, Key(), sink);
  CheckResult(result, sink);
  backup_fuzz::CheckBuiltBackup(result, sink, std::span<const uint8_t>(rest, restSize), compress,
                                md5);
  return 0;
}
