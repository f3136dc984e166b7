"""The stand-in's HTTP side: the login server, the picture server, the user-information server
and the drive portal on one port, plus the control endpoints under /_standin/ that tests use."""

import base64
import collections
import hmac
import io
import json
import os
import re
import socket
import sys
import threading
import time
import urllib.parse
import xml.etree.ElementTree as ET
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

import drive as drive_mod
import framing
import store as store_mod

# Bodies are bounded by what their address can use. A framed command inflates to at most
# framing.MAX_INFLATED; deflate's stored blocks and the padding add little, so twice that is ample.
# An upload's bound is its commit's size; the control interface takes whole files in base64.
MAX_PORTAL_BODY = 2 * framing.MAX_INFLATED
MAX_FORM_BODY = 64 * 1024
MAX_CONTROL_BODY = 256 * 1024 * 1024
# A body refused unread is still read and dropped up to this much, so that a client that sent it
# whole finds the answer rather than a reset connection.
DRAIN_LIMIT = 1024 * 1024
CONTENT_LENGTH = re.compile(r"[0-9]{1,20}")
# A socket operation that waits longer than this ends the connection: a client that goes quiet in
# its head or body, or stops reading an answer, does not hold a thread for ever. A request head
# must also arrive whole within this time from its first byte, so one sent a byte at a time ends too.
DEFAULT_SOCKET_TIMEOUT = 60.0
MAX_LOG_ENTRIES = 10000
# Upload transactions kept in memory; past this the oldest that have their verdict go first.
MAX_TRANSACTIONS = 100000
# The log keeps the first part of a long body or command (the rest is rarely read and can be
# megabytes), and drops its oldest entries when the whole passes its budget.
LOG_TEXT_LIMIT = 16 * 1024
LOG_TEXT_FIELDS = ("body", "xml", "answer_xml")
DEFAULT_LOG_BUDGET = 32 * 1024 * 1024
HANG_LIMIT = 3600.0
MAX_UPLOAD_SIZE = (1 << 64) - 1
PEER_ID = re.compile(r"^[0-9A-F]{12}000V$")
# name=value pairs joined by "; ", values raw (Base64 "=" allowed, ";" not), nothing after the last.
COOKIE_FIELD = re.compile(r"[^=;\s]+=[^;]*(?:; [^=;\s]+=[^;]*)*")
PROLOG = '<?xml version="1.0" encoding="utf-8"?>'
ROOT_OPEN = '<Hobcart version="1.0" device="iOS">'

# Paths after the roots. The picture root ends in "/", so its requests arrive as "//image".
ROUTES = {
    "/check/": ("check", "GET"),
    "/sec2login/": ("sec2login", "POST"),
    "/unregister/": ("unregister", "GET"),
    "//image": ("image", "GET"),
    "/image": ("image", "GET"),
    "/aboutUser/getBasicInfo": ("basicinfo", "GET"),
    "/wireless_interface_netdisk": ("portal", "POST"),
    "/wireless_interface_hobcart": ("portal", "POST"),
}
# Addresses the portal hands out, with the node's or transaction's id after the prefix.
PREFIX_ROUTES = {
    "/upload/": ("upload", "POST"),
    "/download/": ("download", "GET"),
    "/share/": ("share", "GET"),
    "/thumb/": ("thumb", "GET"),
}
PORTAL_COMMANDS = ("login_req", "account_req", "logout_req", "commit_req", "stat_req", "list_req",
                   "query_req")
RULE_TARGETS = (set(r for r, _ in ROUTES.values()) | set(r for r, _ in PREFIX_ROUTES.values())
                | set(PORTAL_COMMANDS) | {"*"})
RULE_ACTIONS = {"http_status": int, "command_status": int, "delay_ms": int, "hang": bool,
                "close_mid_body": bool, "wrong_key": bool, "no_content_length": bool, "no_cookies": bool,
                "times": int}
KNOB_FLAGS = {"need_picture": bool, "picture_code": (str, type(None)),
              "check_code": (str, type(None)), "picture_after_failures": int,
              "need_upload": bool, "add_file_status": int, "query_script": list,
              "list_num_nodes": (int, type(None)), "list_total_nodes": (int, type(None))}
DEFAULT_TOTAL_BANDWIDTH = 10 * 1024 * 1024 * 1024


def pct_encode(text: str) -> str:
    # Upper-case hex, and only letters, digits and -_.~ left as they are, as the client writes.
    return urllib.parse.quote(text, safe="-_.~")


def parse_query(query: str):
    """Pairs in arrival order; empty members (the "?&" the client writes) are skipped."""
    pairs = []
    for part in query.split("&"):
        if not part:
            continue
        k, _, v = part.partition("=")
        pairs.append((urllib.parse.unquote(k), urllib.parse.unquote(v)))
    return pairs


def parse_cookies(header: str):
    cookies = {}
    for part in header.split(";"):
        part = part.strip()
        if part:
            k, _, v = part.partition("=")
            cookies[k.strip()] = v  # values travel raw, never decoded
    return cookies


def xml_attr(value) -> str:
    s = str(value)
    return (s.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")
            .replace('"', "&quot;").replace("'", "&apos;"))


def element(name, attrs=(), children=None):
    a = "".join(' %s="%s"' % (k, xml_attr(v)) for k, v in attrs)
    if not children:
        return "<%s%s/>" % (name, a)
    return "<%s%s>\n%s\n</%s>" % (name, a, "\n".join(children), name)


def command_document(ctype, status, children=None) -> bytes:
    cmd = element("Command", [("type", ctype), ("status", status)], children)
    return ('<?xml version="1.0" encoding="utf-8"?>\n<Hobcart version="1.0" device="iOS">\n%s\n'
            "</Hobcart>\n" % cmd).encode("utf-8")


def layout_problems(text: str, one_line: bool, last_end: str):
    """How a command's bytes differ from the client's layout: one element a line, each line ended
    by LF and the last by last_end; or (one_line, the upload's verdict query) all on one line,
    ended by CR LF."""
    if not text.startswith(PROLOG):
        yield "prolog differs"
    end = "\r\n" if one_line else last_end
    if not text.endswith("</Hobcart>" + end):
        yield "the last line does not end with %s" % ("CR LF" if end == "\r\n" else "LF alone")
        return
    inner = text[:-len(end)]
    if "\r" in inner:
        yield "a CR before the last line end"
    elif one_line:
        if "\n" in inner or not inner.startswith(PROLOG + ROOT_OPEN):
            yield "the query is not one line of prolog, root and elements"
    else:
        lines = inner.split("\n")
        if lines[:2] != [PROLOG, ROOT_OPEN] or not all(l.startswith("<") and l.endswith(">") for l in lines):
            yield "not one element a line after the prolog and the root line"


def response_type(request_type: str) -> str:
    return request_type[:-4] + "_resp" if request_type.endswith("_req") else request_type + "_resp"


def picture_png(code: str) -> bytes:
    try:
        from PIL import Image, ImageDraw
    except ImportError:  # a blank picture still lets the login screen decode something
        return _blank_png()
    img = Image.new("RGB", (16 + 10 * len(code), 28), "white")
    ImageDraw.Draw(img).text((8, 8), code, fill="black")
    out = io.BytesIO()
    img.save(out, format="PNG")
    return out.getvalue()


