#!/usr/bin/env python3
"""Writes the fixtures of the older backup formats with an implementation independent of Varnel:
Python's zlib and hashlib and the `cryptography` package (AES-GCM).

  golden_phone.key        the phone's key file: a Java-serialized byte array of 131 bytes
                          (cipher version, key version, server salt, Google-ID salt, hashed
                          Google ID, IV, then the 32-byte AES key at offset 126)
  golden_other_phone.key  a key file of another installation: other salts, other key
  golden.crypt14          length byte, the 0x01 marker, the prefix message (key type 0, the
                          cipher message with salts and the 16-byte nonce, a version message),
                          the AES-256-GCM ciphertext of the zlib stream, the tag, the MD5 of
                          everything before it
  golden.crypt12          the 67-byte header (cipher version 00 01, key version, server salt,
                          Google-ID salt, nonce), ciphertext, tag, MD5, then "--42"
  golden_phone_plain.bin  the plaintext of both

The AES key is the key file's last 32 bytes as they are. Run it again only to change the fixture.
"""
import hashlib
import pathlib
import zlib

from cryptography.hazmat.primitives.ciphers.aead import AESGCM

from wire_format import field_bytes, field_varint

# ObjectOutputStream's writing of a byte[131]: stream magic and version, TC_ARRAY, TC_CLASSDESC
# "[B" with its serialVersionUID, flags, no fields, TC_ENDBLOCKDATA, TC_NULL, then the length.
JAVA_BYTE_ARRAY_131 = bytes.fromhex("aced0005757200025b42acf317f8060854e0020000787000000083")

CIPHER_VERSION = b"\x00\x01"
KEY_VERSION = b"\x01"


def pattern(seed, n):
    return bytes((seed + i * 29 + i // 7) & 0xFF for i in range(n))


def key_file(seed):
    server_salt = pattern(seed, 32)
    google_salt = pattern(seed + 1, 16)
    body = (CIPHER_VERSION + KEY_VERSION + server_salt + google_salt + pattern(seed + 2, 32) +
            pattern(seed + 3, 16) + pattern(seed + 4, 32))
    data = JAVA_BYTE_ARRAY_131 + body
    assert len(data) == 158
    return data, server_salt, google_salt, data[126:]


def main():
    here = pathlib.Path(__file__).resolve().parent
    plain = b"SQLite format 3\x00" + bytes((i * 11 + i // 17) & 0xFF for i in range(4000))
    data, server_salt, google_salt, key = key_file(0x31)
    other, _, _, _ = key_file(0x52)
    packed = zlib.compress(plain, 9)

    nonce14 = bytes(range(0x60, 0x70))
    cipher = (field_bytes(1, CIPHER_VERSION) + field_bytes(2, b"1") + field_bytes(3, server_salt) +
              field_bytes(4, google_salt) + field_bytes(5, nonce14))
    info = field_bytes(1, b"2.22.5.13") + field_bytes(2, b"42") + field_varint(3, 1)
    message = field_varint(1, 0) + field_bytes(2, cipher) + field_bytes(4, info)
    assert len(message) < 128
    body14 = bytes([len(message), 0x01]) + message
    body14 += AESGCM(key).encrypt(nonce14, packed, None)  # ciphertext + tag
    crypt14 = body14 + hashlib.md5(body14).digest()

    nonce12 = bytes(range(0x80, 0x90))
    body12 = CIPHER_VERSION + KEY_VERSION + server_salt + google_salt + nonce12
    assert len(body12) == 67
    body12 += AESGCM(key).encrypt(nonce12, packed, None)
    crypt12 = body12 + hashlib.md5(body12).digest() + b"--42"

    (here / "golden_phone.key").write_bytes(data)
    (here / "golden_other_phone.key").write_bytes(other)
    (here / "golden.crypt14").write_bytes(crypt14)
    (here / "golden.crypt12").write_bytes(crypt12)
    (here / "golden_phone_plain.bin").write_bytes(plain)


if __name__ == "__main__":
    main()
