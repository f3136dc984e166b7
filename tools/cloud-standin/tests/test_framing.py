import gzip
import hashlib
import shutil
import struct
import subprocess
import unittest
import zlib

import framing

HAVE_OPENSSL = shutil.which("openssl") is not None


def openssl(args, data):
    return subprocess.run(["openssl", "enc", "-aes-128-ecb", *args], input=data,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=True).stdout


class GzipMemberTest(unittest.TestCase):
    def test_hello_world_member_is_byte_exact(self):
        m = framing.gzip_member(b"hello world")
        self.assertEqual(m[:10], bytes.fromhex("1f8b0800000000000000"))
        self.assertEqual(m[-8:], struct.pack("<II", 0x0D4A1185, 11))
        self.assertEqual(gzip.decompress(m), b"hello world")

    def test_empty_input_gives_twenty_bytes(self):
        m = framing.gzip_member(b"")
        self.assertEqual(len(m), 20)
        self.assertEqual(m[-4:], b"\0\0\0\0")
        self.assertEqual(framing.gunzip_member(m), b"")

    def test_reads_members_written_by_pythons_gzip(self):
        for data in (b"", b"x", b"<a/>" * 1000, bytes(range(256)) * 64):
            with self.subTest(n=len(data)):
                self.assertEqual(framing.gunzip_member(gzip.compress(data, mtime=0)), data)

    def test_refuses_what_the_client_must_never_send(self):
        good = framing.gzip_member(b"<Hobcart/>")
        named = gzip.compress(b"<Hobcart/>")  # fine for gzip, but FLG would be non-zero with a name
        named = named[:3] + b"\x08" + named[4:10] + b"name\0" + named[10:]
        cases = {
            "FLG announces a file name": named,
            "bad magic": b"\x1f\x8c" + good[2:],
            "method is not deflate": good[:2] + b"\x07" + good[3:],
            "CRC-32 is wrong": good[:-8] + bytes([good[-8] ^ 1]) + good[-7:],
            "ISIZE is wrong": good[:-4] + struct.pack("<I", 99),
            "trailer cut": good[:-3],
            "deflate data cut": good[:12],
            "bytes after the member": good + b"\0",
        }
        for why, member in cases.items():
            with self.subTest(why):
                with self.assertRaises(framing.FramingError):
                    framing.gunzip_member(member)

    def test_inflated_limit_is_two_mebibytes(self):
        exact = framing.gzip_member(b"a" * framing.MAX_INFLATED)
        self.assertEqual(len(framing.gunzip_member(exact)), framing.MAX_INFLATED)
        with self.assertRaises(framing.FramingError):
            framing.gunzip_member(framing.gzip_member(b"a" * (framing.MAX_INFLATED + 1)))


@unittest.skipUnless(HAVE_OPENSSL, "openssl command line not installed")
class AesAgainstOpensslTest(unittest.TestCase):
    KEY = hashlib.md5(b"Sess1onId").digest()

    def test_padding_at_block_edges(self):
        # A whole block of padding is added when the input is already aligned.
        for n, expected_len in ((0, 16), (1, 16), (15, 16), (16, 32), (17, 32), (31, 32), (32, 48)):
            data = bytes((i * 7 + 3) & 0xFF for i in range(n))
            with self.subTest(n=n):
                ours = framing.encrypt(self.KEY, data)
                self.assertEqual(len(ours), expected_len)
                self.assertEqual(ours, openssl(["-K", self.KEY.hex()], data))
                self.assertEqual(framing.decrypt(self.KEY, ours), data)
                # openssl must read our padding exactly, not just tolerate it
                self.assertEqual(openssl(["-d", "-K", self.KEY.hex()], ours), data)

    def test_refuses_bad_cipher_text(self):
        good = framing.encrypt(self.KEY, b"0123456789")
        no_pad = openssl(["-K", self.KEY.hex(), "-nopad"], b"A" * 16)
        other_key = framing.encrypt(hashlib.md5(b"other").digest(), b"0123456789")
        for why, data in {"empty": b"", "not a block multiple": good[:-1], "no padding": no_pad,
                          "another key": other_key}.items():
            with self.subTest(why):
                with self.assertRaises(framing.FramingError):
                    framing.decrypt(self.KEY, data)


@unittest.skipUnless(HAVE_OPENSSL, "openssl command line not installed")
class FrameRoundTripTest(unittest.TestCase):
    SID = "a1B2c3D4e5F6g7H8"
    XML = ('<?xml version="1.0" encoding="utf-8"?>\n<Hobcart version="1.0" device="iOS">\n'
           '<Command type="list_req">\n</Command>\n</Hobcart>\r\n').encode()

    def key_hex(self):
        return hashlib.md5(self.SID.encode()).hexdigest()

    def test_our_frame_opens_with_openssl_and_gzip(self):
        body = framing.frame(self.XML, self.SID)
        self.assertEqual(gzip.decompress(openssl(["-d", "-K", self.key_hex()], body)), self.XML)

    def test_opens_a_frame_made_by_openssl_and_gzip(self):
        body = openssl(["-K", self.key_hex()], gzip.compress(self.XML, mtime=0))
        self.assertEqual(framing.unframe(body, self.SID), self.XML)

    def test_key_is_the_raw_digest_of_the_utf8_text(self):
        sid = "s\u00e9ance"
        body = openssl(["-K", hashlib.md5(sid.encode("utf-8")).hexdigest()], gzip.compress(b"<x/>", mtime=0))
        self.assertEqual(framing.unframe(body, sid), b"<x/>")
        with self.assertRaises(framing.FramingError):
            framing.unframe(body, sid.encode("utf-8").decode("latin-1"))

    def test_body_length_is_next_multiple_of_sixteen_above_member(self):
        for xml in (b"", b"<a/>", self.XML, self.XML * 40):
            member = framing.gzip_member(xml)
            with self.subTest(n=len(xml)):
                self.assertEqual(len(framing.frame(xml, self.SID)), (len(member) // 16 + 1) * 16)
                self.assertEqual(zlib.crc32(framing.unframe(framing.frame(xml, self.SID), self.SID)),
                                 zlib.crc32(xml))


if __name__ == "__main__":
    unittest.main()