def _blank_png() -> bytes:
    import struct
    import zlib

    def chunk(tag, data):
        return struct.pack(">I", len(data)) + tag + data + struct.pack(">I", zlib.crc32(tag + data))
    raw = b"".join(b"\x00" + b"\xff" * 3 * 8 for _ in range(8))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 8, 8, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


class KnobError(ValueError):
    pass


class Knobs:
    """Test switches. Rules are keyed by route name or portal command type; "times" counts down."""

    def __init__(self):
        self.lock = threading.Condition()
        self.release_generation = 0
        self.reset()

    def reset(self):
        with self.lock:
            self.rules = {}
            self.flags = {"need_picture": False, "picture_code": None, "check_code": None,
                          "picture_after_failures": 0, "need_upload": True, "add_file_status": 0,
                          "query_script": [], "list_num_nodes": None, "list_total_nodes": None}
            self.release_generation += 1
            self.lock.notify_all()

    def snapshot(self):
        with self.lock:
            return {"rules": json.loads(json.dumps(self.rules)), **self.flags}

    def update(self, doc):
        if not isinstance(doc, dict):
            raise KnobError("knobs are a JSON object")
        rules = doc.get("rules", {})
        if not isinstance(rules, dict):
            raise KnobError("rules are an object keyed by target")
        checked = {}
        for target, rule in rules.items():
            if target not in RULE_TARGETS:
                raise KnobError("unknown rule target %r; known: %s" % (target, ", ".join(sorted(RULE_TARGETS))))
            if rule is None:
                checked[target] = None
                continue
            if not isinstance(rule, dict) or not rule:
                raise KnobError("rule for %r is a non-empty object or null" % target)
            for k, v in rule.items():
                t = RULE_ACTIONS.get(k)
                if t is None:
                    raise KnobError("unknown rule action %r; known: %s" % (k, ", ".join(sorted(RULE_ACTIONS))))
                if not isinstance(v, t) or (t is int and isinstance(v, bool)):
                    raise KnobError("rule action %r wants %s" % (k, t.__name__))
            if "http_status" in rule and not 200 <= rule["http_status"] <= 599:
                raise KnobError("http_status must be 200..599")
            if rule.get("http_status") == 304:
                # A 304 would make the client replay a cached answer of another command.
                raise KnobError("the stand-in never answers 304")
            if rule.get("times", 1) < 1:
                raise KnobError("times must be 1 or more")
            if not 0 <= rule.get("delay_ms", 0) <= HANG_LIMIT * 1000:
                raise KnobError("delay_ms must be 0..%d" % (HANG_LIMIT * 1000))
            checked[target] = dict(rule)
        flags = {}
        for k, v in doc.items():
            if k == "rules":
                continue
            t = KNOB_FLAGS.get(k)
            if t is None:
                raise KnobError("unknown knob %r; known: rules, %s" % (k, ", ".join(sorted(KNOB_FLAGS))))
            if not isinstance(v, t) or (t is int and isinstance(v, bool)):
                raise KnobError("knob %r has the wrong type" % k)
            if k == "query_script" and not all(isinstance(x, int) and not isinstance(x, bool) for x in v):
                raise KnobError("query_script is a list of node statuses")
            flags[k] = list(v) if isinstance(v, list) else v
        with self.lock:
            for target, rule in checked.items():
                if rule is None:
                    self.rules.pop(target, None)
                else:
                    self.rules[target] = rule
            self.flags.update(flags)

    def flag(self, name):
        with self.lock:
            return self.flags[name]

    def next_query_status(self):
        """The next scripted verdict, or None when the script is used up."""
        with self.lock:
            script = self.flags["query_script"]
            return script.pop(0) if script else None

    def take(self, route, command=None):
        """The rule that applies to this request (most specific first), counted as used."""
        with self.lock:
            for target in (command, route, "*"):
                if target and target in self.rules:
                    rule = self.rules[target]
                    if "times" in rule:
                        rule["times"] -= 1
                        if rule["times"] <= 0:
                            del self.rules[target]
                    return {k: v for k, v in rule.items() if k != "times"}
        return {}

    def release(self):
        with self.lock:
            self.release_generation += 1
            self.lock.notify_all()

    def hold(self, limit=HANG_LIMIT):
        with self.lock:
            gen = self.release_generation
            self.lock.wait_for(lambda: self.release_generation != gen, timeout=limit)


class RequestLog:
    def __init__(self, path=None, budget=DEFAULT_LOG_BUDGET):
        self.lock = threading.Lock()
        self.entries = collections.deque()
        self.costs = {}  # seq -> characters of the entry's JSON line, once finished
        self.total = 0
        self.budget = budget
        self.seq = 0
        self.path = path

    def add(self, entry):
        with self.lock:
            self.seq += 1
            entry["seq"] = self.seq
            self.entries.append(entry)
            while len(self.entries) > MAX_LOG_ENTRIES:
                self._drop_oldest()
        return entry

    def _drop_oldest(self):
        self.total -= self.costs.pop(self.entries.popleft()["seq"], 0)

    @staticmethod
    def _cut(entry, fields):
        for key in LOG_TEXT_FIELDS:
            text = fields.get(key)
            if isinstance(text, str) and len(text) > LOG_TEXT_LIMIT:
                fields[key] = text[:LOG_TEXT_LIMIT]
                entry.setdefault("cut", []).append(key)

    def update(self, entry, **fields):
        with self.lock:
            self._cut(entry, fields)
            entry.update(fields)

    def note(self, entry, text, key="problems"):
        with self.lock:
            entry.setdefault(key, []).append(text)

    def finish(self, entry, **fields):
        with self.lock:
            self._cut(entry, fields)
            entry.update(fields)
            line = json.dumps(entry, ensure_ascii=False)
            if entry["seq"] not in self.costs and self.entries and self.entries[0]["seq"] <= entry["seq"]:
                self.costs[entry["seq"]] = len(line)
                self.total += len(line)
                while self.total > self.budget and len(self.entries) > 1:
                    self._drop_oldest()
        if self.path:
            with open(self.path, "a", encoding="utf-8") as f:
                f.write(line + "\n")

    def since(self, seq):
        with self.lock:
            items = [e for e in self.entries if e["seq"] > seq]
            return json.loads(json.dumps({"entries": items, "last": self.seq}))

    def clear(self):
        with self.lock:
            self.entries.clear()
            self.costs.clear()
            self.total = 0


class Answer:
    def __init__(self, status=200, body=b"", content_type="text/plain; charset=utf-8", cookies=(),
                 xml=None, session_id=None, body_file=None):
        self.status = status
        self.body = body
        self.body_file = body_file    # a file answered in pieces (downloads), by its path
        self.stream = None            # that file, opened: its length is the open file's
        self.content_type = content_type
        self.cookies = list(cookies)  # (name, value) pairs
        self.xml = xml                # a portal answer before framing
        self.session_id = session_id  # whose key frames it


