// crypt15-encode: writes a WhatsApp-style ".crypt15" backup of a plain file, for tests.
//
//   crypt15-encode [options] <key-hex> <plain-in> <out.crypt15>
//
// The output is: the prefix length, the 0x01 marker (unless --no-feature-marker), the prefix
// message (key type, 16-byte random nonce, version and feature fields), the AES-256-GCM
// encryption of the zlib-compressed input, the 16-byte tag and the MD5 of everything before it
// (unless --no-md5). The cipher key is HKDF-SHA256 of the 32-byte key with an all-zero 32-byte
// salt and the info "backup encryption", computed here with two HMACs as RFC 5869 writes it.
//
// The whole input is held in memory; this is a test tool, not a product part.
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/rand.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

struct Options {
  bool featureMarker = true;
  bool md5 = true;
  bool compress = true;
  uint64_t keyType = 1;
  size_t padMetadata = 0;
  int level = Z_DEFAULT_COMPRESSION;
  std::string keyHex;
  std::string input;
  std::string output;
};

void Usage() {
  std::fputs(
      "Usage: crypt15-encode [--no-feature-marker] [--no-md5] [--no-compress] [--key-type N]\n"
      "                      [--pad-metadata N] [--level N] <key-hex> <plain-in> <out.crypt15>\n"
      "  --no-feature-marker  companion-file layout: no 0x01 marker, no feature fields\n"
      "  --no-md5             leave out the MD5 after the tag\n"
      "  --no-compress        encrypt the input as it is (not a valid backup; for tests)\n"
      "  --key-type N         value of the prefix's key-type field (default 1)\n"
      "  --pad-metadata N     add an N-byte field to the version message (longer prefixes)\n"
      "  --level N            zlib level 0..9\n",
      stderr);
}

[[noreturn]] void Die(const std::string& what) {
  std::fprintf(stderr, "crypt15-encode: %s\n", what.c_str());
  std::exit(1);
}

bool ParseNumber(const char* text, uint64_t* value) {
  char* end = nullptr;
  errno = 0;
  const unsigned long long v = std::strtoull(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0')
    return false;
  *value = v;
  return true;
}

Options ParseArgs(int argc, char** argv) {
  Options o;
  std::vector<std::string> positional;
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    auto number = [&]() {
      uint64_t v = 0;
      if (i + 1 >= argc || !ParseNumber(argv[i + 1], &v)) {
        Usage();
        Die("option " + std::string(a) + " needs a number");
      }
      ++i;
      return v;
    };
    if (a == "--no-feature-marker") {
      o.featureMarker = false;
    } else if (a == "--no-md5") {
      o.md5 = false;
    } else if (a == "--no-compress") {
      o.compress = false;
    } else if (a == "--key-type") {
      o.keyType = number();
    } else if (a == "--pad-metadata") {
      o.padMetadata = static_cast<size_t>(number());
    } else if (a == "--level") {
      const uint64_t level = number();
      if (level > 9)
        Die("--level takes 0..9");
      o.level = static_cast<int>(level);
    } else if (a == "--help" || a == "-h") {
      Usage();
      std::exit(0);
    } else if (a.size() > 1 && a[0] == '-') {
      Usage();
      Die("unknown option " + std::string(a));
    } else {
      positional.emplace_back(a);
    }
  }
  if (positional.size() != 3) {
    Usage();
    Die("expected <key-hex> <plain-in> <out.crypt15>");
  }
  o.keyHex = positional[0];
  o.input = positional[1];
  o.output = positional[2];
  return o;
}

Bytes KeyFromHex(const std::string& hex) {
  if (hex.size() != 64)
    Die("the key must be 64 hexadecimal digits");
  Bytes key;
  for (size_t i = 0; i < hex.size(); i += 2) {
    const std::string pair = hex.substr(i, 2);
    char* end = nullptr;
    const unsigned long v = std::strtoul(pair.c_str(), &end, 16);
    if (end != pair.c_str() + 2 || pair[0] == '+' || pair[0] == '-' || pair[0] == ' ') {
      Die("the key must be 64 hexadecimal digits");
    }
    key.push_back(static_cast<uint8_t>(v));
  }
  return key;
}

// ---- protobuf writing --------------------------------------------------------------------------

void PutVarint(Bytes* out, uint64_t v) {
  while (v >= 0x80) {
    out->push_back(static_cast<uint8_t>(v | 0x80));
    v >>= 7;
  }
  out->push_back(static_cast<uint8_t>(v));
}

void PutVarintField(Bytes* out, uint32_t number, uint64_t v) {
  PutVarint(out, static_cast<uint64_t>(number) << 3 | 0);
  PutVarint(out, v);
}

void PutBytesField(Bytes* out, uint32_t number, const Bytes& payload) {
  PutVarint(out, static_cast<uint64_t>(number) << 3 | 2);
  PutVarint(out, payload.size());
  out->insert(out->end(), payload.begin(), payload.end());
}

void PutTextField(Bytes* out, uint32_t number, std::string_view text) {
  PutBytesField(out, number, Bytes(text.begin(), text.end()));
}

