"""Starts the stand-in as its own process and talks to it like the client would.

The framing here is made with Python's gzip module and the cryptography package's own padding,
not with the stand-in's code, so that a fault in the stand-in's framing cannot cancel itself out.
"""

import gzip
import hashlib
import http.client
import json
import os
import shutil
import subprocess
import tempfile
import time
import unittest
import urllib.parse
import xml.sax.saxutils

from cryptography.hazmat.primitives import padding
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

HERE = os.path.dirname(os.path.abspath(__file__))
STANDIN = os.path.join(os.path.dirname(HERE), "standin.py")
PYTHON = "/usr/bin/python3"


def md5hex(text):
    return hashlib.md5(text.encode("utf-8")).hexdigest()


def client_frame(xml: bytes, sid: str) -> bytes:
    key = hashlib.md5(sid.encode("utf-8")).digest()
    padder = padding.PKCS7(128).padder()
    padded = padder.update(gzip.compress(xml, mtime=0)) + padder.finalize()
    enc = Cipher(algorithms.AES(key), modes.ECB()).encryptor()
    return enc.update(padded) + enc.finalize()


def client_unframe(body: bytes, sid: str) -> bytes:
    key = hashlib.md5(sid.encode("utf-8")).digest()
    dec = Cipher(algorithms.AES(key), modes.ECB()).decryptor()
    padded = dec.update(body) + dec.finalize()
    unpadder = padding.PKCS7(128).unpadder()
    return gzip.decompress(unpadder.update(padded) + unpadder.finalize())


def document(ctype, request_line, children=()):
    """A command the way the client writes it: LF line ends, CR LF after the last line."""
    lines = ['<?xml version="1.0" encoding="utf-8"?>', '<Hobcart version="1.0" device="iOS">',
             '<Command type="%s">' % ctype]
    if children:
        lines += [request_line] + list(children) + ["</Request>"]
    else:
        lines.append(request_line)
    lines += ["</Command>", "</Hobcart>"]
    return ("\n".join(lines) + "\r\n").encode("utf-8")


class Standin:
    def __init__(self, data_dir, extra_args=(), preexec_fn=None):
        self.data_dir = data_dir
        # Standard error goes to a file: a pipe nobody reads would stop the stand-in once full.
        self.stderr_path = data_dir.rstrip("/") + ".stderr"
        with open(self.stderr_path, "ab") as err:
            self.proc = subprocess.Popen(
                [PYTHON, STANDIN, "--data", data_dir, "--port", "0", *extra_args],
                stdout=subprocess.PIPE, stderr=err, text=True, preexec_fn=preexec_fn)
        first = self.proc.stdout.readline()
        if not first.startswith("listening http://127.0.0.1:"):
            self.proc.kill()
            self.proc.wait()
            with open(self.stderr_path, errors="replace") as err:
                raise RuntimeError("stand-in did not start: %r %s" % (first, err.read()))
        self.port = int(first.strip().rsplit(":", 1)[1])

    def stop(self):
        self.proc.terminate()
        try:
            self.proc.wait(10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        self.proc.stdout.close()

    def request(self, method, target, body=None, headers=None, cookies=None):
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=30)
        h = {"Referer": "http://127.0.0.1:%d/" % self.port}
        if method == "POST":
            h["User-Agent"] = "Mozilla/4.0"
        h.update(headers or {})
        if cookies:
            h["Cookie"] = "; ".join("%s=%s" % kv for kv in cookies.items())
        if body is not None:
            h.setdefault("Content-Length", str(len(body)))
        conn.request(method, target, body=body, headers=h)
        resp = conn.getresponse()
        data = resp.read()
        conn.close()
        return resp, data

    def control(self, method, name, doc=None):
        body = None if doc is None else json.dumps(doc).encode()
        resp, data = self.request(method, "/_standin/" + name, body=body)
        return resp.status, json.loads(data)

    def knobs(self, doc):
        status, answer = self.control("POST", "knobs", doc)
        if status != 200:
            raise AssertionError("knobs refused: %s" % answer)
        return answer

    def log(self):
        return self.control("GET", "log")[1]["entries"]

    def last(self, route=None):
        entries = [e for e in self.log() if route is None or e["route"] == route]
        return entries[-1]

    def portal(self, xml: bytes, sid: str, cookies=None, frame=True):
        c = {"sessionid": sid}
        c.update(cookies or {})
        body = client_frame(xml, sid) if frame else xml
        return self.request("POST", "/wireless_interface_netdisk?encrypt=1&type=ipad", body=body,
                            headers={"Accept-Encoding": "", "Content-Encoding": "",
                                     "User-Agent": "Mozilla/4.0"}, cookies=c)

    def portal_xml(self, xml, sid, **kw):
        resp, data = self.portal(xml, sid, **kw)
        if resp.status != 200:
            raise AssertionError("portal answered HTTP %d: %r" % (resp.status, data))
        return client_unframe(data, sid)

    # the login chain, as the client runs it

    def check(self, name):
        resp, _ = self.request("GET", "/check/?u=%s&type=ipad" % urllib.parse.quote(name, safe="-_.~"))
        return resp, set_cookies(resp)

    def form_login(self, name, password, code, key):
        p = md5hex(md5hex(md5hex(password)) + code)
        body = ("u=%s&p=%s&verifycode=%s" % (name, p, urllib.parse.quote(code, safe="-_.~"))).encode()
        resp, _ = self.request("POST", "/sec2login/?type=ipad", body=body,
                               cookies={"VERIFY_KEY": key} if key else None)
        return resp, set_cookies(resp)

    def member_login(self, name, password):
        _, c = self.check(name)
        code = c["result"][2:]
        resp, cookies = self.form_login(name, password, code, c["VERIFY_KEY"])
        if cookies.get("blogresult") != "0":
            raise AssertionError("login refused: %s" % cookies)
        return cookies

    def drive_login(self, name, password):
        """Member cookies plus the drive session id and drive id."""
        m = self.member_login(name, password)
        ans = self.portal_xml(document("login_req", '<Request userid="%s" peerid="0A1B2C3D4E5F000V" '
                                       'computer_name="iOS" login_key="%s"/>' % (m["userid"], m["sessionid"])),
                              m["sessionid"])
        ds = parse(ans).find("Command/Response").get("sessionid")
        ans = self.portal_xml(document("account_req", '<Request userid="%s" sessionid="%s"/>' % (m["userid"], ds)),
                              m["sessionid"])
        m["drive_sessionid"] = ds
        m["vantorid"] = parse(ans).find("Command/Response").get("cookie")
        return m


