/*
 * Wraps OpenSSL for the update checks: a streaming SHA-256, an Ed25519 public key loaded from a
 * size-capped PEM file, a strict base64 decoder, the text signed for an installer, and one-call
 * Ed25519 verification. OpenSSL objects are held by unique_ptr deleters, so every early return
 * frees them.
 */
#include "verify.h"

#include <openssl/pem.h>

#include <cstdint>

#include "marrow/small_text.h"
#include "marrow/utility_file.h"

namespace freshet {

namespace {

// A public key PEM is a few hundred bytes; anything far larger is not one.
constexpr uint64_t kMaxKeyFileBytes = 16 * 1024;
constexpr size_t kEd25519SignatureBytes = 64;

struct BioDeleter {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
struct MdContextDeleter {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

}  // namespace

// A failed init drops the context, which ok() reports and which turns later Update and HexDigest
// calls into no-ops.
Sha256::Sha256() : context_(EVP_MD_CTX_new()) {
  if (context_ != nullptr && EVP_DigestInit_ex(context_.get(), EVP_sha256(), nullptr) != 1)
    context_.reset();
}

void Sha256::Update(const void* data, size_t size) {
  if (context_ != nullptr && EVP_DigestUpdate(context_.get(), data, size) != 1)
    context_.reset();
}

std::string Sha256::HexDigest() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // Empty when any earlier step failed or the digest was already taken; the reset after success
  // makes a second call return empty too.
  if (context_ == nullptr || EVP_DigestFinal_ex(context_.get(), digest, &length) != 1)
    return {};
  context_.reset();
  return BASHexOfBytes(digest, length);
}

PublicKey LoadEd25519PublicKey(const std::string& pemPath, std::string* error) {
  const BASFileReadResult file = BASUtilityFile::ReadRegularFile(pemPath.c_str(), kMaxKeyFileBytes);
  if (file.status != BASFileReadStatus::kRead) {
    *error = "cannot read the update key " + pemPath +
             (file.error.empty() ? std::string() : ": " + file.error);
    return nullptr;
  }
  std::unique_ptr<BIO, BioDeleter> bio(
      BIO_new_mem_buf(file.contents.data(), static_cast<int>(file.contents.size())));
  PublicKey key(bio != nullptr ? PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr)
                               : nullptr);
  // A PEM holding an RSA or other key parses but is turned away by its type.
  if (key == nullptr || EVP_PKEY_id(key.get()) != EVP_PKEY_ED25519) {
    *error = "the update key " + pemPath + " is not an Ed25519 public key in PEM form";
    return nullptr;
  }
  return key;
}

bool DecodeBase64(std::string_view text, std::string* bytes) {
  bytes->clear();
  uint32_t bits = 0;
  int bitCount = 0;
  size_t symbols = 0;
  size_t padding = 0;
  for (const char c : text) {
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n')
      continue;
    if (c == '=') {
      ++padding;
      ++symbols;
      continue;
    }
    uint32_t value;
    if (c >= 'A' && c <= 'Z')
      value = static_cast<uint32_t>(c - 'A');
    else if (c >= 'a' && c <= 'z')
      value = static_cast<uint32_t>(c - 'a' + 26);
    else if (c >= '0' && c <= '9')
      value = static_cast<uint32_t>(c - '0' + 52);
    else if (c == '+')
      value = 62;
    else if (c == '/')
      value = 63;
    else
      return false;
    if (padding != 0)  // data after the padding
      return false;
    ++symbols;
    // Only the low bits still waiting matter; bits shifted out past 32 were already emitted.
    // Tracing "TWE=": T, W and E are 19, 22 and 4. After W, 12 bits yield byte 77 ('M'), after E
    // the next 8 yield 97 ('a'), and the result is "Ma".
    bits = (bits << 6) | value;
    bitCount += 6;
    if (bitCount >= 8) {
      bitCount -= 8;
      *bytes += static_cast<char>((bits >> bitCount) & 0xff);
    }
  }
  // '=' counts as a symbol, so a padded group still totals four, while "TWE" with its padding left
  // off (3 symbols) fails.
  return symbols != 0 && symbols % 4 == 0 && padding <= 2;
}

std::string SignedUpdateText(std::string_view version, std::string_view sha256Hex) {
  std::string text(version);
  text += '\n';
  text += sha256Hex;
  return text;
}

bool VerifyEd25519(EVP_PKEY* key, std::string_view message, std::string_view signature) {
  // Checked before any OpenSSL object is made, so a 63-byte signature is false at once.
  if (key == nullptr || signature.size() != kEd25519SignatureBytes)
    return false;
  std::unique_ptr<EVP_MD_CTX, MdContextDeleter> context(EVP_MD_CTX_new());
  // Ed25519 signs the message itself, so no digest is named and the check is one call.
  return context != nullptr &&
         EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key) == 1 &&
         EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                          signature.size(), reinterpret_cast<const unsigned char*>(message.data()),
                          message.size()) == 1;
}

}  // namespace freshet
