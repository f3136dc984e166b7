"""Clients that lie about lengths, stall, or send what no client would: each gets an answer, and
nothing half-read is acted on."""

import http.client
import itertools
import json
import os
import resource
import signal
import socket
import time
import unittest
import urllib.parse

import service
from tests.support import DriveTestCase, StandinTestCase, UploadSteps, document, md5hex, parse

SOCKET_TIMEOUT = 2
# Far above the stand-in's socket time-out: a wait that ends here means no answer came at all.
PATIENCE = 30


class RawClient:
    """A connection that sends exactly the bytes given, so a head can promise what the body does not hold."""

    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=PATIENCE)

    def send(self, method, target, body=b"", headers=(), half_close=True):
        head = "%s %s HTTP/1.1\r\nHost: 127.0.0.1\r\n" % (method, target)
        head += "".join("%s: %s\r\n" % kv for kv in headers) + "\r\n"
        self.sock.sendall(head.encode("latin-1") + body)
        if half_close:  # as a client that dies after its last byte
            self.sock.shutdown(socket.SHUT_WR)
        return self

    def answer(self):
        resp = http.client.HTTPResponse(self.sock)
        resp.begin()
        data = resp.read()
        return resp.status, data

    def closed(self):
        """True once the stand-in has closed its side (after any answer bytes)."""
        while True:
            block = self.sock.recv(65536)
            if not block:
                return True

    def close(self):
        self.sock.close()


def cookie_header(cookies):
    return "; ".join("%s=%s" % kv for kv in cookies.items())


