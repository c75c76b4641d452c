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
#include <openssl/evp.h>
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "crypt15_reader.h"
#include "fuzz_support.h"

namespace {

using Bytes = std::vector<uint8_t>;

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

bool StartsWith(const std::string& bytes, const char* magic, size_t length) {
  return bytes.size() >= length && std::memcmp(bytes.data(), magic, length) == 0;
}

bool LooksLikePayload(const std::string& bytes) {
  return StartsWith(bytes, "SQLite format 3", 16) || StartsWith(bytes, "PK\3\4", 4);
}

struct CipherFree {
  void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};

// AES-256-GCM with the backup's cipher key and the fixed 16-byte nonce; appends data and tag.
void Encrypt(const Bytes& plain, Bytes* file) {
  varnel::CipherKey cipherKey{};
  FUZZ_CHECK(varnel::DeriveCipherKey(Key(), &cipherKey), "no cipher key");
  std::unique_ptr<EVP_CIPHER_CTX, CipherFree> context(EVP_CIPHER_CTX_new());
  int length = 0;
  Bytes out(plain.size() + 16);
  bool ok = context != nullptr &&
            EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
            EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, sizeof(kIv), nullptr) == 1 &&
            EVP_EncryptInit_ex(context.get(), nullptr, nullptr, cipherKey.data(), kIv) == 1 &&
            EVP_EncryptUpdate(context.get(), out.data(), &length, plain.data(),
                              static_cast<int>(plain.size())) == 1;
  int finalLength = 0;
  ok = ok && EVP_EncryptFinal_ex(context.get(), out.data() + length, &finalLength) == 1;
  uint8_t tag[varnel::kTagBytes];
  ok = ok && EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, sizeof(tag), tag) == 1;
  FUZZ_CHECK(ok, "encryption failed");
  file->insert(file->end(), out.begin(), out.begin() + length + finalLength);
  file->insert(file->end(), tag, tag + sizeof(tag));
}

Bytes Md5(const Bytes& bytes) {
  Bytes digest(EVP_MAX_MD_SIZE);
  unsigned int length = 0;
  FUZZ_CHECK(
      EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_md5(), nullptr) == 1,
      "md5 failed");
  digest.resize(length);
  return digest;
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

  Bytes plain(payload, payload + size);
  if (compress) {
    uLongf length = compressBound(static_cast<uLong>(size));
    Bytes packed(length);
    FUZZ_CHECK(compress2(packed.data(), &length, payload, static_cast<uLong>(size), 6) == Z_OK,
               "compression failed");
    packed.resize(length);
    plain = std::move(packed);
  }
  Encrypt(plain, &file);
  if (md5) {
    Bytes digest = Md5(file);
    file.insert(file.end(), digest.begin(), digest.end());
  }
  return file;
}

void CheckResult(const varnel::DecryptResult& result, const varnel::StringSink& sink) {
  FUZZ_CHECK(result.detail.find(kKeyHex) == std::string::npos &&
                 result.detail.find(kKeyHex + 32) == std::string::npos,
             result.detail);
  if (result.ok()) {
    FUZZ_CHECK(LooksLikePayload(sink.bytes()), "decrypted to neither a database nor a ZIP");
    FUZZ_CHECK(result.outputBytes == sink.bytes().size(),
               std::to_string(result.outputBytes) + " bytes reported, " +
                   std::to_string(sink.bytes().size()) + " written");
    FUZZ_CHECK(result.payload != varnel::PayloadKind::kNone, "no payload kind");
  }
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
  const std::string payload(reinterpret_cast<const char*>(rest), restSize);
  if (compress && LooksLikePayload(payload)) {
    FUZZ_CHECK(result.ok(), std::string("an authentic backup failed: ") +
                                varnel::DescribeStatus(result.status) + ": " + result.detail);
    FUZZ_CHECK(sink.bytes() == payload, "decrypted bytes differ from the payload");
    FUZZ_CHECK(result.checksumPresent == md5, "checksum presence misread");
  } else if (compress) {
    FUZZ_CHECK(
        result.status == varnel::DecryptStatus::kNotDatabase,
        std::string("payload without a known header: ") + varnel::DescribeStatus(result.status));
  }
  return 0;
}
