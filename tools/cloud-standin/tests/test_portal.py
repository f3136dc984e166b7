import hashlib
import http.client
import subprocess

from tests.support import StandinTestCase, client_frame, client_unframe, command_status, document, parse


class PortalRoutingTest(StandinTestCase):
    def test_unknown_session_gets_command_status_403_under_its_own_key(self):
        sid = "NoSuchSession123"
        for ctype in ("login_req", "account_req", "list_req", "stat_req", "commit_req", "logout_req"):
            with self.subTest(ctype):
                resp, data = self.s.portal(document(ctype, '<Request userid="1000001" sessionid="x"/>'), sid)
                self.assertEqual(resp.status, 200)
                cmd = parse(client_unframe(data, sid)).find("Command")
                self.assertEqual(cmd.get("status"), "403")
                self.assertEqual(cmd.get("type"), ctype.replace("_req", "_resp"))

    def test_answer_opens_with_openssl(self):
        sid = "OpenSslCheck"
        resp, data = self.s.portal(document("stat_req", '<Request userid="1" sessionid="x"/>'), sid)
        plain = subprocess.run(["openssl", "enc", "-d", "-aes-128-ecb", "-K",
                                hashlib.md5(sid.encode()).hexdigest()], input=data,
                               stdout=subprocess.PIPE, check=True).stdout
        # The client skips exactly ten header bytes, so the member must carry no optional field.
        self.assertEqual(plain[:4], b"\x1f\x8b\x08\x00")
        self.assertIn(b'status="403"', client_unframe(data, sid))

    def test_bodies_that_do_not_unframe(self):
        sid = "Abc123"
        xml = document("list_req", '<Request userid="1"/>')
        cases = {
            "plain XML": (xml, {"sessionid": sid}, 400, "cipher text length"),
            "another key": (client_frame(xml, "Other"), {"sessionid": sid}, 400, "padding"),
            "not XML inside": (client_frame(b"<<<", sid), {"sessionid": sid}, 400, "not XML"),
            "no cookie": (client_frame(xml, sid), {}, 400, "no sessionid"),
        }
        for why, (body, cookies, status, reason) in cases.items():
            with self.subTest(why):
                resp, _ = self.s.request("POST", "/wireless_interface_netdisk?encrypt=1&type=ipad",
                                         body=body, cookies=cookies)
                self.assertEqual(resp.status, status)
                self.assertIn(reason, self.s.last("portal")["frame_error"])

    def test_empty_body_gets_an_empty_answer(self):
        resp, data = self.s.request("POST", "/wireless_interface_netdisk?encrypt=1&type=ipad", body=b"")
        self.assertEqual((resp.status, data), (200, b""))

    def test_answers_never_invite_caching_or_decoding(self):
        m = self.s.member_login("tarnwick", "tarnwick")
        answers = [
            self.s.request("GET", "/check/?u=tarnwick&type=ipad"),
            self.s.request("GET", "//image?cachetime=5&type=ipad"),
            self.s.request("GET", "/aboutUser/getBasicInfo?&userId=%s&onlyjson=1&type=ipad" % m["userid"]),
            self.s.portal(document("account_req", '<Request userid="%s" sessionid="%s"/>'
                                   % (m["userid"], m["sessionid"])), m["sessionid"]),
            self.s.request("GET", "/nowhere"),
        ]
        # Even a conditional request gets the whole answer.
        answers.append(self.s.request("GET", "/check/?u=tarnwick&type=ipad",
                                      headers={"If-Modified-Since": "Thu, 01 Jan 2026 00:00:00 GMT"}))
        for resp, data in answers:
            with self.subTest(resp.status):
                self.assertNotEqual(resp.status, 304)
                self.assertIsNone(resp.getheader("Last-Modified"))
                self.assertIsNone(resp.getheader("Content-Encoding"))
                self.assertEqual(int(resp.getheader("Content-Length")), len(data))

    def test_routes_and_methods(self):
        cases = [("GET", "/nowhere", 404), ("GET", "/sec2login/?type=ipad", 405),
                 ("POST", "/check/?u=a", 405), ("GET", "/wireless_interface_netdisk?encrypt=1", 405),
                 ("GET", "/image?cachetime=1&type=ipad", 200), ("GET", "//image?cachetime=1&type=ipad", 200)]
        for method, target, status in cases:
            with self.subTest(target=target, method=method):
                resp, _ = self.s.request(method, target, body=b"" if method == "POST" else None)
                self.assertEqual(resp.status, status)

    def test_hobcart_address_is_the_same_portal(self):
        sid = "Xyz"
        resp, data = self.s.request("POST", "/wireless_interface_hobcart?encrypt=1&type=ipad",
                                    body=client_frame(document("list_req", '<Request userid="1"/>'), sid),
                                    cookies={"sessionid": sid})
        self.assertEqual(command_status(client_unframe(data, sid)), "403")


