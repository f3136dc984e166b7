import http.client
import threading

from tests.support import StandinTestCase, client_unframe, command_status, document, parse


class KnobTest(StandinTestCase):
    def login(self):
        m = self.s.member_login("tarnwick", "tarnwick")
        return m, document("account_req", '<Request userid="%s" sessionid="%s"/>' % (m["userid"], m["sessionid"]))

    def test_forced_http_status_by_route_and_command(self):
        m, acct = self.login()
        cases = [("check", lambda: self.s.request("GET", "/check/?u=a&type=ipad")),
                 ("image", lambda: self.s.request("GET", "//image?cachetime=1&type=ipad")),
                 ("portal", lambda: self.s.portal(acct, m["sessionid"])),
                 ("account_req", lambda: self.s.portal(acct, m["sessionid"])),
                 ("*", lambda: self.s.request("GET", "/unregister/?type=ipad"))]
        for target, send in cases:
            with self.subTest(target):
                self.s.knobs({"rules": {target: {"http_status": 503, "times": 1}}})
                self.assertEqual(send()[0].status, 503)
                self.assertEqual(send()[0].status, 200)  # used up after one request

    def test_forced_command_status_skips_the_command(self):
        m, _ = self.login()
        login = document("login_req", '<Request userid="%s" peerid="0A1B2C3D4E5F000V" computer_name="iOS" '
                         'login_key="%s"/>' % (m["userid"], m["sessionid"]))
        self.s.knobs({"rules": {"login_req": {"command_status": 500}}})
        for _ in range(2):  # without "times" it stays until cleared
            cmd = parse(self.s.portal_xml(login, m["sessionid"])).find("Command")
            self.assertEqual((cmd.get("type"), cmd.get("status")), ("login_resp", "500"))
            self.assertIsNone(cmd.find("Response"))
        self.s.knobs({"rules": {"login_req": None}})
        self.assertEqual(command_status(self.s.portal_xml(login, m["sessionid"])), "200")

    def test_most_specific_rule_wins(self):
        m, acct = self.login()
        self.s.knobs({"rules": {"portal": {"command_status": 501}, "account_req": {"command_status": 502},
                                "*": {"http_status": 500}}})
        self.assertEqual(command_status(self.s.portal_xml(acct, m["sessionid"])), "502")
        logout = document("logout_req", '<Request userid="%s" sessionid="x"/>' % m["userid"])
        self.assertEqual(command_status(self.s.portal_xml(logout, m["sessionid"])), "501")
        self.assertEqual(self.s.request("GET", "/check/?u=a")[0].status, 500)

    def test_no_cookies(self):
        for target, send in (("check", lambda: self.s.check("tarnwick")[0]),
                             ("image", lambda: self.s.request("GET", "//image?cachetime=1&type=ipad")[0])):
            with self.subTest(target):
                self.s.knobs({"rules": {target: {"no_cookies": True, "times": 1}}})
                resp = send()
                self.assertEqual(resp.status, 200)
                self.assertIsNone(resp.getheader("Set-Cookie"))
                self.assertEqual(self.s.last(target)["set_cookies"], [])

    def test_wrong_key_answer_does_not_open(self):
        m, acct = self.login()
        self.s.knobs({"rules": {"account_req": {"wrong_key": True, "times": 1}}})
        resp, data = self.s.portal(acct, m["sessionid"])
        self.assertEqual(resp.status, 200)
        with self.assertRaises(ValueError):
            client_unframe(data, m["sessionid"])

    def test_hang_holds_until_released(self):
        self.s.knobs({"rules": {"check": {"hang": True, "times": 1}}})
        result = {}

        def send():
            result["status"] = self.s.request("GET", "/check/?u=held&type=ipad")[0].status
        t = threading.Thread(target=send)
        t.start()
        entry = self.wait_for(lambda: [e for e in self.s.log() if e["state"] == "held"], "a held request")[0]
        self.assertEqual(entry["query"]["u"], "held")
        self.assertNotIn("status", result)
        self.s.control("POST", "release", {})
        t.join(30)
        self.assertEqual(result["status"], 200)
        self.assertEqual(self.s.last("check")["state"], "answered")

    def test_close_mid_body(self):
        m, acct = self.login()
        self.s.knobs({"rules": {"account_req": {"close_mid_body": True, "times": 1}}})
        conn = http.client.HTTPConnection("127.0.0.1", self.s.port, timeout=30)
        from tests.support import client_frame
        conn.request("POST", "/wireless_interface_netdisk?encrypt=1&type=ipad",
                     body=client_frame(acct, m["sessionid"]), headers={"Cookie": "sessionid=" + m["sessionid"]})
        resp = conn.getresponse()
        self.assertEqual(resp.status, 200)
        with self.assertRaises(http.client.IncompleteRead) as cm:
            resp.read()
        self.assertGreater(cm.exception.expected, 0)
        conn.close()
        e = self.s.last("portal")
        self.assertEqual(e["state"], "closed mid-body")
        self.assertEqual(command_status(self.s.portal_xml(acct, m["sessionid"])), "200")

    def test_delay_is_applied_and_answer_intact(self):
        self.s.knobs({"rules": {"check": {"delay_ms": 50, "times": 1}}})
        resp, _ = self.s.request("GET", "/check/?u=tarnwick&type=ipad")
        self.assertEqual(resp.status, 200)
        e = self.s.last("check")
        self.assertEqual(e["knobs"], {"delay_ms": 50})
        self.assertIn("VERIFY_KEY", e["issued"])

    def test_expire_ends_sessions(self):
        m, acct = self.login()
        self.assertEqual(self.s.control("POST", "expire", {"userid": int(m["userid"])})[0], 200)
        self.assertEqual(command_status(self.s.portal_xml(acct, m["sessionid"])), "403")

    def test_bad_knobs_are_refused_and_change_nothing(self):
        cases = [{"rules": {"nosuch": {"hang": True}}}, {"rules": {"check": {"hnag": True}}},
                 {"rules": {"check": {"http_status": "500"}}}, {"rules": {"check": {"http_status": 42}}},
                 {"rules": {"check": {"times": 0}}}, {"rules": {"check": {"http_status": 304}}},
                 {"need_pictures": True}, {"picture_code": 5}, {"query_script": ["4"]}]
        for doc in cases:
            with self.subTest(doc=doc):
                status, answer = self.s.control("POST", "knobs", doc)
                self.assertEqual(status, 400)
                self.assertIn("error", answer)
        self.assertEqual(self.s.control("GET", "knobs")[1]["rules"], {})

    def test_reset_clears_knobs_and_releases(self):
        self.s.knobs({"need_picture": True, "rules": {"check": {"http_status": 500}}})
        self.s.control("POST", "reset", {})
        k = self.s.control("GET", "knobs")[1]
        self.assertEqual((k["rules"], k["need_picture"]), ({}, False))