class Transactions:
    """Upload transactions by id, in memory. A commit may hold thousands of add_file actions, so
    the table is bounded: past its limit the oldest transactions with a verdict go first, then the
    oldest still waiting (which then read as unknown)."""

    def __init__(self, limit=MAX_TRANSACTIONS):
        self.lock = threading.Lock()
        self.waiting = collections.OrderedDict()   # pending, or a body being stored
        self.finished = collections.OrderedDict()  # done or failed
        self.limit = limit

    def add(self, tid, t):
        with self.lock:
            while len(self.waiting) + len(self.finished) >= self.limit:
                (self.finished or self.waiting).popitem(last=False)
            (self.waiting if t["state"] in ("pending", "storing") else self.finished)[tid] = dict(t)

    def get(self, tid):
        """A copy of the transaction, or None."""
        with self.lock:
            t = self.waiting.get(tid) or self.finished.get(tid)
            return None if t is None else dict(t)

    def claim(self, tid):
        """Takes a pending transaction for one body (so two bodies cannot both be stored); a copy, or None."""
        with self.lock:
            t = self.waiting.get(tid)
            if t is None or t["state"] != "pending":
                return None
            t["state"] = "storing"
            return dict(t)

    def finish(self, tid, state):
        with self.lock:
            t = self.waiting.pop(tid, None)
            if t is not None:
                t["state"] = state
                self.finished[tid] = t

    def __len__(self):
        with self.lock:
            return len(self.waiting) + len(self.finished)


class TimedReader(io.RawIOBase):
    """The connection's reads, each bounded by the socket time-out, and a request head as a whole
    bounded by it too, counted from the head's first byte."""

    def __init__(self, sock, timeout):
        self.sock = sock
        self.timeout = timeout
        self.in_head = True
        self.head_deadline = None

    def readable(self):
        return True

    def start_head(self):
        self.in_head, self.head_deadline = True, None

    def end_head(self):
        self.in_head, self.head_deadline = False, None

    def readinto(self, buffer):
        wait = self.timeout
        if self.head_deadline is not None:
            wait = self.head_deadline - time.monotonic()
            if wait <= 0:
                raise TimeoutError("the request head did not arrive within %g s" % self.timeout)
        if wait != self.sock.gettimeout():  # each change costs system calls; a body's reads keep one
            self.sock.settimeout(wait)
        n = self.sock.recv_into(buffer)
        if n and self.in_head and self.head_deadline is None:
            self.head_deadline = time.monotonic() + self.timeout
        return n


class LengthError(Exception):
    """A body whose length cannot be trusted: the connection cannot be framed past it."""

    def __init__(self, status, why):
        super().__init__(why)
        self.status = status


class Body:
    """What a request's head promised and what arrived."""

    def __init__(self):
        self.declared = 0     # Content-Length
        self.received = None  # bytes that arrived; None when the body was not read
        self.data = b""       # the bytes (not for uploads)
        self.tmp = None       # an upload's bytes, in a temporary blob
        self.refusal = None   # (HTTP status, why) when the request cannot be acted on
        self.store_error = None  # why an upload's bytes could not be kept

    def short(self):
        return self.received is not None and self.received < self.declared


