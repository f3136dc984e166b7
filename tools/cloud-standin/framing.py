"""The portal's body framing: XML -> gzip member -> AES-128-ECB/PKCS#7 under MD5(member session id).

Written on its own, without looking at the client's code, so that a misreading shared by both
sides cannot pass unnoticed. Decoding is strict on purpose: a request that a lenient reader would
accept but that the client should never send (a gzip name field, a wrong trailer, loose padding)
is reported, so the client's faults show up in tests.
"""

import hashlib
import struct
import zlib

from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

BLOCK = 16
# The client reserves exactly this much for an inflated answer; more would be cut off there.
MAX_INFLATED = 2 * 1024 * 1024
GZIP_HEADER = bytes([0x1F, 0x8B, 8, 0, 0, 0, 0, 0, 0, 0])


class FramingError(ValueError):
    """A body that does not decode; the text says which layer refused it."""


def session_key(session_id: str) -> bytes:
    """The raw 16-byte digest, not its hex text: the key is the digest itself."""
    return hashlib.md5(session_id.encode("utf-8")).digest()


def pad(data: bytes) -> bytes:
    n = BLOCK - len(data) % BLOCK  # always 1..16, a full block when already aligned
    return data + bytes([n]) * n


def unpad(data: bytes) -> bytes:
    if not data or len(data) % BLOCK:
        raise FramingError("cipher text length %d is not a positive multiple of 16" % len(data))
    n = data[-1]
    if n < 1 or n > BLOCK or data[-n:] != bytes([n]) * n:
        raise FramingError("bad PKCS#7 padding")
    return data[:-n]


def _cipher(key: bytes) -> Cipher:
    if len(key) != 16:
        raise FramingError("AES-128 needs a 16-byte key")
    return Cipher(algorithms.AES(key), modes.ECB())


def encrypt(key: bytes, plain: bytes) -> bytes:
    enc = _cipher(key).encryptor()
    return enc.update(pad(plain)) + enc.finalize()


def decrypt(key: bytes, cipher_text: bytes) -> bytes:
    if not cipher_text or len(cipher_text) % BLOCK:
        raise FramingError("cipher text length %d is not a positive multiple of 16" % len(cipher_text))
    dec = _cipher(key).decryptor()
    return unpad(dec.update(cipher_text) + dec.finalize())


def gzip_member(data: bytes) -> bytes:
    """One member with the plain 10-byte header (no name, no mtime): the client skips exactly 10."""
    co = zlib.compressobj(6, zlib.DEFLATED, -15)
    deflated = co.compress(data) + co.flush()
    trailer = struct.pack("<II", zlib.crc32(data) & 0xFFFFFFFF, len(data) & 0xFFFFFFFF)
    return GZIP_HEADER + deflated + trailer


def gunzip_member(member: bytes, limit: int = MAX_INFLATED) -> bytes:
    if len(member) < 18:
        raise FramingError("gzip member of %d bytes is too short" % len(member))
    if member[0:2] != b"\x1f\x8b":
        raise FramingError("not a gzip member (magic %s)" % member[0:2].hex())
    if member[2] != 8:
        raise FramingError("gzip method %d is not deflate" % member[2])
    if member[3] != 0:
        # The client never writes optional fields, and its reader would not skip them either.
        raise FramingError("gzip flags 0x%02x: optional header fields are not expected" % member[3])
    d = zlib.decompressobj(-15)
    try:
        out = d.decompress(member[10:], limit + 1)
    except zlib.error as e:
        raise FramingError("deflate data: %s" % e) from None
    if len(out) > limit:
        raise FramingError("inflates to more than %d bytes" % limit)
    if not d.eof:
        raise FramingError("deflate data ends early")
    rest = d.unused_data
    if len(rest) != 8:
        raise FramingError("gzip trailer is %d bytes, expected 8" % len(rest))
    crc, isize = struct.unpack("<II", rest)
    if crc != zlib.crc32(out) & 0xFFFFFFFF:
        raise FramingError("gzip CRC-32 mismatch")
    if isize != len(out) & 0xFFFFFFFF:
        raise FramingError("gzip ISIZE %d but %d bytes inflated" % (isize, len(out)))
    return out


def frame(xml: bytes, session_id: str) -> bytes:
    return encrypt(session_key(session_id), gzip_member(xml))


def unframe(body: bytes, session_id: str) -> bytes:
    return gunzip_member(decrypt(session_key(session_id), body))