class RequestLogTest(StandinTestCase):
    def test_log_records_what_arrives(self):
        m = self.s.member_login("tarnwick", "tarnwick")
        xml = document("account_req", '<Request userid="%s" sessionid="%s"/>' % (m["userid"], m["sessionid"]))
        self.s.portal(xml, m["sessionid"], cookies={"vantorid": "V1"})
        e = self.s.last("portal")
        self.assertEqual(e["method"], "POST")
        self.assertEqual(e["path"], "/wireless_interface_netdisk")
        self.assertEqual(e["target"], "/wireless_interface_netdisk?encrypt=1&type=ipad")
        self.assertEqual(e["args"], [["encrypt", "1"], ["type", "ipad"]])
        self.assertEqual(e["cookies"], {"sessionid": m["sessionid"], "vantorid": "V1"})
        headers = {k.lower(): v for k, v in e["headers"]}
        self.assertEqual((headers["accept-encoding"], headers["content-encoding"]), ("", ""))
        self.assertEqual(headers["user-agent"], "Mozilla/4.0")
        self.assertEqual(e["xml"], xml.decode())
        self.assertEqual(e["command"], "account_req")
        self.assertEqual(e["request"], {"userid": m["userid"], "sessionid": m["sessionid"]})
        self.assertEqual((e["status"], e["command_status"], e["state"]), (200, 200, "answered"))
        self.assertIn('type="account_resp"', e["answer_xml"])

    def test_log_keeps_the_raw_target_and_decodes_arguments(self):
        self.s.request("GET", "/aboutUser/getBasicInfo?&userId=%E5%B0%8F%20a&onlyjson=1&type=ipad")
        e = self.s.last()
        self.assertEqual(e["target"], "/aboutUser/getBasicInfo?&userId=%E5%B0%8F%20a&onlyjson=1&type=ipad")
        self.assertEqual(e["query"]["userId"], "\u5c0f a")

    def test_since_and_clear(self):
        self.s.request("GET", "/check/?u=a")
        last = self.s.control("GET", "log")[1]["last"]
        self.s.request("GET", "/check/?u=b")
        newer = self.s.control("GET", "log?since=%d" % last)[1]["entries"]
        self.assertEqual([e["query"]["u"] for e in newer], ["b"])
        self.s.control("POST", "log/clear", {})
        self.assertEqual(self.s.log(), [])
        self.assertEqual([e for e in self.s.log() if e["path"].startswith("/_standin")], [])