def set_cookies(resp):
    """Cookie name -> value, insisting that every value is followed by ";" as the client needs."""
    out = {}
    for line in resp.headers.get_all("Set-Cookie") or []:
        raw = line.encode("latin-1").decode("utf-8")
        name, eq, rest = raw.partition("=")
        if not eq or ";" not in rest:
            raise AssertionError("Set-Cookie %r has no ';' after its value" % raw)
        out[name] = rest.split(";", 1)[0]
    return out


def parse(xml: bytes):
    import xml.etree.ElementTree as ET
    return ET.fromstring(xml)


def command_status(xml: bytes) -> str:
    return parse(xml).find("Command").get("status")


class StandinTestCase(unittest.TestCase):
    """One stand-in per test class, with knobs and log cleared before each test."""

    extra_args = ()
    preexec_fn = None  # run in the stand-in's process before it starts (limits for a test)

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="standin-test-")
        cls.data = os.path.join(cls.tmp, "data")
        cls.standin = Standin(cls.data, cls.extra_args, cls.preexec_fn)

    @classmethod
    def tearDownClass(cls):
        cls.standin.stop()
        with open(cls.standin.stderr_path, errors="replace") as err:
            faults = err.read()
        shutil.rmtree(cls.tmp, ignore_errors=True)
        # A fault of the stand-in's own shows as a traceback, even where a test took its 500 for an answer.
        if "Traceback" in faults:
            raise AssertionError("the stand-in faulted:\n" + faults[-4000:])

    def setUp(self):
        self.s = self.standin
        self.s.control("POST", "reset", {})

    def wait_for(self, pred, what, limit=20.0):
        # A wait for something to happen, not a measurement: the limit only stops a broken run.
        end = time.monotonic() + limit
        while time.monotonic() < end:
            v = pred()
            if v:
                return v
            time.sleep(0.02)
        self.fail("gave up waiting for " + what)


def esc(text):
    return xml.sax.saxutils.escape(text, {'"': "&quot;", "'": "&apos;"})


