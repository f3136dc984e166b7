import os
import shutil
import sqlite3
import stat
import subprocess
import tempfile
import unittest

from tests.support import PYTHON, STANDIN, Standin, command_status, document

import store


def cli(*args, stdin=None):
    return subprocess.run([PYTHON, STANDIN, *args], input=stdin, capture_output=True, text=True)


class AccountStoreTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="standin-acc-")
        self.data = os.path.join(self.tmp, "data")

    def tearDown(self):
        shutil.rmtree(self.tmp, ignore_errors=True)

    def test_default_account_only_when_empty(self):
        st = store.Store(self.data)
        self.assertTrue(st.ensure_default_account())
        self.assertFalse(st.ensure_default_account())
        self.assertEqual([a["name"] for a in st.accounts()], [store.DEFAULT_ACCOUNT[0]])
        st.close()

    def test_password_is_kept_only_as_its_verifier(self):
        st = store.Store(self.data)
        st.add_account("bob", "Pa55-unique-word")
        st.close()
        raw = b""
        for suffix in ("", "-wal", "-shm"):
            p = os.path.join(self.data, store.DB_NAME + suffix)
            if os.path.exists(p):
                with open(p, "rb") as f:
                    raw += f.read()
        self.assertNotIn(b"Pa55-unique-word", raw)
        db = sqlite3.connect(os.path.join(self.data, store.DB_NAME))
        (verifier,) = db.execute("SELECT verifier FROM accounts WHERE name='bob'").fetchone()
        db.close()
        self.assertEqual(verifier, store.md5hex(store.md5hex("Pa55-unique-word")))
        self.assertEqual(stat.S_IMODE(os.stat(self.data).st_mode), 0o700)
        self.assertEqual(stat.S_IMODE(os.stat(os.path.join(self.data, store.DB_NAME)).st_mode), 0o600)

    def test_names_that_would_break_the_cookies_are_refused(self):
        st = store.Store(self.data)
        for name in ("", "a;b", "a,b", "a=b", "a\nb", " a"):
            with self.subTest(name=name):
                with self.assertRaises(store.AccountError):
                    st.add_account(name, "pw")
        st.add_account("a&b c", "pw")
        with self.assertRaises(store.AccountError):
            st.add_account("a&b c", "other")
        st.close()

    def test_command_line_adds_and_lists(self):
        r = cli("add-account", "--data", self.data, "carol", "--password-stdin", "--nick", "Caz", stdin="pw\n")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(cli("add-account", "--data", self.data, "carol", "--password", "x").returncode, 1)
        listing = cli("accounts", "--data", self.data).stdout
        self.assertIn("carol\tnick=Caz", listing)

    def test_accounts_and_sessions_survive_a_restart(self):
        self.assertEqual(cli("add-account", "--data", self.data, "dave", "--password", "pw").returncode, 0)
        s = Standin(self.data)
        try:
            m = s.drive_login("dave", "pw")
        finally:
            s.stop()
        s = Standin(self.data)
        try:
            acct = document("account_req", '<Request userid="%s" sessionid="%s"/>' % (m["userid"], m["drive_sessionid"]))
            self.assertEqual(command_status(s.portal_xml(acct, m["sessionid"])), "200")
            again = s.drive_login("dave", "pw")
            self.assertEqual((again["userid"], again["vantorid"]), (m["userid"], m["vantorid"]))
            names = [a["name"] for a in s.control("GET", "accounts")[1]["accounts"]]
            self.assertEqual(names, ["dave"])  # no default account once one exists
        finally:
            s.stop()


class ProcessTest(unittest.TestCase):
    def test_port_file_log_file_and_watch_stdin(self):
        tmp = tempfile.mkdtemp(prefix="standin-proc-")
        try:
            port_file, log_file = os.path.join(tmp, "port"), os.path.join(tmp, "log.jsonl")
            p = subprocess.Popen([PYTHON, STANDIN, "--data", os.path.join(tmp, "d"), "--port-file", port_file,
                                  "--log-file", log_file, "--watch-stdin"],
                                 stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
            self.addCleanup(lambda: p.poll() is None and (p.kill(), p.wait()))
            first = p.stdout.readline()
            port = int(first.strip().rsplit(":", 1)[1])
            with open(port_file) as f:
                self.assertEqual(int(f.read()), port)
            import http.client
            import json
            conn = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
            conn.request("GET", "/check/?u=tarnwick&type=ipad")
            conn.getresponse().read()
            conn.close()
            with open(log_file) as f:
                lines = [json.loads(line) for line in f]
            self.assertEqual([(e["path"], e["status"]) for e in lines], [("/check/", 200)])
            p.stdin.close()  # as when the test that started it dies
            self.assertEqual(p.wait(30), 0)
            p.stdout.close()
        finally:
            shutil.rmtree(tmp, ignore_errors=True)
