"""Accounts, sessions and drive nodes, kept in SQLite in the data folder so they outlive a restart."""

import hashlib
import os
import re
import secrets
import sqlite3
import string
import threading
import time

DB_NAME = "standin.db"
DEFAULT_ACCOUNT = ("tarnwick", "tarnwick")
DEFAULT_TOTAL_SPACE = 10 * 1024 * 1024 * 1024
FIRST_USER_ID = 1000001
VERIFY_KEY_LIFETIME = 600.0

ALNUM = string.ascii_letters + string.digits
CODE_CHARS = string.ascii_uppercase + string.digits


def md5hex(text: str) -> str:
    return hashlib.md5(text.encode("utf-8")).hexdigest()


def password_verifier(password: str) -> str:
    """What the form login's challenge is built on: md5hex(md5hex(password)).

    The client sends md5hex(verifier + code), so the server needs the verifier itself; it is
    password-equivalent for this protocol and is the only form in which the password is kept.
    """
    return md5hex(md5hex(password))


def new_token(n: int = 32) -> str:
    # Letters and digits only: these values travel unencoded in cookies and as cipher key text.
    return "".join(secrets.choice(ALNUM) for _ in range(n))


def new_code(n: int = 4) -> str:
    # Upper case, because the client upper-cases a typed code.
    return "".join(secrets.choice(CODE_CHARS) for _ in range(n))


class AccountError(ValueError):
    pass


def sqlite_int(value):
    """value (a number, or its decimal digits) as an integer SQLite can hold, or None: a number
    beyond 64 bits names nothing here, and neither does text that int() would stretch to one."""
    if isinstance(value, str):
        if not re.fullmatch(r"0|-?[1-9][0-9]{0,19}", value):  # as a program writes it: no "+", blank, "_" or leading zero
            return None
    elif not isinstance(value, int) or isinstance(value, bool):
        return None
    n = int(value)
    return n if -(1 << 63) <= n < (1 << 63) else None


def check_account_name(name: str) -> None:
    # The name goes raw into a cookie value and raw into the form body, which is split from the
    # right; ";", ",", "=" and line breaks would let it be read as another cookie or field.
    if not isinstance(name, str):
        raise AccountError("account name is text, not %s" % type(name).__name__)
    if not name or any(c in name for c in ";,=\r\n\0") or name != name.strip():
        raise AccountError("account name %r is empty or holds ; , = a line break or outer blanks" % name)


SCHEMA = """
CREATE TABLE IF NOT EXISTS accounts (
  userid INTEGER PRIMARY KEY,
  name TEXT NOT NULL UNIQUE,
  verifier TEXT NOT NULL,
  nick TEXT NOT NULL DEFAULT '',
  sex TEXT NOT NULL DEFAULT '0',
  usernewno TEXT NOT NULL DEFAULT '',
  refuse_code INTEGER NOT NULL DEFAULT 0,
  vantorid TEXT NOT NULL,
  total_space INTEGER NOT NULL,
  failures INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE IF NOT EXISTS member_sessions (
  sid TEXT PRIMARY KEY, userid INTEGER NOT NULL, jumpkey TEXT NOT NULL, created REAL NOT NULL);
CREATE TABLE IF NOT EXISTS drive_sessions (
  sid TEXT PRIMARY KEY, userid INTEGER NOT NULL, member_sid TEXT NOT NULL, created REAL NOT NULL);
CREATE TABLE IF NOT EXISTS verify_keys (
  key TEXT PRIMARY KEY, code TEXT NOT NULL, expires REAL NOT NULL);
CREATE TABLE IF NOT EXISTS nodes (
  userid INTEGER NOT NULL,
  parent TEXT NOT NULL,
  name TEXT NOT NULL,
  type INTEGER NOT NULL,
  size INTEGER NOT NULL DEFAULT 0,
  revision INTEGER NOT NULL DEFAULT 1,
  nodeid TEXT NOT NULL UNIQUE,
  cid TEXT NOT NULL DEFAULT '',
  gcid TEXT NOT NULL DEFAULT '',
  status INTEGER NOT NULL DEFAULT 0,
  created REAL NOT NULL,
  PRIMARY KEY (userid, parent, name)
);
"""


