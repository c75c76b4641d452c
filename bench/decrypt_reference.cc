// The floor for decrypting an encrypted message-database backup: AES-256-GCM decryption of the
// body and zlib inflation of the result, streamed through fixed buffers into the output file.
// Reads only what it needs from the file prefix (the IV) and checks only the GCM tag.
//
//   decrypt_reference <key-hex> <in> <out>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

[[noreturn]] void Die(const char* what) {
  std::fprintf(stderr, "decrypt_reference: %s\n", what);
  std::exit(1);
}

Bytes Hmac(const Bytes& key, const uint8_t* data, size_t size) {
  EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
  EVP_MAC_CTX* ctx = EVP_MAC_CTX_new(mac);
  char digest[] = "SHA256";
  OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                         OSSL_PARAM_construct_end()};
  Bytes out(32);
  size_t n = 0;
  if (EVP_MAC_init(ctx, key.data(), key.size(), params) != 1 ||
      EVP_MAC_update(ctx, data, size) != 1 || EVP_MAC_final(ctx, out.data(), &n, 32) != 1)
    Die("hmac");
  EVP_MAC_CTX_free(ctx);
  EVP_MAC_free(mac);
  return out;
}

uint64_t Varint(const uint8_t*& p, const uint8_t* end) {
  uint64_t v = 0;
  for (int shift = 0; p < end && shift < 64; shift += 7) {
    const uint8_t b = *p++;
    v |= static_cast<uint64_t>(b & 0x7f) << shift;
    if (!(b & 0x80))
      return v;
  }
  Die("bad prefix");
}

// Finds field 3 (the nonce message) of the prefix and its field 1 (the IV).
Bytes FindIv(const uint8_t* p, const uint8_t* end, bool outer) {
  while (p < end) {
    const uint64_t tag = Varint(p, end);
    if ((tag & 7) == 0) {
      Varint(p, end);
      continue;
    }
    if ((tag & 7) != 2)
      Die("bad prefix");
    const uint64_t len = Varint(p, end);
    if (len > static_cast<uint64_t>(end - p))
      Die("bad prefix");
    if (outer && (tag >> 3) == 3)
      return FindIv(p, p + len, false);
    if (!outer && (tag >> 3) == 1)
      return Bytes(p, p + len);
    p += len;
  }
  Die("no IV");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4)
    Die("usage: decrypt_reference <key-hex> <in> <out>");
  const std::string hex = argv[1];
  if (hex.size() != 64)
    Die("key");
  Bytes root;
  for (size_t i = 0; i < 64; i += 2)
    root.push_back(static_cast<uint8_t>(std::strtoul(hex.substr(i, 2).c_str(), nullptr, 16)));
  const char info[] = "backup encryption\x01";
  const Bytes key = Hmac(Hmac(Bytes(32, 0), root.data(), root.size()),
                         reinterpret_cast<const uint8_t*>(info), sizeof info - 1);

  FILE* in = std::fopen(argv[2], "rb");
  FILE* out = std::fopen(argv[3], "wb");
  if (!in || !out)
    Die("open");
  std::fseek(in, 0, SEEK_END);
  const long fileSize = std::ftell(in);
  std::fseek(in, 0, SEEK_SET);
  uint8_t head[2];
  if (std::fread(head, 1, 2, in) != 2)
    Die("read");
  Bytes prefix(head[0]);
  if (std::fread(prefix.data(), 1, prefix.size(), in) != prefix.size())
    Die("read");
  const Bytes iv = FindIv(prefix.data(), prefix.data() + prefix.size(), true);
  const long bodyStart = 2 + head[0];
  const long bodyEnd = fileSize - 32;  // GCM tag, then MD5
  if (bodyEnd <= bodyStart)
    Die("short file");

  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  if (EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(iv.size()), nullptr) != 1 ||
      EVP_DecryptInit_ex(ctx, nullptr, nullptr, key.data(), iv.data()) != 1)
    Die("cipher");
  z_stream z{};
  if (inflateInit(&z) != Z_OK)
    Die("zlib");

  constexpr size_t kChunk = 1 << 20;
  Bytes cipher(kChunk), plain(kChunk + 16), inflated(4 * kChunk);
  long left = bodyEnd - bodyStart;
  while (left > 0) {
    const size_t want = static_cast<size_t>(left) < kChunk ? static_cast<size_t>(left) : kChunk;
    if (std::fread(cipher.data(), 1, want, in) != want)
      Die("read");
    left -= static_cast<long>(want);
    int n = 0;
    if (EVP_DecryptUpdate(ctx, plain.data(), &n, cipher.data(), static_cast<int>(want)) != 1)
      Die("decrypt");
    z.next_in = plain.data();
    z.avail_in = static_cast<uInt>(n);
    while (z.avail_in > 0) {
      z.next_out = inflated.data();
      z.avail_out = static_cast<uInt>(inflated.size());
      const int rc = inflate(&z, Z_NO_FLUSH);
      if (rc != Z_OK && rc != Z_STREAM_END)
        Die("inflate");
      const size_t got = inflated.size() - z.avail_out;
      if (std::fwrite(inflated.data(), 1, got, out) != got)
        Die("write");
      if (rc == Z_STREAM_END)
        break;
    }
  }
  uint8_t tag[16];
  if (std::fread(tag, 1, 16, in) != 16)
    Die("read");
  int n = 0;
  if (EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, 16, tag) != 1 ||
      EVP_DecryptFinal_ex(ctx, plain.data(), &n) != 1)
    Die("tag mismatch");
  inflateEnd(&z);
  EVP_CIPHER_CTX_free(ctx);
  std::fclose(in);
  if (std::fclose(out) != 0)
    Die("write");
  return 0;
}
