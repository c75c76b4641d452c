#!/usr/bin/env python3
"""Writes golden.crypt15 and golden_plain.bin with an implementation independent of Varnel and
of crypt15-encode: Python's zlib, hashlib and the `cryptography` package (HKDF, AES-GCM).

The file is a message-database layout: one length byte, the 0x01 marker, the prefix message
(key type 1, the 16-byte nonce, a version message), the AES-256-GCM ciphertext of the zlib
stream, the tag, and the MD5 of everything before it. Run it again only to change the fixture.
"""
import hashlib
import pathlib
import zlib

from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
from cryptography.hazmat.primitives.kdf.hkdf import HKDF

from wire_format import field_bytes, field_varint

KEY_HEX = "c0ffee" + "00112233445566778899aabbccddeeff" + "0123456789abcdef" + "fedcba9876"
NONCE = bytes(range(0xA0, 0xB0))  # fixed, so that the fixture is reproducible


def main():
    here = pathlib.Path(__file__).resolve().parent
    plain = b"SQLite format 3\x00" + bytes((i * 7 + i // 13) & 0xFF for i in range(3000))

    metadata = field_bytes(1, b"2.23.1.5") + field_bytes(2, b"07") + field_varint(3, 1)
    metadata += b"".join(field_varint(n, 1) for n in range(5, 40))
    message = field_varint(1, 1) + field_bytes(3, field_bytes(1, NONCE)) + field_bytes(4, metadata)
    assert 128 <= len(message) <= 255
    header = bytes([len(message), 0x01]) + message

    key = HKDF(hashes.SHA256(), 32, b"\x00" * 32, b"backup encryption").derive(
        bytes.fromhex(KEY_HEX))
    sealed = AESGCM(key).encrypt(NONCE, zlib.compress(plain, 9), None)  # ciphertext + tag
    body = header + sealed
    (here / "golden.crypt15").write_bytes(body + hashlib.md5(body).digest())
    (here / "golden_plain.bin").write_bytes(plain)


if __name__ == "__main__":
    main()