class StandinServer(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, address, store, log_path=None, verbose=False, socket_timeout=DEFAULT_SOCKET_TIMEOUT,
                 log_budget=DEFAULT_LOG_BUDGET):
        super().__init__(address, Handler)
        self.store = store
        self.drive = drive_mod.Drive(store)
        self.transactions = Transactions()
        self.knobs = Knobs()
        self.log = RequestLog(log_path, log_budget)
        self.verbose = verbose
        self.socket_timeout = socket_timeout

    def handle_error(self, request, client_address):
        if isinstance(sys.exc_info()[1], (ConnectionError, TimeoutError)):
            return  # a client that went away or went quiet: no fault of the stand-in's
        super().handle_error(request, client_address)


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "cloud-standin"

    def setup(self):
        self.timeout = self.server.socket_timeout  # the base class applies it to the socket
        super().setup()
        self.rfile.close()  # the base class's reader; closing it leaves the socket open
        self.reader = TimedReader(self.connection, self.timeout)
        self.rfile = io.BufferedReader(self.reader)

    def handle_one_request(self):
        self.reader.start_head()
        super().handle_one_request()

    def version_string(self):
        return self.server_version

    def log_message(self, fmt, *args):
        if self.server.verbose:
            sys.stderr.write("%s %s\n" % (self.log_date_time_string(), fmt % args))

    def do_GET(self):
        self._serve()

    def do_POST(self):
        self._serve()

    def do_HEAD(self):
        self._serve()

    def do_PUT(self):
        self._serve()

    def do_DELETE(self):
        self._serve()

    # plumbing

    def _declared_length(self):
        """The body's Content-Length (0 without one); a LengthError when it cannot be trusted."""
        if self.headers.get("Transfer-Encoding") is not None:
            raise LengthError(411, "a body needs a Content-Length")
        values = self.headers.get_all("Content-Length") or []
        # Digits alone: int() would also take "+5", "5_0" or " 5", which another reader takes otherwise.
        if any(not CONTENT_LENGTH.fullmatch(v) for v in values) or len(set(values)) > 1:
            raise LengthError(400, "Content-Length %s is not one plain decimal" % ", ".join(map(repr, values)))
        return int(values[0]) if values else 0

    def _read_into(self, n, write):
        """Reads up to n body bytes, handing each block to write; answers how many came before
        the client stopped sending (its end, a reset or the socket time-out)."""
        got = 0
        while got < n:
            try:
                block = self.rfile.read1(min(1 << 20, n - got))
            except OSError:
                break
            if not block:
                break
            write(block)
            got += len(block)
        return got

    def _read_body(self, body, limit):
        """Reads a body of at most limit bytes into memory; anything else is body.refusal."""
        try:
            body.declared = self._declared_length()
        except LengthError as e:
            body.refusal = (e.status, str(e))
            return
        if body.declared > limit:
            body.refusal = (413, "a body of %d bytes is more than the %d this address takes" % (body.declared, limit))
            return
        parts = []
        body.received = self._read_into(body.declared, parts.append)
        body.data = b"".join(parts)
        if body.short():
            body.refusal = (400, "the body ended after %d of its %d bytes" % (body.received, body.declared))

    def _read_upload(self, body, tail):
        """Streams an upload body into a temporary blob when its transaction waits for that many
        bytes; otherwise drops it unstored, for the upload's checks to refuse."""
        try:
            body.declared = self._declared_length()
        except LengthError as e:
            body.refusal = (e.status, str(e))
            return
        t = self.server.transactions.get(tail)
        room = t["size"] if t is not None and t["state"] == "pending" else 0
        if body.declared <= room:
            body.tmp = self.server.drive.temp_blob()
            f = None

            def keep(block):
                if body.store_error is None:
                    try:
                        f.write(block)
                    except OSError as e:  # a full disk: the rest is still read, so the answer is heard
                        body.store_error = str(e)
            try:
                f = open(body.tmp, "wb")
            except OSError as e:
                body.store_error = str(e)
            body.received = self._read_into(body.declared, keep)
            try:
                if f is not None:
                    f.close()
            except OSError as e:
                body.store_error = body.store_error or str(e)
        elif body.declared <= DRAIN_LIMIT:
            body.received = self._read_into(body.declared, lambda block: None)
        else:
            self.close_connection = True  # the rest of the body is never read

    @staticmethod
    def _length(answer):
        return os.fstat(answer.stream.fileno()).st_size if answer.stream else len(answer.body)

    def _send(self, answer, close_mid_body=False, no_content_length=False):
        body = answer.body
        length = self._length(answer)
        self.send_response(answer.status)
        self.send_header("Content-Type", answer.content_type)
        for name, value in answer.cookies:
            # Each value is followed by ";": the client reads a value up to the next ";".
            # Non-ASCII (a nick is encoded, a name is not) goes out as its UTF-8 bytes.
            self.send_header("Set-Cookie", ("%s=%s; path=/" % (name, value)).encode("utf-8").decode("latin-1"))
        if no_content_length:
            # Without a length the end of the body is the end of the connection.
            close_mid_body = False
            self.close_connection = True
        else:
            self.send_header("Content-Length", str(length))
        if close_mid_body or no_content_length:
            self.send_header("Connection", "close")
        self.end_headers()
        if self.command == "HEAD":
            return length
        limit = length // 2 if close_mid_body else length
        if answer.stream:
            sent = 0
            while sent < limit:
                block = answer.stream.read(min(1 << 20, limit - sent))
                if not block:
                    break
                self.wfile.write(block)
                sent += len(block)
            if sent < limit:
                self.close_connection = True  # the length sent was not kept: nothing can follow
        else:
            self.wfile.write(body[:limit])
            sent = limit
        self.wfile.flush()
        if close_mid_body or no_content_length:
            try:
                self.connection.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            self.close_connection = True
        return sent

    def _serve(self):
        self.reader.end_head()
        try:
            target = self.requestline.split(" ")[1]
        except IndexError:
            target = self.path
        # The raw request line is used: the base class folds a leading "//" into "/".
        path, _, query = target.partition("?")
        if path.startswith("/_standin/"):
            return self._control(path, query)
        route, method = ROUTES.get(path, (None, None))
        tail = ""
        for prefix, (r, m) in PREFIX_ROUTES.items():
            if route is None and path.startswith(prefix):
                route, method, tail = r, m, path[len(prefix):]
        body = Body()
        try:
            if route == "upload" and self.command == "POST":
                self._read_upload(body, tail)
            else:
                self._read_body(body, MAX_PORTAL_BODY if route == "portal" else MAX_FORM_BODY)
            if body.refusal or body.short() or body.received is None:
                # The rest of the connection cannot be framed past a body not read whole.
                self.close_connection = True
            self._serve_request(target, path, query, route, method, tail, body)
        finally:
            if body.tmp and os.path.exists(body.tmp):
                os.unlink(body.tmp)

    def _serve_request(self, target, path, query, route, method, tail, body):
        log = self.server.log
        args = parse_query(query)
        entry = {
            "time": time.time(),
            "method": self.command,
            "target": target,
            "path": path,
            "query": dict(args),
            "args": [list(p) for p in args],
            "headers": [[k, v] for k, v in self.headers.items()],
            "cookies": parse_cookies(", ".join(self.headers.get_all("Cookie") or [])),
            "body_length": body.received,
            "route": route,
            "state": "received",
            "problems": [],
        }
        log.add(entry)
        if body.refusal:
            # Not acted on: a body that did not arrive whole is no request at all.
            status, why = body.refusal
            log.update(entry, refused=why)
            return self._finish(entry, Answer(status, (why + "\n").encode()))
        for problem in self._transport_problems(route, args):
            log.note(entry, problem)
        if route is None:
            return self._finish(entry, Answer(404, b"no such path\n"))
        if self.command != method:
            return self._finish(entry, Answer(405, b"method not allowed\n"))
        if route not in ("portal", "upload"):
            log.update(entry, body=body.data.decode("utf-8", "replace"))
        ctx = {"entry": entry, "args": dict(args), "cookies": entry["cookies"], "body": body.data, "tail": tail,
               "upload": body}
        command = None
        if route == "portal":
            early = self._open_portal(ctx)
            if early is not None:
                return self._finish(entry, early)
            command = ctx["command"]
        rule = self.server.knobs.take(route, command)
        if rule:
            log.update(entry, knobs=rule)
        if rule.get("hang"):
            log.update(entry, state="held")
            self.server.knobs.hold()
        if rule.get("delay_ms"):
            log.update(entry, state="delayed")
            time.sleep(rule["delay_ms"] / 1000.0)
        if "http_status" in rule:
            answer = Answer(rule["http_status"], b"status forced by a test knob\n")
        elif route == "portal" and "command_status" in rule:
            answer = self._portal_answer(ctx, rule["command_status"])
        else:
            try:
                answer = getattr(self, "_route_" + route)(ctx)
            except Exception as e:  # a fault here must still answer, and show in the log
                import traceback
                traceback.print_exc(file=sys.stderr)
                log.update(entry, error="%s: %s" % (type(e).__name__, e))
                answer = Answer(500, b"stand-in fault\n")
        return self._finish(entry, answer, rule)

    def _transport_problems(self, route, args):
        names = [k for k, _ in args]
        h = self.headers
        if route is None:
            return
        if "type" not in names or dict(args).get("type") != "ipad":
            yield "no type=ipad argument"
        if route in ("image", "basicinfo") and dict(args).get("onlyjson") != "1":
            yield "no onlyjson=1 argument"
        if route == "check" and "p" in names:
            yield "the check carries a p argument: the password must not leave with it"
        if h.get("Referer") is None:
            yield "no Referer"
        cookie = h.get_all("Cookie") or []
        if len(cookie) > 1 or (cookie and not COOKIE_FIELD.fullmatch(cookie[0])):
            yield 'the Cookie field is not name=value pairs joined by "; "'
        if h.get("Expect", "").lower() == "100-continue":
            yield "Expect: 100-continue sent"
        if self.command == "POST" and route != "upload" and h.get("User-Agent") != "Mozilla/4.0":
            yield "a POST of bytes without User-Agent: Mozilla/4.0"
        if route == "upload" and h.get("Connection", "").lower() != "keep-alive":
            yield "an upload body without Connection: Keep-alive"
        if route == "portal" and (h.get("Accept-Encoding") != "" or h.get("Content-Encoding") != ""):
            yield "Accept-Encoding and Content-Encoding are not both present and empty"

    def _finish(self, entry, answer, rule=None):
        if answer.body_file:
            try:
                # Opened once, and its length taken from the open file: a blob replaced or removed
                # meanwhile cannot make the Content-Length disagree with the bytes.
                answer.stream = open(answer.body_file, "rb")
            except OSError:
                answer = Answer(404, b"no such file\n")
        try:
            return self._finish_answer(entry, answer, rule)
        finally:
            if answer.stream:
                answer.stream.close()

    def _finish_answer(self, entry, answer, rule):
        rule = rule or {}
        if rule.get("no_cookies"):
            answer.cookies = []
        cut = rule.get("close_mid_body", False) and not rule.get("no_content_length", False)
        fields = {"status": answer.status,
                  "set_cookies": [[n, v] for n, v in answer.cookies]}
        if answer.xml is not None:
            fields["answer_xml"] = answer.xml.decode("utf-8")
            sid = answer.session_id + "-other" if rule.get("wrong_key") else answer.session_id
            answer.body = framing.frame(answer.xml, sid)
        length = self._length(answer)
        fields["bytes_sent"] = length // 2 if cut else length
        fields["state"] = "closed mid-body" if cut else "answered"
        # The entry is complete before the answer leaves, so whoever holds the answer finds it so.
        self.server.log.finish(entry, **fields)
        try:
            self._send(answer, cut, rule.get("no_content_length", False))
        except OSError as e:  # gone, or not reading within the socket time-out
            self.server.log.update(entry, state="client gone: %s" % e)
            self.close_connection = True

    # control endpoints (not logged)

    def _json(self, status, doc):
        body = (json.dumps(doc, ensure_ascii=False) + "\n").encode("utf-8")
        try:
            self._send(Answer(status, body, "application/json"))
        except OSError:
            self.close_connection = True

    def _control(self, path, query):
        body = Body()
        self._read_body(body, MAX_CONTROL_BODY)
        if body.refusal:
            self.close_connection = True
            return self._json(body.refusal[0], {"error": body.refusal[1]})
        doc = None
        if body.data:
            try:
                doc = json.loads(body.data)
            except (ValueError, RecursionError) as e:
                return self._json(400, {"error": "body is not JSON: %s" % e})
            if not isinstance(doc, dict):
                return self._json(400, {"error": "body is not a JSON object"})
        try:
            return self._control_call(path, query, doc)
        except Exception as e:  # a fault here must still answer
            import traceback
            traceback.print_exc(file=sys.stderr)
            return self._json(500, {"error": "stand-in fault: %s: %s" % (type(e).__name__, e)})

    def _control_call(self, path, query, doc):
        name = path[len("/_standin/"):]
        knobs, log, st = self.server.knobs, self.server.log, self.server.store
        get, post = self.command == "GET", self.command == "POST"
        try:
            if name == "health" and get:
                return self._json(200, {"ok": True, "port": self.server.server_address[1]})
            if name == "knobs" and get:
                return self._json(200, knobs.snapshot())
            if name == "knobs" and post:
                knobs.update(doc or {})
                return self._json(200, knobs.snapshot())
            if name == "reset" and post:
                knobs.reset()
                log.clear()
                return self._json(200, {"ok": True})
            if name == "release" and post:
                knobs.release()
                return self._json(200, {"ok": True})
            if name == "log" and get:
                since = int(dict(parse_query(query)).get("since", "0") or "0")
                return self._json(200, log.since(since))
            if name == "log/clear" and post:
                log.clear()
                return self._json(200, {"ok": True})
            if name == "expire" and post:
                userid = (doc or {}).get("userid")
                return self._json(200, {"ended": st.expire_sessions(None if userid is None else int(userid))})
            if name.startswith("drive"):
                return self._control_drive(name, dict(parse_query(query)), doc or {})
            if name == "accounts" and get:
                return self._json(200, {"accounts": [public_account(a) for a in st.accounts()]})
            if name == "accounts" and post:
                doc = doc or {}
                sex = doc.get("sex", "0")
                if sex in (0, 1) and not isinstance(sex, bool):
                    sex = str(sex)
                userid = st.add_account(
                    doc.get("name", ""), doc.get("password", ""), nick=doc.get("nick", ""),
                    sex=sex, usernewno=doc.get("usernewno", ""), refuse_code=doc.get("refuse_code", 0))
                return self._json(200, public_account(st.account_by_id(userid)))
        except KeyError as e:
            return self._json(400, {"error": "missing %s" % e})
        except (KnobError, store_mod.AccountError, drive_mod.DriveError, ValueError, TypeError) as e:
            return self._json(400, {"error": str(e)})
        return self._json(404, {"error": "no control endpoint %s %s" % (self.command, path)})

    def _control_drive(self, name, args, doc):
        st, d = self.server.store, self.server.drive
        who = doc.get("name", args.get("name"))
        if who is not None and not isinstance(who, str):
            raise ValueError("name is text")
        acc = st.account_by_name(who) if who is not None else st.account_by_id(doc.get("userid", args.get("userid")))
        if acc is None:
            return self._json(404, {"error": "no such account"})
        uid = acc["userid"]
        if name == "drive" and self.command == "GET":
            path = args.get("path", "/")
            return self._json(200, {"nodes": [node_json(p, n) for p, n in d.walk(uid, path)]})
        if name == "drive/mkdir" and self.command == "POST":
            return self._json(200, {"nodeid": d.mkdir(uid, doc["path"], parents=True)})
        if name == "drive/put" and self.command == "POST":
            if "data_base64" in doc:
                data = base64.b64decode(doc["data_base64"], validate=True)
            else:
                data = str(doc.get("text", "")).encode("utf-8")
            nodeid = d.put_bytes(uid, doc["path"], data, status=node_status(doc.get("status", 0)))
            return self._json(200, node_json(doc["path"], d.node_by_id(nodeid)))
        if name == "drive/status" and self.command == "POST":
            d.set_status(uid, doc["path"], node_status(doc["status"]))
            return self._json(200, {"ok": True})
        if name == "drive/remove" and self.command == "POST":
            d.remove(uid, doc["path"], None, True)
            return self._json(200, {"ok": True})
        return self._json(404, {"error": "no control endpoint %s /_standin/%s" % (self.command, name)})

    # login server

    def _route_check(self, ctx):
        st, knobs = self.server.store, self.server.knobs
        acc = st.account_by_name(ctx["args"].get("u", ""))
        after = knobs.flag("picture_after_failures")
        if knobs.flag("need_picture") or (acc is not None and after and acc["failures"] >= after):
            return Answer(200, b"ok\n", cookies=[("result", "1")])
        # An unknown name is answered like a known one; the form login then says "no account".
        code = knobs.flag("check_code") or store_mod.new_code()
        key = st.issue_verify_key(code)
        self.server.log.update(ctx["entry"], issued={"code": code, "VERIFY_KEY": key})
        return Answer(200, b"ok\n", cookies=[("result", "0_" + code), ("VERIFY_KEY", key)])

    def _route_sec2login(self, ctx):
        st, entry = self.server.store, ctx["entry"]
        try:
            form = ctx["body"].decode("utf-8")
        except UnicodeDecodeError:
            return Answer(400, b"form is not UTF-8\n")
        # The name is sent unencoded and may hold "&", so the form is taken apart from the right.
        vi = form.rfind("&verifycode=")
        pi = form.rfind("&p=", 0, vi) if vi >= 0 else -1
        if not form.startswith("u=") or vi < 0 or pi < 0:
            self.server.log.note(entry, "form is not u=..&p=..&verifycode=..")
            return Answer(400, b"form is not u=&p=&verifycode=\n")
        name, p = form[2:pi], form[pi + 3:vi]
        code = urllib.parse.unquote(form[vi + len("&verifycode="):])
        self.server.log.update(entry, form={"u": name, "p": p, "verifycode": code})

        def refuse(result, why):
            self.server.log.update(entry, refused=why)
            return Answer(200, b"refused\n", cookies=[("blogresult", str(result))])

        issued = st.take_verify_key(ctx["cookies"].get("VERIFY_KEY", ""))
        # Exact match: codes are issued upper-case and the client upper-cases what is typed.
        if issued is None or issued != code:
            return refuse(1, "verification key unknown, used or expired, or code differs")
        acc = st.account_by_name(name)
        if acc is None:
            return refuse(4, "no account")
        if not hmac.compare_digest(p.encode(), store_mod.md5hex(acc["verifier"] + code).encode()):
            st.set_failures(acc["userid"], acc["failures"] + 1)
            return refuse(2, "password hash differs")
        if acc["refuse_code"]:
            return refuse(acc["refuse_code"], "account refused")
        st.set_failures(acc["userid"], 0)
        sid, jumpkey = st.new_member_session(acc["userid"])
        self.server.log.update(entry, issued={"sessionid": sid, "jumpkey": jumpkey, "userid": str(acc["userid"])})
        cookies = [("blogresult", "0"), ("userid", str(acc["userid"])), ("sex", acc["sex"]),
                   ("usernick", pct_encode(acc["nick"])), ("jumpkey", jumpkey), ("sessionid", sid)]
        if acc["usernewno"]:
            cookies += [("usrname", ""), ("usernewno", acc["usernewno"])]
        else:
            cookies += [("usrname", acc["name"])]
        return Answer(200, b"ok\n", cookies=cookies)

    def _route_unregister(self, ctx):
        n = self.server.store.end_member_session(ctx["cookies"].get("sessionid", ""))
        self.server.log.update(ctx["entry"], ended=n)
        return Answer(200, b"ok\n")

    # picture server

    def _route_image(self, ctx):
        code = self.server.knobs.flag("picture_code") or store_mod.new_code()
        key = self.server.store.issue_verify_key(code)
        self.server.log.update(ctx["entry"], issued={"code": code, "VERIFY_KEY": key})
        return Answer(200, picture_png(code), "image/png", cookies=[("VERIFY_KEY", key)])

    # user-information server

    def _route_basicinfo(self, ctx):
        st = self.server.store
        acc = st.account_by_id(ctx["args"].get("userId"))
        if acc is None:
            doc = {"rtn": 4, "msg": "no such user"}
        else:
            used = st.used_space(acc["userid"])
            doc = {"rtn": 0, "data": {
                "nickname": acc["nick"], "username": acc["name"], "isVip": 0, "vipLevel": 0,
                "followingCount": 0, "followerCount": 0, "likeCount": 0, "themeCount": 0,
                "storageInfo": {"maxStorage": acc["total_space"], "usedStorage": used,
                                "cookie": acc["vantorid"]}}}
        return Answer(200, json.dumps(doc, ensure_ascii=False).encode("utf-8"), "application/json")

    # drive portal

    def _open_portal(self, ctx):
        """Deciphers and parses the command; an Answer when it cannot go further."""
        entry, log = ctx["entry"], self.server.log
        if ctx["args"].get("encrypt") != "1":
            self.server.log.note(entry, "no encrypt=1 argument")
        sid = ctx["cookies"].get("sessionid", "")
        ctx["sid"] = sid
        if not ctx["body"]:
            # The client sends an empty body when it has no session id; nothing can be framed back.
            self.server.log.note(entry, "empty body")
            return Answer(200, b"")
        if not sid:
            log.update(entry, frame_error="no sessionid cookie to take the key from")
            return Answer(400, b"no sessionid cookie\n")
        try:
            xml = framing.unframe(ctx["body"], sid)
        except framing.FramingError as e:
            log.update(entry, frame_error=str(e))
            return Answer(400, ("cannot unframe: %s\n" % e).encode())
        text = xml.decode("utf-8", "replace")
        log.update(entry, xml=text)
        try:
            root = ET.fromstring(xml)
        except ET.ParseError as e:
            log.update(entry, frame_error="not XML: %s" % e)
            return Answer(400, b"not XML\n")
        cmd = root.find("Command")
        if root.tag != "Hobcart" or cmd is None or not cmd.get("type"):
            log.update(entry, frame_error="no Hobcart/Command with a type")
            return Answer(400, b"no Hobcart/Command\n")
        ctype = cmd.get("type")
        req = cmd.find("Request")
        log.update(entry, command=ctype,
                   request=None if req is None else dict(req.attrib),
                   children=[] if req is None else [[c.tag, dict(c.attrib)] for c in req])
        if root.get("version") != "1.0" or root.get("device") != "iOS":
            self.server.log.note(entry, 'root is not <Hobcart version="1.0" device="iOS">')
        # The upload's commit ends its last line with LF alone; every other command with CR LF.
        add_file = req is not None and any(a.get("type") == "add_file" for a in req.findall("action"))
        for problem in layout_problems(text, ctype == "query_req", "\n" if add_file else "\r\n"):
            self.server.log.note(entry, problem)
        ctx.update(command=ctype, request=req, xml_root=root)
        return None

    def _portal_answer(self, ctx, status, children=None):
        doc = command_document(response_type(ctx["command"]), status, children)
        if len(doc) > framing.MAX_INFLATED:
            self.server.log.note(ctx["entry"], "answer of %d bytes is more than the client inflates" % len(doc))
        self.server.log.update(ctx["entry"], command_status=status)
        return Answer(200, content_type="application/octet-stream", xml=doc, session_id=ctx["sid"])

    def _route_portal(self, ctx):
        st = self.server.store
        member = st.member_session(ctx["sid"])
        req = ctx["request"]
        if member is None or req is None:
            return self._portal_answer(ctx, 403)
        # The id exactly as issued: int() would also take "+1000001", " 1000001", "1_000_001" or other
        # scripts' digits, which a client must not send.
        if req.get("userid") != str(member["userid"]):
            # The cipher key's session belongs to someone else: treat as not signed in.
            return self._portal_answer(ctx, 403)
        ctx["userid"] = member["userid"]
        handler = getattr(self, "_cmd_" + ctx["command"], None)
        if handler is None:
            return self._portal_answer(ctx, 501)
        return handler(ctx, req)

    def _cmd_login_req(self, ctx, req):
        if req.get("login_key") != ctx["sid"]:
            return self._portal_answer(ctx, 403)
        if not PEER_ID.match(req.get("peerid", "")):
            self.server.log.note(ctx["entry"], "peerid %r is not 12 upper-case hex digits and 000V" % req.get("peerid"))
        if req.get("computer_name") != "iOS":
            self.server.log.note(ctx["entry"], "computer_name is not iOS")
        ds = self.server.store.new_drive_session(ctx["userid"], ctx["sid"])
        self.server.log.update(ctx["entry"], issued={"drive_sessionid": ds})
        return self._portal_answer(ctx, 200, [element("Response", [("sessionid", ds)])])

    def _drive_session_ok(self, ctx, sid):
        ds = self.server.store.drive_session(sid)
        return ds is not None and ds["userid"] == ctx["userid"]

    def _cmd_account_req(self, ctx, req):
        sid = req.get("sessionid", "")
        # The login chain names the drive session; the account-information request the member's.
        if not (self._drive_session_ok(ctx, sid) or sid == ctx["sid"]):
            return self._portal_answer(ctx, 403)
        st = self.server.store
        acc = st.account_by_id(ctx["userid"])
        return self._portal_answer(ctx, 200, [element("Response", [
            ("cookie", acc["vantorid"]), ("total_space", acc["total_space"]),
            ("used_space", st.used_space(acc["userid"])), ("total_bandwidth", DEFAULT_TOTAL_BANDWIDTH),
            ("used_bandwidth", 0), ("is_vip", "false"), ("ref_page", "")])])

    def _cmd_logout_req(self, ctx, req):
        sid = req.get("sessionid", "")
        if not self._drive_session_ok(ctx, sid):
            return self._portal_answer(ctx, 403)
        self.server.store.end_drive_session(sid)
        return self._portal_answer(ctx, 200)

    # drive commands

    def _base_url(self):
        host = self.headers.get("Host", "")
        if not re.match(r"^[A-Za-z0-9.\-]+(:[0-9]+)?$|^\[[0-9A-Fa-f:.]+\](:[0-9]+)?$", host):
            h, p = self.server.server_address[:2]
            host = "%s:%d" % (h, p)
        return "http://" + host

    def _drive_request_ok(self, ctx, req):
        """Drive commands name the drive session; a foreign or ended one is a 403."""
        return self._drive_session_ok(ctx, req.get("sessionid", ""))

    def _node_attrs(self, n, with_path=False):
        base = self._base_url()
        attrs = []
        if with_path:
            attrs.append(("path", n["parent"]))
        attrs += [("name", n["name"]), ("type", n["type"])]
        if n["type"] == 1:
            thumb = base + "/thumb/" + n["nodeid"] if n["name"].lower().endswith(drive_mod.IMAGE_EXTENSIONS) else ""
            attrs += [("size", n["size"]), ("revision", n["revision"]),
                      ("share_url", base + "/share/" + n["nodeid"]), ("has_props", "false"),
                      ("gcid", n["gcid"]), ("cid", n["cid"]), ("section", "0"), ("thumbnail_url", thumb),
                      ("url", base + "/download/" + n["nodeid"]), ("status", n["status"])]
        else:
            prefix = n["parent"] + n["name"] + "/"
            files, dirs, size = self.server.drive.counts(n["userid"], prefix)
            attrs += [("size", size), ("revision", n["revision"]), ("share_url", ""), ("has_props", "false"),
                      ("dcid", n["nodeid"]), ("num_files", files), ("num_dirs", dirs)]
        if with_path:
            attrs.append(("nodeid", n["nodeid"]))
        return attrs

    def _cmd_list_req(self, ctx, req):
        if not self._drive_request_ok(ctx, req):
            return self._portal_answer(ctx, 403)
        if req.get("ownerid") != req.get("userid"):
            self.server.log.note(ctx["entry"], "ownerid differs from userid")
        offset, limit = req.get("offset", "0"), req.get("max", "-1")
        if not (re.fullmatch(r"[0-9]{1,19}", offset) and re.fullmatch(r"-?[0-9]{1,19}", limit)):
            return self._portal_answer(ctx, 400)
        offset, limit = int(offset), int(limit)
        try:
            nodes = self.server.drive.children(ctx["userid"], req.get("path", ""))
        except drive_mod.DriveError as e:
            self.server.log.update(ctx["entry"], drive_error=str(e))
            return self._portal_answer(ctx, 404)
        page = nodes[offset:] if limit < 0 else nodes[offset:offset + limit]
        children = [element("node", self._node_attrs(n)) for n in page]
        knobs = self.server.knobs
        # A service that miscounts: the counts it claims, whatever it sends.
        claimed = knobs.flag("list_num_nodes")
        total = knobs.flag("list_total_nodes")
        resp = element("Response", [("num_nodes", len(page) if claimed is None else claimed),
                                    ("total_nodes", len(nodes) if total is None else total)], children)
        return self._portal_answer(ctx, 200, [resp])

    def _cmd_stat_req(self, ctx, req):
        if not self._drive_request_ok(ctx, req):
            return self._portal_answer(ctx, 403)
        want = req.find("node")
        path = "" if want is None else want.get("path", "")
        try:
            n = self.server.drive.node(ctx["userid"], path)
        except drive_mod.DriveError as e:
            n = None
            self.server.log.update(ctx["entry"], drive_error=str(e))
        if n is None:
            return self._portal_answer(ctx, 404)
        if n == "root":
            files, dirs, size = self.server.drive.counts(ctx["userid"], "/")
            attrs = [("path", "/"), ("name", ""), ("type", 2), ("size", size), ("revision", 1), ("share_url", ""),
                     ("has_props", "false"), ("dcid", "root"), ("num_files", files), ("num_dirs", dirs),
                     ("nodeid", "root")]
        else:
            attrs = self._node_attrs(n, with_path=True)
        return self._portal_answer(ctx, 200, [element("Response", [], [element("node", attrs)])])

    def _cmd_commit_req(self, ctx, req):
        if not self._drive_request_ok(ctx, req):
            return self._portal_answer(ctx, 403)
        results = []
        # One answer per action, in request order: a single action must get a single answer.
        for a in req.findall("action"):
            attrs, extra = self._commit_action(ctx, a)
            results.append(element("action", attrs + extra))
        self.server.log.update(ctx["entry"], actions=len(results))
        return self._portal_answer(ctx, 200, [element("Response", [], results)])

    def _commit_action(self, ctx, a):
        d, uid = self.server.drive, ctx["userid"]
        kind, path = a.get("type", ""), a.get("path", "")
        head = [("type", kind), ("path", path)]
        try:
            if kind == "rm":
                node_type = {"1": 1, "2": 2}.get(a.get("node_type"))
                d.remove(uid, path, node_type, a.get("recursive") == "true")
            elif kind in ("mv", "cp"):
                if a.get("overwrite") not in ("true", "false"):
                    self.server.log.note(ctx["entry"], "%s overwrite is %r" % (kind, a.get("overwrite")))
                d.move(uid, path, a.get("path_dest", ""), a.get("overwrite") == "true", copy=kind == "cp")
            elif kind == "mkdir":
                nodeid = d.mkdir(uid, path)
                return head + [("status", 0)], [("nodeid", nodeid)]
            elif kind == "add_file":
                return head, self._add_file(ctx, a)
            else:
                raise drive_mod.DriveError(drive_mod.UNKNOWN_ACTION, "unknown action %r" % kind)
        except drive_mod.DriveError as e:
            self.server.log.note(ctx["entry"], str(e), "drive_errors")
            return head + [("status", e.status)], []
        return head + [("status", 0)], []

    def _add_file(self, ctx, a):
        d, st, uid, knobs = self.server.drive, self.server.store, ctx["userid"], self.server.knobs
        path = a.get("path", "")
        # A plain decimal of up to 64 bits; int() alone would also take "+5", " 5" or "5_0".
        size = int(a.get("size")) if re.fullmatch(r"[0-9]{1,20}", a.get("size", "")) else -1
        if not 0 <= size <= MAX_UPLOAD_SIZE:
            raise drive_mod.DriveError(drive_mod.BAD_PATH, "size %r is not a byte count" % a.get("size"))
        forced = knobs.flag("add_file_status")
        if forced:
            return [("status", forced)]
        sp = drive_mod.split_path(path)
        if sp is None:
            raise drive_mod.DriveError(drive_mod.WRONG_TYPE, "the root is a folder")
        old = d.node(uid, path)
        if old is not None and old["type"] != 1:
            raise drive_mod.DriveError(drive_mod.WRONG_TYPE, "%s is a folder" % path)
        if old is not None and a.get("overwrite") == "false":
            raise drive_mod.DriveError(drive_mod.EXISTS, "%s exists" % path)
        acc = st.account_by_id(uid)
        freed = old["size"] if old is not None else 0
        if st.used_space(uid) - freed + size > acc["total_space"]:
            raise drive_mod.DriveError(drive_mod.NO_SPACE, "no room for %d bytes" % size)
        need = knobs.flag("need_upload")
        tid = store_mod.new_token(24)
        nodeid = old["nodeid"] if old is not None else store_mod.new_token(20)
        self.server.transactions.add(tid, {
            "userid": uid, "path": path, "size": size, "nodeid": nodeid, "member_sid": ctx["sid"],
            "state": "pending" if need else "done"})
        self.server.log.update(ctx["entry"], issued={"transaction_id": tid, "nodeid": nodeid})
        return [("status", 0), ("need_upload", "true" if need else "false"), ("transaction_id", tid),
                ("url", self._base_url() + "/upload/" + tid), ("nodeid", nodeid)]

    def _cmd_query_req(self, ctx, req):
        if not self._drive_request_ok(ctx, req):
            return self._portal_answer(ctx, 403)
        want = req.find("node")
        path = "" if want is None else want.get("path", "")
        tid = req.get("transaction_id", "")
        t = self.server.transactions.get(tid)
        state = None if t is None or t["userid"] != ctx["userid"] else t["state"]
        if t is not None and t["path"] != path:
            self.server.log.note(ctx["entry"], "query path differs from the commit's")
        # 1 still waiting for the body, 4 taken in, 5 refused, 3 no such transaction.
        status = {None: 3, "pending": 1, "storing": 1, "done": 4, "failed": 5}[state]
        scripted = self.server.knobs.next_query_status()
        if scripted is not None:
            status = scripted
        node = element("node", [("path", path), ("status", status)])
        return self._portal_answer(ctx, 200, [element("Response", [], [node])])

    # transfer addresses

    def _route_upload(self, ctx):
        entry, c = ctx["entry"], ctx["cookies"]
        tid = ctx["tail"]
        t = self.server.transactions.claim(tid)
        if t is None:
            self.server.log.update(entry, refused="no pending transaction %s" % tid)
            return Answer(400, b"no pending transaction\n")
        body = ctx["upload"]
        if body.store_error:
            self.server.transactions.finish(tid, "failed")
            self.server.log.update(entry, error="the body could not be kept: %s" % body.store_error)
            return Answer(500, b"the body could not be kept\n")
        declared = str(t["size"])
        checks = [
            (c.get("sessionid") == t["member_sid"], "sessionid is not the committing member's"),
            (c.get("userid") == str(t["userid"]), "userid cookie differs"),
            (c.get("transactionid") == tid, "transactionid cookie differs from the address"),
            (c.get("nodeid") == t["nodeid"], "nodeid cookie differs from the commit's"),
            (c.get("encrypttype") == "0", "encrypttype is not 0"),
            (c.get("iscompress") == "0", "iscompress is not 0"),
            (c.get("chunkseq") == "0", "chunkseq is not 0"),
            (c.get("filesize") == declared, "filesize is not the committed size"),
            (c.get("chunksize") == declared, "chunksize is not the committed size"),
            (body.declared == t["size"],
             "body length %d is not the committed size %d" % (body.declared, t["size"])),
            (not body.short(), "the body ended after %s of its %d bytes" % (body.received, body.declared)),
        ]
        failed = [why for ok, why in checks if not ok]
        if not PEER_ID.match(c.get("peerid", "")):
            self.server.log.note(entry, "peerid %r is not 12 upper-case hex digits and 000V" % c.get("peerid"))
        if failed:
            self.server.transactions.finish(tid, "failed")
            self.server.log.update(entry, refused="; ".join(failed))
            return Answer(400, ("refused: %s\n" % "; ".join(failed)).encode())
        stored = False
        try:
            self.server.drive.put_file(t["userid"], t["path"], body.tmp, nodeid=t["nodeid"])
            stored = True
        except drive_mod.DriveError as e:
            self.server.log.update(entry, refused=str(e))
            return Answer(409, ("cannot store: %s\n" % e).encode())
        finally:
            # Whatever happened, the transaction has its verdict: it never stays pending.
            self.server.transactions.finish(tid, "done" if stored else "failed")
        return Answer(200, b"ok\n")

    def _owned_file(self, ctx, check_session=True):
        n = self.server.drive.node_by_id(ctx["tail"])
        if n is None or n["type"] != 1:
            return None, Answer(404, b"no such file\n")
        if check_session:
            m = self.server.store.member_session(ctx["cookies"].get("sessionid", ""))
            if m is None or m["userid"] != n["userid"]:
                return None, Answer(403, b"not signed in as the owner\n")
        return n, None

    def _route_download(self, ctx):
        n, refusal = self._owned_file(ctx)
        return refusal or Answer(200, content_type="application/octet-stream",
                                 body_file=self.server.drive.blob_path(n["nodeid"]))

    def _route_share(self, ctx):
        # Shared addresses are handed to other devices, which hold no session.
        n, refusal = self._owned_file(ctx, check_session=False)
        return refusal or Answer(200, content_type="application/octet-stream",
                                 body_file=self.server.drive.blob_path(n["nodeid"]))

    def _route_thumb(self, ctx):
        n, refusal = self._owned_file(ctx)
        if refusal:
            return refusal
        data = thumbnail(self.server.drive.blob_path(n["nodeid"]), ctx["args"].get("s", "96X"))
        if data is None:
            return Answer(404, b"no picture\n")
        return Answer(200, data, "image/jpeg")