class LyingLengthTest(UploadSteps, DriveTestCase):
    extra_args = ("--socket-timeout", str(SOCKET_TIMEOUT))

    def raw(self):
        c = RawClient(self.s.port)
        self.addCleanup(c.close)
        return c

    def upload_raw(self, action, size, sent, declared, half_close=True):
        cookies = self.upload_cookies(action, size)
        headers = [("Content-Length", str(declared)), ("Connection", "Keep-alive"),
                   ("Cookie", cookie_header(cookies))]
        return self.raw().send("POST", self.local(action.get("url")) + "?type=ipad", sent, headers, half_close)

    def test_a_login_form_cut_short_is_not_acted_on(self):
        for half_close in (True, False):
            with self.subTest(half_close=half_close):
                _, c = self.s.check("tarnwick")
                code, key = c["result"][2:], c["VERIFY_KEY"]
                form = ("u=tarnwick&p=%s&verifycode=%s" % (md5hex(md5hex(md5hex("tarnwick")) + code), code)).encode()
                conn = self.raw().send("POST", "/sec2login/?type=ipad", form,
                                       [("Content-Length", str(len(form) + 10)), ("Cookie", "VERIFY_KEY=" + key),
                                        ("User-Agent", "Mozilla/4.0")], half_close)
                self.assertEqual(conn.answer()[0], 400)
                self.assertTrue(conn.closed())
                entry = self.s.last("sec2login")
                self.assertNotIn("form", entry)
                self.assertIn("ended after", entry["refused"])
                # Not acted on: the verification key was not used up by the cut request.
                _, cookies = self.s.form_login("tarnwick", "tarnwick", code, key)
                self.assertEqual(cookies.get("blogresult"), "0")

    def test_a_control_body_cut_short_changes_nothing(self):
        doc = b'{"need_picture": true}'
        conn = self.raw().send("POST", "/_standin/knobs", doc, [("Content-Length", str(len(doc) + 5))])
        status, data = conn.answer()
        self.assertEqual(status, 400)
        self.assertIn("error", json.loads(data))
        self.assertFalse(self.s.control("GET", "knobs")[1]["need_picture"])

    def test_an_upload_body_cut_short_is_refused(self):
        cases = [
            # (committed size, bytes sent, Content-Length, the client stalls rather than closing)
            ("the committed size arrives, the head promised more", 4, 4, 10, False),
            ("the committed size arrives, the head promised more, client gone", 4, 4, 10, True),
            ("less than the committed size", 10, 4, 10, True),
            ("less than the committed size, then silence", 10, 4, 10, False),
        ]
        for i, (why, size, sent, declared, stall) in enumerate(cases):
            with self.subTest(why):
                path = "/cut/%d.bin" % i
                action = self.add_file(path, size)
                conn = self.upload_raw(action, size, b"x" * sent, declared, half_close=not stall)
                self.assertEqual(conn.answer()[0], 400)
                self.assertEqual(self.query(action, path), "5")
                self.assertNotIn(path, [n["path"] for n in self.s.control("GET", "drive?name=tarnwick")[1]["nodes"]])

    def test_an_upload_body_longer_than_its_commit_is_refused_unread(self):
        action = self.add_file("/long/a.bin", 4)
        # A promise of a tebibyte: the answer comes at once, without waiting for the bytes.
        conn = self.upload_raw(action, 4, b"abcd", 1 << 40, half_close=False)
        self.assertEqual(conn.answer()[0], 400)
        self.assertEqual(self.query(action, "/long/a.bin"), "5")
        self.assertIn("committed", self.s.last("upload")["refused"])
        conn = self.raw().send("POST", "/upload/NoSuchTransaction?type=ipad", b"abcd",
                               [("Content-Length", str(1 << 40))], half_close=False)
        self.assertEqual(conn.answer()[0], 400)

    def test_bodies_above_their_route_bound_are_refused_unread(self):
        m = self.s.member_login("tarnwick", "tarnwick")
        cases = [("/sec2login/?type=ipad", 1 << 20), ("/wireless_interface_netdisk?encrypt=1&type=ipad", 8 << 20),
                 ("/nowhere", 1 << 20), ("/_standin/knobs", 1 << 40)]
        for target, declared in cases:
            with self.subTest(target):
                conn = self.raw().send("POST", target, b"u=", [("Content-Length", str(declared)),
                                                               ("Cookie", "sessionid=" + m["sessionid"])],
                                       half_close=False)
                self.assertEqual(conn.answer()[0], 413)

    def test_a_small_unwanted_upload_body_still_gets_its_answer(self):
        # Read and dropped, so the refusal is not lost to a reset of the connection.
        action = self.add_file("/small/a.bin", 4)
        for _ in range(2):
            resp, _ = self.upload(action, b"x" * 5000)
            self.assertEqual(resp.status, 400)
        self.assertEqual(self.query(action, "/small/a.bin"), "5")

    def test_lengths_that_are_not_plain_decimals_are_refused(self):
        cases = [("+4",), ("4_0",), ("0x4",), ("-1",), ("4", "5"), ("",)]
        for values in cases:
            with self.subTest(values=values):
                conn = self.raw().send("POST", "/sec2login/?type=ipad", b"u=ab",
                                       [("Content-Length", v) for v in values], half_close=False)
                self.assertEqual(conn.answer()[0], 400)
                self.assertTrue(conn.closed())
        conn = self.raw().send("POST", "/sec2login/?type=ipad", b"2\r\nu=\r\n0\r\n\r\n",
                               [("Transfer-Encoding", "chunked")], half_close=False)
        self.assertEqual(conn.answer()[0], 411)

    def test_silent_connections_are_closed(self):
        for why, head in (("nothing sent", b""), ("half a head", b"GET /check/?u=a HTTP/1.1\r\nHost: x\r\n")):
            with self.subTest(why):
                c = self.raw()
                c.sock.sendall(head)
                start = time.monotonic()
                self.assertTrue(c.closed())
                self.assertLess(time.monotonic() - start, PATIENCE)
        # A head sent a byte at a time never waits long enough for one read to time out.
        c = self.raw()
        end = time.monotonic() + PATIENCE
        with self.assertRaises(OSError):
            for byte in itertools.cycle(b"GET /check/?u=a HTTP/1.1\r\nX-Slow: "):
                c.sock.sendall(bytes([byte]))
                if time.monotonic() > end:
                    self.fail("a head sent a byte at a time kept its connection")
                time.sleep(SOCKET_TIMEOUT / 8)
        # A keep-alive connection that goes quiet after an answer goes too.
        c = self.raw().send("GET", "/check/?u=a&type=ipad", half_close=False)
        self.assertEqual(c.answer()[0], 200)
        self.assertTrue(c.closed())


