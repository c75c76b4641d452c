// What the decrypter's fuzzers (crypt15, phone_key) share: building an authentic backup body
// around a payload, and the checks every decryption result must pass.
#ifndef OSTREVAN_FUZZ_BACKUP_FUZZ_SUPPORT_H_
#define OSTREVAN_FUZZ_BACKUP_FUZZ_SUPPORT_H_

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

namespace backup_fuzz {

using Bytes = std::vector<uint8_t>;

inline bool StartsWith(const std::string& bytes, const char* magic, size_t length) {
  return bytes.size() >= length && std::memcmp(bytes.data(), magic, length) == 0;
}

inline bool LooksLikePayload(const std::string& bytes) {
  return StartsWith(bytes, "SQLite format 3", 16) || StartsWith(bytes, "PK\3\4", 4);
}

struct CipherFree {
  void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};

// AES-256-GCM of `plain` with `key` and the 16-byte nonce `iv`; appends data and tag to *file.
inline void AppendEncrypted(const varnel::CipherKey& key, const uint8_t* iv, const Bytes& plain,
                            Bytes* file) {
  std::unique_ptr<EVP_CIPHER_CTX, CipherFree> context(EVP_CIPHER_CTX_new());
  int length = 0;
  Bytes out(plain.size() + 16);
  bool ok = context != nullptr &&
            EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
            EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN,
                                static_cast<int>(varnel::kIvBytes), nullptr) == 1 &&
            EVP_EncryptInit_ex(context.get(), nullptr, nullptr, key.data(), iv) == 1 &&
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

// Appends the MD5 of everything in *file.
inline void AppendMd5(Bytes* file) {
  uint8_t digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  FUZZ_CHECK(EVP_Digest(file->data(), file->size(), digest, &length, EVP_md5(), nullptr) == 1,
             "md5 failed");
  file->insert(file->end(), digest, digest + length);
}

// The bytes to encrypt: the payload, zlib-compressed when `compress`.
inline Bytes PlainText(const uint8_t* payload, size_t size, bool compress) {
  if (!compress)
    return Bytes(payload, payload + size);
  uLongf length = compressBound(static_cast<uLong>(size));
  Bytes packed(length);
  FUZZ_CHECK(compress2(packed.data(), &length, payload, static_cast<uLong>(size), 6) == Z_OK,
             "compression failed");
  packed.resize(length);
  return packed;
}

// A decryption that succeeds gave a database or ZIP file of the reported size.
inline void CheckSuccess(const varnel::DecryptResult& result, const varnel::StringSink& sink) {
  if (!result.ok())
    return;
  FUZZ_CHECK(LooksLikePayload(sink.bytes()), "decrypted to neither a database nor a ZIP");
  FUZZ_CHECK(result.outputBytes == sink.bytes().size(),
             std::to_string(result.outputBytes) + " bytes reported, " +
                 std::to_string(sink.bytes().size()) + " written");
  FUZZ_CHECK(result.payload != varnel::PayloadKind::kNone, "no payload kind");
}

// A backup built here around `payload`: compressed, it decrypts to exactly a database or ZIP
// payload (with the MD5 seen exactly when added) and refuses any other payload as not a database.
inline void CheckBuiltBackup(const varnel::DecryptResult& result, const varnel::StringSink& sink,
                             std::span<const uint8_t> rest, bool compress, bool md5) {
  const std::string payload(reinterpret_cast<const char*>(rest.data()), rest.size());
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
}

}  // namespace backup_fuzz

#endif  // OSTREVAN_FUZZ_BACKUP_FUZZ_SUPPORT_H_