class TransportNotesTest(StandinTestCase):
    """Habits the client must keep are noted in the log, not refused, so its tests can assert them."""

    def problems(self, method, target, body=None, headers=None):
        self.s.request(method, target, body=body, headers=headers)
        return self.s.last()["problems"]

    def test_notes(self):
        m = self.s.member_login("tarnwick", "tarnwick")
        framed = client_frame(document("account_req", '<Request userid="%s" sessionid="%s"/>'
                                       % (m["userid"], m["sessionid"])), m["sessionid"])
        portal = "/wireless_interface_netdisk?encrypt=1&type=ipad"
        cookie = {"Cookie": "sessionid=" + m["sessionid"]}
        good_portal = dict(cookie, **{"Accept-Encoding": "", "Content-Encoding": ""})
        cases = [
            ("a proper check", "GET", "/check/?u=a&type=ipad", None, {}, None),
            ("no type argument", "GET", "/check/?u=a", None, {}, "no type=ipad argument"),
            ("password in the check", "GET", "/check/?u=a&p=x&type=ipad", None, {}, "p argument"),
            ("picture without onlyjson", "GET", "//image?cachetime=1&type=ipad", None, {}, "onlyjson"),
            ("no Referer", "GET", "/check/?u=a&type=ipad", None, {"Referer": None}, "no Referer"),
            ("proper cookies", "GET", "/check/?u=a&type=ipad", None, {"Cookie": "a=; b=x=="}, None),
            ("a cookie field ended by ;", "GET", "/check/?u=a&type=ipad", None, {"Cookie": "a=1; b=2;"}, "Cookie"),
            ("cookies joined without a blank", "GET", "/check/?u=a&type=ipad", None, {"Cookie": "a=1;b=2"}, "Cookie"),
            ("a proper portal request", "POST", portal, framed, good_portal, None),
            ("portal without the empty encodings", "POST", portal, framed, cookie, "Content-Encoding"),
            ("another User-Agent", "POST", portal, framed, dict(good_portal, **{"User-Agent": "curl"}), "User-Agent"),
            ("no encrypt argument", "POST", "/wireless_interface_netdisk?type=ipad", framed, good_portal, "encrypt=1"),
        ]
        for why, method, target, body, headers, expected in cases:
            with self.subTest(why):
                h = {k: v for k, v in headers.items() if v is not None}
                if "Referer" in headers:
                    # http.client cannot drop a header the helper sets, so send this one by hand
                    conn = http.client.HTTPConnection("127.0.0.1", self.s.port, timeout=30)
                    conn.request(method, target, body=body, headers=h)
                    conn.getresponse().read()
                    conn.close()
                    problems = self.s.last()["problems"]
                else:
                    problems = self.problems(method, target, body, h)
                if expected is None:
                    self.assertEqual(problems, [])
                else:
                    self.assertTrue(any(expected in p for p in problems), problems)

    def test_line_layout_notes(self):
        req = '<Request userid="1" sessionid="x">'
        listing = document("list_req", '<Request userid="1" ownerid="1" sessionid="x" path="/"/>')
        add = ('<action type="add_file" overwrite="true" path="/a" gcid="" cid="" from="1" size="1" '
               'last_modified="" upload_type="2"/>')
        commit = document("commit_req", req, [add])[:-2] + b"\n"
        query = ('<?xml version="1.0" encoding="utf-8"?><Hobcart version="1.0" device="iOS">'
                 '<Command type="query_req">%s<node path="/a"/></Request></Command></Hobcart>\r\n' % req).encode()
        cases = [
            ("a listing", listing, None),
            ("the upload's commit, LF alone at the end", commit, None),
            ("the one-line query", query, None),
            ("a listing ended by LF alone", listing[:-2] + b"\n", "CR LF"),
            ("a commit of an upload ended by CR LF", commit[:-1] + b"\r\n", "LF alone"),
            ("CR LF on every line", listing.replace(b"\n", b"\r\n").replace(b"\r\r", b"\r"), "a CR"),
            ("the query on several lines", document("query_req", req, ['<node path="/a"/>']), "one line"),
            ("the query ended by LF", query[:-2] + b"\n", "CR LF"),
            ("another prolog", listing.replace(b'"utf-8"', b'"UTF-8"'), "prolog differs"),
            ("an indented line", listing.replace(b"\n<Command", b"\n <Command"), "one element a line"),
        ]
        for why, xml, expected in cases:
            with self.subTest(why):
                self.s.portal(xml, "AnySession1")
                problems = self.s.last()["problems"]
                if expected is None:
                    self.assertEqual(problems, [])
                else:
                    self.assertTrue(any(expected in p for p in problems), problems)

    def test_unknown_command_is_501(self):
        m = self.s.member_login("tarnwick", "tarnwick")
        xml = document("shred_req", '<Request userid="%s" sessionid="%s"/>' % (m["userid"], m["sessionid"]))
        cmd = parse(self.s.portal_xml(xml, m["sessionid"])).find("Command")
        self.assertEqual((cmd.get("type"), cmd.get("status")), ("shred_resp", "501"))