def small_files_only():
    # Writes past 4 MiB fail with EFBIG, as on a full disk (the signal that would stop the process is ignored).
    signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
    resource.setrlimit(resource.RLIMIT_FSIZE, (4 << 20, 4 << 20))


class FullDiskTest(UploadSteps, DriveTestCase):
    preexec_fn = staticmethod(small_files_only)

    def test_an_upload_that_cannot_be_kept_fails(self):
        data = b"z" * (6 << 20)
        action = self.add_file("/full/big.bin", len(data))
        resp, _ = self.upload(action, data)
        self.assertEqual(resp.status, 500)
        self.assertEqual(self.query(action, "/full/big.bin"), "5")
        self.assertIn("could not be kept", self.s.last("upload")["error"])
        self.assertEqual([f for f in os.listdir(os.path.join(self.data, "blobs")) if f.startswith(".part")], [])
        # A body that fits is still taken.
        action = self.add_file("/full/small.bin", 3)
        self.assertEqual(self.upload(action, b"abc")[0].status, 200)


class UnknownIdTest(DriveTestCase):
    HUGE = ("9223372036854775808", "-9223372036854775809", "1" + "0" * 30)

    def test_ids_beyond_64_bits_are_unknown(self):
        for big in self.HUGE:
            with self.subTest(big=big):
                resp, data = self.s.request("GET", "/aboutUser/getBasicInfo?&userId=%s&onlyjson=1&type=ipad" % big)
                self.assertEqual((resp.status, json.loads(data)["rtn"]), (200, 4))
                self.assertEqual(self.s.control("POST", "expire", {"userid": int(big)}), (200, {"ended": 0}))
                self.assertEqual(self.s.control("GET", "drive?userid=%s" % big)[0], 404)
                acct = document("account_req", '<Request userid="%s" sessionid="%s"/>' % (big, self.d.ds))
                cmd = parse(self.s.portal_xml(acct, self.d.ms)).find("Command")
                self.assertEqual(cmd.get("status"), "403")
        # The signed-in session lived through all of it.
        acct = document("account_req", '<Request userid="%s" sessionid="%s"/>' % (self.d.uid, self.d.ds))
        self.assertEqual(parse(self.s.portal_xml(acct, self.d.ms)).find("Command").get("status"), "200")

    def test_numbers_in_another_spelling_are_not_taken(self):
        uid = self.d.uid
        for spelling in ("+" + uid, " " + uid, uid + " ", "0" + uid, uid[:1] + "_" + uid[1:],
                         "".join(chr(0x660 + int(c)) for c in uid)):
            with self.subTest(spelling=spelling):
                acct = document("account_req", '<Request userid="%s" sessionid="%s"/>' % (spelling, self.d.ds))
                self.assertEqual(parse(self.s.portal_xml(acct, self.d.ms)).find("Command").get("status"), "403")
                resp, data = self.s.request("GET", "/aboutUser/getBasicInfo?&userId=%s&onlyjson=1&type=ipad"
                                            % urllib.parse.quote(spelling))
                self.assertEqual(json.loads(data)["rtn"], 4)
        for offset, limit in (("+0", "-1"), ("0", "1_0"), (" 0", "16"), ("0", "")):
            with self.subTest(offset=offset, max=limit):
                xml = document("list_req", '<Request userid="%s" ownerid="%s" sessionid="%s" path="/" offset="%s" '
                               'max="%s">' % (uid, uid, self.d.ds, offset, limit), ["<dummy/>"])
                self.assertEqual(parse(self.s.portal_xml(xml, self.d.ms)).find("Command").get("status"), "400")

    def test_numbers_beyond_64_bits_in_control_calls_are_refused(self):
        cases = [("drive/put", {"name": "tarnwick", "path": "/n/a.txt", "text": "x", "status": 1 << 63}),
                 ("drive/status", {"name": "tarnwick", "path": "/", "status": 1 << 64}),
                 ("knobs", {"rules": {"check": {"delay_ms": 10 ** 20}}}),
                 ("knobs", {"rules": {"check": {"delay_ms": -1}}})]
        for name, doc in cases:
            with self.subTest(name, doc=doc):
                status, answer = self.s.control("POST", name, doc)
                self.assertEqual(status, 400)
                self.assertIn("error", answer)