class DriveSession:
    """The file commands as the client writes them."""

    def __init__(self, standin, m):
        self.s, self.m = standin, m
        self.uid, self.ms, self.ds = m["userid"], m["sessionid"], m["drive_sessionid"]

    def send(self, xml):
        return parse(self.s.portal_xml(xml, self.ms, cookies={"vantorid": self.m["vantorid"]}))

    def list(self, path, offset=0, limit=-1):
        line = ('<Request userid="%s" ownerid="%s" sessionid="%s" path="%s" dcid="" recursive="false" '
                'offset="%d" max="%d" orderby="" desc="false">' % (self.uid, self.uid, self.ds, esc(path), offset, limit))
        lines = ['<?xml version="1.0" encoding="utf-8"?>', '<Hobcart version="1.0" device="iOS">',
                 '<Command type="list_req">', line, "</Request>", "</Command>", "</Hobcart>"]
        cmd = self.send(("\n".join(lines) + "\r\n").encode()).find("Command")
        return cmd

    def names(self, path, **kw):
        cmd = self.list(path, **kw)
        self.assert_ok(cmd, "list_resp")
        return [n.get("name") for n in cmd.find("Response").findall("node")]

    def stat(self, path):
        return self.send(document("stat_req", '<Request userid="%s" sessionid="%s">' % (self.uid, self.ds),
                                  ['<node path="%s" />' % esc(path)])).find("Command")

    def commit(self, *actions):
        cmd = self.send(document("commit_req", '<Request userid="%s" sessionid="%s">' % (self.uid, self.ds),
                                 list(actions))).find("Command")
        self.assert_ok(cmd, "commit_resp")
        return cmd.find("Response").findall("action")

    def statuses(self, *actions):
        return [a.get("status") for a in self.commit(*actions)]

    @staticmethod
    def assert_ok(cmd, ctype):
        if (cmd.get("type"), cmd.get("status")) != (ctype, "200"):
            raise AssertionError("answer %s %s" % (cmd.get("type"), cmd.get("status")))


class DriveTestCase(StandinTestCase):
    """A stand-in with the default account signed in to its drive, as self.m and self.d."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.m = cls.standin.drive_login("tarnwick", "tarnwick")

    def setUp(self):
        super().setUp()
        self.d = DriveSession(self.s, self.m)


class UploadSteps:
    """The upload's commit, body and verdict query as the client sends them (for a DriveTestCase)."""

    def add_file(self, path, size, overwrite="true"):
        line = ('<action type="add_file" overwrite="%s" path="%s" gcid="" cid="" from="1" size="%s" '
                'last_modified="" upload_type="2"/>' % (overwrite, esc(path), size))
        # The upload's commit ends its last line with LF alone.
        xml = "\n".join(['<?xml version="1.0" encoding="utf-8"?>', '<Hobcart version="1.0" device="iOS">',
                         '<Command type="commit_req">',
                         '<Request userid="%s" sessionid="%s">' % (self.d.uid, self.d.ds), line, "</Request>",
                         "</Command>", "</Hobcart>"]) + "\n"
        cmd = self.d.send(xml.encode()).find("Command")
        self.d.assert_ok(cmd, "commit_resp")
        actions = cmd.find("Response").findall("action")
        self.assertEqual(len(actions), 1)
        return actions[0]

    def upload_cookies(self, action, size, **changes):
        c = {"sessionid": self.d.ms, "userid": self.d.uid, "peerid": "0A1B2C3D4E5F000V",
             "transactionid": action.get("transaction_id"), "nodeid": action.get("nodeid"), "encrypttype": "0",
             "iscompress": "0", "filesize": str(size), "chunksize": str(size), "chunkseq": "0",
             "vantorid": self.m["vantorid"]}
        c.update(changes)
        return c

    def local(self, url):
        prefix = "http://127.0.0.1:%d" % self.s.port
        self.assertTrue(url.startswith(prefix), url)
        return url[len(prefix):]

    def upload(self, action, data, **changes):
        return self.s.request("POST", self.local(action.get("url")) + "?type=ipad", body=data,
                              headers={"Connection": "Keep-alive"},
                              cookies=self.upload_cookies(action, len(data), **changes))

    def query(self, action, path):
        xml = ('<?xml version="1.0" encoding="utf-8"?><Hobcart version="1.0" device="iOS"><Command type="query_req">'
               '<Request userid="%s" sessionid="%s" transaction_id="%s"><node path="%s"/></Request></Command>'
               '</Hobcart>\r\n' % (self.d.uid, self.d.ds, action.get("transaction_id"), esc(path)))
        cmd = self.d.send(xml.encode()).find("Command")
        self.d.assert_ok(cmd, "query_resp")
        return cmd.find("Response/node").get("status")