class Store:
    def __init__(self, data_dir: str):
        self.data_dir = os.path.abspath(data_dir)
        os.makedirs(self.data_dir, mode=0o700, exist_ok=True)
        os.chmod(self.data_dir, 0o700)
        self.path = os.path.join(self.data_dir, DB_NAME)
        fresh = not os.path.exists(self.path)
        # The file holds password verifiers: create it private before SQLite opens it.
        if fresh:
            os.close(os.open(self.path, os.O_CREAT | os.O_WRONLY, 0o600))
        self.lock = threading.RLock()
        self.db = sqlite3.connect(self.path, check_same_thread=False, isolation_level=None)
        self.db.row_factory = sqlite3.Row
        self.db.execute("PRAGMA journal_mode=WAL")
        # WAL stays consistent without a flush to disk at every commit; only a power cut could lose
        # the last changes, which a stand-in can afford, and a commit of many actions stays quick.
        self.db.execute("PRAGMA synchronous=NORMAL")
        self.db.execute("PRAGMA busy_timeout=5000")
        self.db.executescript(SCHEMA)

    def close(self):
        with self.lock:
            self.db.close()

    def _tx(self):
        return _Tx(self)

    # accounts

    def add_account(self, name, password, nick="", sex="0", usernewno="", refuse_code=0,
                    total_space=DEFAULT_TOTAL_SPACE):
        check_account_name(name)
        for field, value in (("password", password), ("nick", nick), ("usernewno", usernewno)):
            if not isinstance(value, str):
                raise AccountError("%s is text, not %s" % (field, type(value).__name__))
        if not password:
            raise AccountError("empty password")
        if sex not in ("0", "1"):
            raise AccountError("sex is 0 or 1")
        if not isinstance(refuse_code, int) or isinstance(refuse_code, bool):
            raise AccountError("refusal code is a whole number")
        if refuse_code and not (refuse_code == 6 or 9 <= refuse_code <= 15):
            raise AccountError("refusal code is 6 or 9 to 15")
        with self._tx() as db:
            if db.execute("SELECT 1 FROM accounts WHERE name=?", (name,)).fetchone():
                raise AccountError("account %r exists" % name)
            row = db.execute("SELECT MAX(userid) FROM accounts").fetchone()
            userid = max(FIRST_USER_ID, (row[0] or 0) + 1)
            db.execute(
                "INSERT INTO accounts (userid,name,verifier,nick,sex,usernewno,refuse_code,vantorid,"
                "total_space) VALUES (?,?,?,?,?,?,?,?,?)",
                (userid, name, password_verifier(password), nick or name, sex, usernewno,
                 int(refuse_code), new_token(24), int(total_space)))
        return userid

    def ensure_default_account(self):
        with self.lock:
            if self.db.execute("SELECT COUNT(*) FROM accounts").fetchone()[0] == 0:
                self.add_account(*DEFAULT_ACCOUNT)
                return True
        return False

    def account_by_name(self, name):
        with self.lock:
            return self.db.execute("SELECT * FROM accounts WHERE name=?", (name,)).fetchone()

    def account_by_id(self, userid):
        userid = sqlite_int(userid)
        if userid is None:
            return None
        with self.lock:
            return self.db.execute("SELECT * FROM accounts WHERE userid=?", (userid,)).fetchone()

    def accounts(self):
        with self.lock:
            return self.db.execute("SELECT * FROM accounts ORDER BY userid").fetchall()

    def set_failures(self, userid, n):
        with self.lock:
            self.db.execute("UPDATE accounts SET failures=? WHERE userid=?", (n, userid))

    def used_space(self, userid):
        with self.lock:
            row = self.db.execute(
                "SELECT COALESCE(SUM(size),0) FROM nodes WHERE userid=? AND type=1", (userid,)).fetchone()
            return int(row[0])

    # verification keys: single use, short-lived

    def issue_verify_key(self, code):
        key = new_token(24)
        now = time.time()
        with self._tx() as db:
            db.execute("DELETE FROM verify_keys WHERE expires<?", (now,))
            db.execute("INSERT INTO verify_keys VALUES (?,?,?)", (key, code, now + VERIFY_KEY_LIFETIME))
        return key

    def take_verify_key(self, key):
        """The code of an unexpired key, which is used up by this call; None when unknown."""
        if not key:
            return None
        with self._tx() as db:
            row = db.execute("SELECT code, expires FROM verify_keys WHERE key=?", (key,)).fetchone()
            db.execute("DELETE FROM verify_keys WHERE key=?", (key,))
        if row is None or row["expires"] < time.time():
            return None
        return row["code"]

    # sessions

    def new_member_session(self, userid):
        sid, jumpkey = new_token(), new_token()
        with self.lock:
            self.db.execute("INSERT INTO member_sessions VALUES (?,?,?,?)", (sid, userid, jumpkey, time.time()))
        return sid, jumpkey

    def member_session(self, sid):
        if not sid:
            return None
        with self.lock:
            return self.db.execute("SELECT * FROM member_sessions WHERE sid=?", (sid,)).fetchone()

    def end_member_session(self, sid):
        with self.lock:
            return self.db.execute("DELETE FROM member_sessions WHERE sid=?", (sid,)).rowcount

    def new_drive_session(self, userid, member_sid):
        sid = new_token()
        with self.lock:
            self.db.execute("INSERT INTO drive_sessions VALUES (?,?,?,?)", (sid, userid, member_sid, time.time()))
        return sid

    def drive_session(self, sid):
        if not sid:
            return None
        with self.lock:
            return self.db.execute("SELECT * FROM drive_sessions WHERE sid=?", (sid,)).fetchone()

    def end_drive_session(self, sid):
        with self.lock:
            return self.db.execute("DELETE FROM drive_sessions WHERE sid=?", (sid,)).rowcount

    def expire_sessions(self, userid=None):
        """Ends member and drive sessions (all, or one user's); answers how many ended."""
        if userid is not None:
            userid = sqlite_int(userid)
            if userid is None:
                return 0  # no account has such an id
        with self._tx() as db:
            if userid is None:
                n = db.execute("DELETE FROM member_sessions").rowcount
                n += db.execute("DELETE FROM drive_sessions").rowcount
            else:
                n = db.execute("DELETE FROM member_sessions WHERE userid=?", (userid,)).rowcount
                n += db.execute("DELETE FROM drive_sessions WHERE userid=?", (userid,)).rowcount
        return n


class _Tx:
    """One transaction under the store's lock, so a multi-statement change is all or nothing."""

    def __init__(self, store):
        self.store = store

    def __enter__(self):
        self.store.lock.acquire()
        self.store.db.execute("BEGIN IMMEDIATE")
        return self.store.db

    def __exit__(self, exc_type, exc, tb):
        try:
            self.store.db.execute("COMMIT" if exc_type is None else "ROLLBACK")
        finally:
            self.store.lock.release()
        return False