# A picture is decoded whole (a JPEG at the smallest scale that still covers the thumbnail), three
# bytes a pixel; larger ones get no thumbnail rather than hundreds of megabytes each.
THUMB_MAX_PIXELS = 50_000_000


def thumbnail(path, size_arg):
    """A JPEG of the picture: "sqX72" square, "NNNX" that many pixels wide."""
    try:
        from PIL import Image
    except ImportError:
        return None
    m = re.match(r"^(sqX)?([0-9]{1,4})X?$", size_arg or "")
    square, n = (bool(m.group(1)), int(m.group(2))) if m else (False, 96)
    n = max(1, min(n, 2048))
    try:
        with Image.open(path) as img:
            if img.format == "JPEG":
                img.draft("RGB", (n, n))  # decoded at 1/2, 1/4 or 1/8 scale while that still covers n
            if img.width * img.height > THUMB_MAX_PIXELS:
                return None
            img = img.convert("RGB")
            if square:
                side = min(img.size)
                left, top = (img.width - side) // 2, (img.height - side) // 2
                img = img.crop((left, top, left + side, top + side)).resize((n, n))
            else:
                h = max(1, round(img.height * n / img.width))
                img = img.resize((n, h))
            out = io.BytesIO()
            img.save(out, format="JPEG", quality=85)
            return out.getvalue()
    except (OSError, ValueError, Image.DecompressionBombError):
        return None


def node_status(value):
    """A node status from a control call: a whole number the database can hold."""
    if isinstance(value, bool) or store_mod.sqlite_int(value) is None:
        raise ValueError("status %r is not a whole number of at most 64 bits" % (value,))
    return int(value)


def node_json(path, n):
    out = {"path": path, "type": n["type"], "nodeid": n["nodeid"], "revision": n["revision"],
           "status": n["status"]}
    if n["type"] == 1:
        out.update(size=n["size"], cid=n["cid"], gcid=n["gcid"])
    return out


def public_account(acc):
    return {"userid": str(acc["userid"]), "name": acc["name"], "nick": acc["nick"], "sex": acc["sex"],
            "usernewno": acc["usernewno"], "refuse_code": acc["refuse_code"], "vantorid": acc["vantorid"],
            "total_space": acc["total_space"]}