Bytes BuildPrefixMessage(const Options& o, const Bytes& iv) {
  Bytes nonce;
  PutBytesField(&nonce, 1, iv);

  Bytes metadata;
  PutTextField(&metadata, 1, "2.24.14.78");  // app version
  PutTextField(&metadata, 2, "42");          // last digits of the phone number
  PutVarintField(&metadata, 3, 1);           // backup version
  if (o.featureMarker) {
    for (uint32_t feature = 5; feature <= 39; ++feature)
      PutVarintField(&metadata, feature, 1);
  }
  if (o.padMetadata > 0)
    PutBytesField(&metadata, 100, Bytes(o.padMetadata, 'p'));

  Bytes message;
  PutVarintField(&message, 1, o.keyType);
  PutBytesField(&message, 3, nonce);
  PutBytesField(&message, 4, metadata);
  return message;
}

// ---- crypto --------------------------------------------------------------------------------

struct MacFree {
  void operator()(EVP_MAC* m) const { EVP_MAC_free(m); }
};
struct MacCtxFree {
  void operator()(EVP_MAC_CTX* c) const { EVP_MAC_CTX_free(c); }
};
struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};

Bytes HmacSha256(const Bytes& key, const Bytes& data) {
  std::unique_ptr<EVP_MAC, MacFree> mac(EVP_MAC_fetch(nullptr, "HMAC", nullptr));
  if (!mac)
    Die("no HMAC");
  std::unique_ptr<EVP_MAC_CTX, MacCtxFree> ctx(EVP_MAC_CTX_new(mac.get()));
  char digest[] = "SHA256";
  OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                         OSSL_PARAM_construct_end()};
  Bytes out(32);
  size_t outBytes = 0;
  if (!ctx || EVP_MAC_init(ctx.get(), key.data(), key.size(), params) != 1 ||
      EVP_MAC_update(ctx.get(), data.data(), data.size()) != 1 ||
      EVP_MAC_final(ctx.get(), out.data(), &outBytes, out.size()) != 1 || outBytes != 32) {
    Die("HMAC-SHA256 failed");
  }
  return out;
}

// RFC 5869 with one block of output: PRK = HMAC(salt, IKM); OKM = HMAC(PRK, info || 0x01).
Bytes BackupCipherKey(const Bytes& rootKey) {
  const Bytes prk = HmacSha256(Bytes(32, 0), rootKey);
  const std::string_view info = "backup encryption";
  Bytes block(info.begin(), info.end());
  block.push_back(0x01);
  return HmacSha256(prk, block);
}

Bytes Compress(const Bytes& plain, int level) {
  uLongf size = compressBound(static_cast<uLong>(plain.size()));
  Bytes out(size);
  if (compress2(out.data(), &size, plain.data(), static_cast<uLong>(plain.size()), level) != Z_OK) {
    Die("zlib compression failed");
  }
  out.resize(size);
  return out;
}

Bytes Encrypt(const Bytes& key, const Bytes& iv, const Bytes& plain, Bytes* tag) {
  std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> ctx(EVP_CIPHER_CTX_new());
  Bytes out(plain.size() + 16);
  int n = 0;
  size_t total = 0;
  tag->assign(16, 0);
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(iv.size()),
                          nullptr) != 1 ||
      EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), iv.data()) != 1) {
    Die("AES-256-GCM set-up failed");
  }
  // In pieces, because the length argument is an int.
  constexpr size_t kPiece = 1 << 26;
  for (size_t off = 0; off < plain.size(); off += kPiece) {
    const size_t len = std::min(kPiece, plain.size() - off);
    if (EVP_EncryptUpdate(ctx.get(), out.data() + total, &n, plain.data() + off,
                          static_cast<int>(len)) != 1) {
      Die("AES-256-GCM failed");
    }
    total += static_cast<size_t>(n);
  }
  if (EVP_EncryptFinal_ex(ctx.get(), out.data() + total, &n) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, 16, tag->data()) != 1) {
    Die("AES-256-GCM failed");
  }
  out.resize(total + static_cast<size_t>(n));
  return out;
}

Bytes Md5(const Bytes& data) {
  Bytes digest(16);
  unsigned int n = 0;
  if (EVP_Digest(data.data(), data.size(), digest.data(), &n, EVP_md5(), nullptr) != 1 || n != 16) {
    Die("MD5 failed");
  }
  return digest;
}

}  // namespace

int main(int argc, char** argv) {
  const Options o = ParseArgs(argc, argv);
  const Bytes rootKey = KeyFromHex(o.keyHex);

  std::ifstream in(o.input, std::ios::binary);
  if (!in)
    Die("cannot open " + o.input);
  const Bytes plain((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad())
    Die("cannot read " + o.input);

  Bytes iv(16);
  if (RAND_bytes(iv.data(), static_cast<int>(iv.size())) != 1)
    Die("no random numbers");

  const Bytes message = BuildPrefixMessage(o, iv);
  Bytes file;
  if (o.featureMarker) {
    // Message databases: one length byte, then the marker.
    if (message.size() > 255)
      Die("a prefix with the feature marker must fit one length byte");
    file.push_back(static_cast<uint8_t>(message.size()));
    file.push_back(0x01);
  } else {
    PutVarint(&file, message.size());
  }
  file.insert(file.end(), message.begin(), message.end());

  Bytes tag;
  const Bytes body =
      Encrypt(BackupCipherKey(rootKey), iv, o.compress ? Compress(plain, o.level) : plain, &tag);
  file.insert(file.end(), body.begin(), body.end());
  file.insert(file.end(), tag.begin(), tag.end());
  if (o.md5) {
    const Bytes digest = Md5(file);
    file.insert(file.end(), digest.begin(), digest.end());
  }

  std::ofstream out(o.output, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
  out.close();
  if (!out)
    Die("cannot write " + o.output);
  return 0;
}
