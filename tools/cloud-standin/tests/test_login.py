import json
import struct

from tests.support import StandinTestCase, command_status, document, md5hex, parse, set_cookies

ACCOUNT = {"name": "ann&co", "password": "s3cret pw", "nick": "\u5c0f\u660e", "sex": "1"}


class LoginChainTest(StandinTestCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        st, acc = cls.standin.control("POST", "accounts", ACCOUNT)
        assert st == 200, acc
        cls.userid = acc["userid"]
        for extra in ({"name": "locked", "password": "pw", "refuse_code": 12},
                      {"name": "numbered", "password": "pw", "usernewno": "88001"}):
            assert cls.standin.control("POST", "accounts", extra)[0] == 200

    def test_check_hands_out_a_four_character_code_and_a_key(self):
        resp, c = self.s.check(ACCOUNT["name"])
        self.assertEqual(resp.status, 200)
        self.assertRegex(c["result"], r"^0.[A-Z0-9]{4}$")
        self.assertTrue(c["VERIFY_KEY"])
        entry = self.s.last("check")
        self.assertEqual(entry["query"]["u"], ACCOUNT["name"])  # the name arrives percent-decoded
        self.assertEqual(entry["issued"], {"code": c["result"][2:], "VERIFY_KEY": c["VERIFY_KEY"]})

    def test_form_login_gives_the_member_cookies(self):
        m = self.s.member_login(ACCOUNT["name"], ACCOUNT["password"])
        self.assertEqual(m["userid"], self.userid)
        self.assertEqual(m["sex"], "1")
        self.assertEqual(m["usrname"], ACCOUNT["name"])
        self.assertEqual(m["usernick"], "%E5%B0%8F%E6%98%8E")
        for k in ("sessionid", "jumpkey"):
            self.assertRegex(m[k], r"^[A-Za-z0-9]{16,}$")
        self.assertNotIn("usernewno", m)

    def test_non_ascii_name_travels_as_utf8(self):
        name = "\u674e\u96f7 x"
        self.assertEqual(self.s.control("POST", "accounts", {"name": name, "password": "pw"})[0], 200)
        m = self.s.member_login(name, "pw")  # the check's u is percent-encoded, the form's u raw
        self.assertEqual(m["usrname"], name)
        self.assertEqual(self.s.last("sec2login")["form"]["u"], name)

    def test_answers_read_right_with_the_clients_scanner(self):
        """The client joins the Set-Cookie lines with ", " and takes each value from the first
        "name=" anywhere up to the next ";"; no cookie may spoil another's reading."""
        def scan(joined, name):
            i = joined.find(name + "=")
            if i < 0:
                return None
            j = joined.find(";", i)
            return None if j < 0 else joined[i + len(name) + 1:j]

        resp, c = self.s.check(ACCOUNT["name"])
        joined = ", ".join(h.encode("latin-1").decode("utf-8") for h in resp.headers.get_all("Set-Cookie"))
        at = joined.find("result=") + len("result=")
        self.assertEqual((joined[at], joined[at + 2:at + 6]), ("0", c["result"][2:]))
        self.assertEqual(scan(joined, "VERIFY_KEY"), c["VERIFY_KEY"])
        for name in ("numbered", ACCOUNT["name"]):
            _, c = self.s.check(name)
            resp, cookies = self.s.form_login(name, "pw" if name == "numbered" else ACCOUNT["password"],
                                              c["result"][2:], c["VERIFY_KEY"])
            joined = ", ".join(h.encode("latin-1").decode("utf-8") for h in resp.headers.get_all("Set-Cookie"))
            for key in ("blogresult", "userid", "sex", "usernick", "jumpkey", "sessionid", "usrname"):
                with self.subTest(name=name, cookie=key):
                    self.assertEqual(scan(joined, key), cookies[key])
            self.assertEqual(scan(joined, "usernewno"), cookies.get("usernewno"))

    def test_usernewno_stands_in_for_an_empty_user_name(self):
        m = self.s.member_login("numbered", "pw")
        self.assertEqual((m["usrname"], m["usernewno"]), ("", "88001"))

    def test_refusals(self):
        def fresh():
            _, c = self.s.check(ACCOUNT["name"])
            return c["result"][2:], c["VERIFY_KEY"]

        def attempt(name, password, tweak):
            code, key = fresh()
            code, key = tweak(code, key)
            _, cookies = self.s.form_login(name, password, code, key)
            return cookies

        same = lambda c, k: (c, k)  # noqa: E731
        cases = [
            ("wrong code", ACCOUNT["name"], ACCOUNT["password"], lambda c, k: ("ZZZZ" if c != "ZZZZ" else "YYYY", k), "1"),
            ("code in lower case", ACCOUNT["name"], ACCOUNT["password"], lambda c, k: (c.lower(), k) if c != c.lower() else ("zzzz", k), "1"),
            ("no key cookie", ACCOUNT["name"], ACCOUNT["password"], lambda c, k: (c, None), "1"),
            ("unknown key", ACCOUNT["name"], ACCOUNT["password"], lambda c, k: (c, k + "x"), "1"),
            ("no such account", "nobody", "pw", same, "4"),
            ("wrong password", ACCOUNT["name"], "wrong", same, "2"),
            ("locked account", "locked", "pw", same, "12"),
        ]
        for why, name, password, tweak, expected in cases:
            with self.subTest(why):
                cookies = attempt(name, password, tweak)
                # A refusal carries the result and nothing the client could take for a member.
                self.assertEqual(cookies, {"blogresult": expected})

    def test_a_key_is_used_once(self):
        _, c = self.s.check(ACCOUNT["name"])
        code, key = c["result"][2:], c["VERIFY_KEY"]
        _, first = self.s.form_login(ACCOUNT["name"], ACCOUNT["password"], code, key)
        _, again = self.s.form_login(ACCOUNT["name"], ACCOUNT["password"], code, key)
        self.assertEqual((first["blogresult"], again["blogresult"]), ("0", "1"))

    def test_picture_flow(self):
        self.s.knobs({"need_picture": True})
        resp, c = self.s.check(ACCOUNT["name"])
        self.assertEqual(c, {"result": "1"})
        resp, png = self.s.request("GET", "//image?cachetime=1700000000000&onlyjson=1&type=ipad")
        self.assertEqual(resp.status, 200)
        self.assertEqual(png[:8], b"\x89PNG\r\n\x1a\n")
        width, height = struct.unpack(">II", png[16:24])
        self.assertGreater(width * height, 0)
        key = set_cookies(resp)["VERIFY_KEY"]
        entry = self.s.last("image")
        self.assertEqual(entry["path"], "//image")
        self.assertEqual(entry["issued"]["VERIFY_KEY"], key)
        _, m = self.s.form_login(ACCOUNT["name"], ACCOUNT["password"], entry["issued"]["code"], key)
        self.assertEqual(m["blogresult"], "0")

    def test_fixed_picture_code_and_picture_after_failures(self):
        self.s.knobs({"picture_code": "AB12", "picture_after_failures": 2})
        for _ in range(2):
            self.assertRegex(self.s.check("numbered")[1]["result"], "^0")
            _, c = self.s.check("numbered")
            self.s.form_login("numbered", "bad", c["result"][2:], c["VERIFY_KEY"])
        self.assertEqual(self.s.check("numbered")[1], {"result": "1"})
        resp, _ = self.s.request("GET", "//image?cachetime=2&type=ipad")
        _, m = self.s.form_login("numbered", "pw", "AB12", set_cookies(resp)["VERIFY_KEY"])
        self.assertEqual(m["blogresult"], "0")
        self.assertRegex(self.s.check("numbered")[1]["result"], "^0")  # a success resets the count

    def test_form_is_taken_apart_from_the_right(self):
        m = self.s.member_login(ACCOUNT["name"], ACCOUNT["password"])  # the name holds "&"
        self.assertEqual(self.s.last("sec2login")["form"]["u"], ACCOUNT["name"])
        self.assertEqual(m["blogresult"], "0")

    def test_drive_login_account_and_logout(self):
        m = self.s.member_login(ACCOUNT["name"], ACCOUNT["password"])
        uid, ms = m["userid"], m["sessionid"]
        ans = self.s.portal_xml(document(
            "login_req", '<Request userid="%s" peerid="0A1B2C3D4E5F000V" computer_name="iOS" login_key="%s"/>'
            % (uid, ms)), ms)
        cmd = parse(ans).find("Command")
        self.assertEqual((cmd.get("type"), cmd.get("status")), ("login_resp", "200"))
        ds = cmd.find("Response").get("sessionid")
        self.assertTrue(ds)
        self.assertEqual(self.s.last("portal")["problems"], [])
        # The chain names the drive session, the account-information request the member's.
        for sid in (ds, ms):
            with self.subTest(sessionid=sid == ds and "drive" or "member"):
                ans = self.s.portal_xml(document("account_req", '<Request userid="%s" sessionid="%s"/>' % (uid, sid)), ms)
                cmd = parse(ans).find("Command")
                self.assertEqual((cmd.get("type"), cmd.get("status")), ("account_resp", "200"))
                r = cmd.find("Response")
                self.assertRegex(r.get("cookie"), "^[A-Za-z0-9]+$")
                self.assertGreater(int(r.get("total_space")), 0)
                self.assertEqual(r.get("used_space"), "0")
                self.assertEqual(r.get("is_vip"), "false")
        logout = document("logout_req", '<Request userid="%s" sessionid="%s"/>' % (uid, ds))
        self.assertEqual(command_status(self.s.portal_xml(logout, ms)), "200")
        self.assertEqual(command_status(self.s.portal_xml(logout, ms)), "403")  # that drive session is gone
        resp, _ = self.s.request("GET", "/unregister/?type=ipad", cookies={"sessionid": ms})
        self.assertEqual(resp.status, 200)
        self.assertEqual(self.s.last("unregister")["ended"], 1)
        acct = document("account_req", '<Request userid="%s" sessionid="%s"/>' % (uid, ms))
        self.assertEqual(command_status(self.s.portal_xml(acct, ms)), "403")

    def test_portal_refuses_sessions_that_do_not_belong_together(self):
        a = self.s.member_login(ACCOUNT["name"], ACCOUNT["password"])
        b = self.s.member_login("numbered", "pw")
        cases = {
            "login_key is not the cookie's session":
                ('login_req', '<Request userid="%s" peerid="0A1B2C3D4E5F000V" computer_name="iOS" login_key="%s"/>'
                 % (a["userid"], b["sessionid"]), a["sessionid"]),
            "userid is not the session's member":
                ('login_req', '<Request userid="%s" peerid="0A1B2C3D4E5F000V" computer_name="iOS" login_key="%s"/>'
                 % (b["userid"], a["sessionid"]), a["sessionid"]),
            "account_req with a made-up session":
                ('account_req', '<Request userid="%s" sessionid="nope"/>' % a["userid"], a["sessionid"]),
        }
        for why, (ctype, line, ms) in cases.items():
            with self.subTest(why):
                self.assertEqual(command_status(self.s.portal_xml(document(ctype, line), ms)), "403")

    def test_login_req_notes_a_malformed_peer_id(self):
        m = self.s.member_login(ACCOUNT["name"], ACCOUNT["password"])
        line = '<Request userid="%s" peerid="0a1b2c3d4e5f000V" computer_name="iOS" login_key="%s"/>'
        ans = self.s.portal_xml(document("login_req", line % (m["userid"], m["sessionid"])), m["sessionid"])
        self.assertEqual(command_status(ans), "200")
        self.assertTrue(any("peerid" in p for p in self.s.last("portal")["problems"]))

    def test_basic_information(self):
        m = self.s.drive_login(ACCOUNT["name"], ACCOUNT["password"])
        resp, body = self.s.request("GET", "/aboutUser/getBasicInfo?&userId=%s&onlyjson=1&type=ipad" % m["userid"])
        doc = json.loads(body)
        self.assertEqual(doc["rtn"], 0)
        self.assertEqual(doc["data"]["nickname"], ACCOUNT["nick"])
        self.assertEqual(doc["data"]["storageInfo"]["cookie"], m["vantorid"])
        resp, body = self.s.request("GET", "/aboutUser/getBasicInfo?&userId=1&onlyjson=1&type=ipad")
        self.assertNotEqual(json.loads(body)["rtn"], 0)

    def test_password_hash_is_checked_against_the_code_used(self):
        # The client hashes with the code it sends; the hash of another code must not pass.
        _, c = self.s.check(ACCOUNT["name"])
        code, key = c["result"][2:], c["VERIFY_KEY"]
        p = md5hex(md5hex(md5hex(ACCOUNT["password"])) + "XXXX")
        body = ("u=%s&p=%s&verifycode=%s" % (ACCOUNT["name"], p, code)).encode()
        resp, _ = self.s.request("POST", "/sec2login/?type=ipad", body=body, cookies={"VERIFY_KEY": key})
        self.assertEqual(set_cookies(resp), {"blogresult": "2"})