class ControlInputTest(StandinTestCase):
    def test_accounts_of_the_wrong_type_are_refused(self):
        before = self.s.control("GET", "accounts")[1]
        good = {"name": "typed", "password": "pw"}
        cases = [{"name": ["typed"]}, {"name": 5}, {"password": 5}, {"password": None}, {"nick": [1]},
                 {"usernewno": {}}, {"sex": []}, {"sex": 2}, {"refuse_code": "12"}, {"refuse_code": 1.5},
                 {"refuse_code": True}, {"refuse_code": 1 << 70}]
        for change in cases:
            with self.subTest(change=change):
                status, answer = self.s.control("POST", "accounts", dict(good, **change))
                self.assertEqual(status, 400)
                self.assertIn("error", answer)
        self.assertEqual(self.s.control("GET", "accounts")[1], before)
        status, acc = self.s.control("POST", "accounts", dict(good, sex=1, refuse_code=12))
        self.assertEqual((status, acc["sex"], acc["refuse_code"]), (200, "1", 12))

    def test_deeply_nested_json_is_refused(self):
        for doc in (b"[" * 100000, b'{"rules": ' * 50000):
            with self.subTest(len(doc)):
                resp, data = self.s.request("POST", "/_standin/knobs", body=doc)
                self.assertEqual(resp.status, 400)
                self.assertIn("error", json.loads(data))


class LogBoundTest(StandinTestCase):
    BUDGET = 400_000
    extra_args = ("--log-budget", str(BUDGET))

    def test_long_texts_are_cut_and_old_entries_make_room(self):
        body = ("u=" + "a" * 40000).encode()
        for i in range(60):
            self.s.request("POST", "/sec2login/?type=ipad&n=%d" % i, body=body)
        entries = self.s.log()
        self.assertEqual(entries[-1]["query"]["n"], "59")
        self.assertLess(len(entries), 60)
        self.assertLessEqual(sum(len(json.dumps(e, ensure_ascii=False)) for e in entries), self.BUDGET)
        last = entries[-1]
        self.assertEqual(last["body_length"], len(body))
        self.assertLess(len(last["body"]), len(body))
        self.assertTrue(body.decode().startswith(last["body"]))
        self.assertEqual(last["cut"], ["body"])


class TransactionTableTest(unittest.TestCase):
    def test_the_oldest_with_a_verdict_go_first_then_the_oldest_waiting(self):
        table = service.Transactions(limit=3)
        for tid in ("a", "b", "c"):
            table.add(tid, {"state": "pending"})
        table.finish("b", "done")
        table.add("d", {"state": "pending"})
        self.assertEqual([table.get(t) and table.get(t)["state"] for t in "abcd"], ["pending", None, "pending", "pending"])
        table.add("e", {"state": "done"})
        self.assertEqual([t for t in "abcde" if table.get(t)], ["c", "d", "e"])
        self.assertEqual(len(table), 3)

    def test_a_transaction_takes_one_body(self):
        table = service.Transactions()
        table.add("t", {"state": "pending", "size": 4})
        self.assertEqual(table.claim("t")["state"], "storing")
        self.assertIsNone(table.claim("t"))
        table.finish("t", "done")
        self.assertEqual(table.get("t")["state"], "done")
        self.assertIsNone(table.claim("t"))
        table.finish("t", "failed")  # a verdict once given stays
        self.assertEqual(table.get("t")["state"], "done")
