// The installer checks: SHA-256 digests and Ed25519 signatures (OpenSSL). Safe from any thread.
#ifndef FRESHET_VERIFY_H_
#define FRESHET_VERIFY_H_

#include <openssl/evp.h>

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace freshet {

// A SHA-256 computed piece by piece.
class Sha256 {
 public:
  Sha256();
  // False when OpenSSL could not start the digest; Update and HexDigest then do nothing.
  bool ok() const { return context_ != nullptr; }
  void Update(const void* data, size_t size);
  // Lower-case hexadecimal digest of everything given; empty on failure. Call once.
  std::string HexDigest();

 private:
  struct ContextDeleter {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
  };
  std::unique_ptr<EVP_MD_CTX, ContextDeleter> context_;
};

struct KeyDeleter {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using PublicKey = std::unique_ptr<EVP_PKEY, KeyDeleter>;

// Reads an Ed25519 public key from a PEM file ("BEGIN PUBLIC KEY"). Null, with `error` set,
// when the file is missing, unreadable, not PEM or holds another kind of key.
PublicKey LoadEd25519PublicKey(const std::string& pemPath, std::string* error);

// Decodes standard base64 (padding required, ASCII white space ignored). False when the text is
// not base64.
bool DecodeBase64(std::string_view text, std::string* bytes);

// What the maker signs for one installer: the version it is offered as, a line feed, and the
// lower-case hexadecimal SHA-256 of its bytes ("2.1.0\n3a7b..."), with no line feed at the end.
std::string SignedUpdateText(std::string_view version, std::string_view sha256Hex);

// True when `signature` (64 bytes) is `key`'s Ed25519 signature of `message`.
bool VerifyEd25519(EVP_PKEY* key, std::string_view message, std::string_view signature);

}  // namespace freshet

#endif  // FRESHET_VERIFY_H_
