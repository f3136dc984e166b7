#!/usr/bin/python3
"""Stand-in for the cloud drive service.

  standin.py --data DIR [--host 127.0.0.1] [--port 0] [--log-file FILE] [--port-file FILE]
             [--watch-stdin] [--socket-timeout SECONDS] [--log-budget CHARS] [-v]
  standin.py add-account --data DIR NAME [--password PW | --password-stdin] [--nick N] [--sex 0|1]
                         [--usernewno NO] [--refuse-code CODE]
  standin.py accounts --data DIR
  standin.py ls --data DIR NAME [PATH]
  standin.py put --data DIR NAME LOCAL_FILE DRIVE_PATH
  standin.py mkdir --data DIR NAME DRIVE_PATH

The first line printed when serving is "listening http://HOST:PORT".
"""

import argparse
import getpass
import os
import signal
import sys
import threading

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import drive  # noqa: E402
import service  # noqa: E402
import store  # noqa: E402


def serve(argv):
    ap = argparse.ArgumentParser(prog="standin.py", description="Serve the stand-in cloud service.")
    ap.add_argument("--data", required=True, help="data folder (created when missing)")
    ap.add_argument("--host", default="127.0.0.1", help="address to bind (default 127.0.0.1)")
    ap.add_argument("--port", type=int, default=0, help="port to bind; 0 picks a free one")
    ap.add_argument("--log-file", help="also append every logged request as a JSON line here")
    ap.add_argument("--port-file", help="write the bound port to this file once listening")
    ap.add_argument("--watch-stdin", action="store_true",
                    help="stop when standard input reaches its end (so a test that dies leaves no server)")
    ap.add_argument("--socket-timeout", type=float, default=service.DEFAULT_SOCKET_TIMEOUT,
                    help="end a connection that waits this many seconds on one read or write (default %(default)s)")
    ap.add_argument("--log-budget", type=int, default=service.DEFAULT_LOG_BUDGET,
                    help="characters of request log kept in memory; the oldest entries go first (default %(default)s)")
    ap.add_argument("-v", "--verbose", action="store_true", help="one line per request on stderr")
    a = ap.parse_args(argv)
    if a.socket_timeout <= 0 or a.log_budget <= 0:
        ap.error("--socket-timeout and --log-budget must be positive")
    st = store.Store(a.data)
    created = st.ensure_default_account()
    srv = service.StandinServer((a.host, a.port), st, a.log_file, a.verbose, a.socket_timeout, a.log_budget)
    host, port = srv.server_address[:2]
    base = "http://%s:%d" % (host, port)
    if a.port_file:  # before the first line, so a reader of either finds both
        tmp = a.port_file + ".tmp"
        with open(tmp, "w") as f:
            f.write("%d\n" % port)
        os.replace(tmp, a.port_file)
    # Tests read the port from this first line, so it comes first and is flushed at once.
    print("listening %s" % base, flush=True)
    print("login root: %s" % base)
    print("picture root: %s/" % base)
    print("user-information root: %s" % base)
    print("portal root: %s" % base)
    print("site root: %s/" % base)
    if created:
        print("created the account %s with the password %s" % store.DEFAULT_ACCOUNT)
    sys.stdout.flush()
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    if a.watch_stdin:
        def watch():
            while sys.stdin.buffer.read1(4096):
                pass
            os.kill(os.getpid(), signal.SIGTERM)
        threading.Thread(target=watch, daemon=True).start()
    try:
        srv.serve_forever(poll_interval=0.2)
    except KeyboardInterrupt:
        pass
    finally:
        srv.server_close()
        st.close()
    return 0


def add_account(argv):
    ap = argparse.ArgumentParser(prog="standin.py add-account", description="Add an account.")
    ap.add_argument("--data", required=True)
    ap.add_argument("name")
    g = ap.add_mutually_exclusive_group()
    g.add_argument("--password")
    g.add_argument("--password-stdin", action="store_true", help="read the password from one line of stdin")
    ap.add_argument("--nick", default="", help="nick name (default: the name)")
    ap.add_argument("--sex", default="0", choices=["0", "1"])
    ap.add_argument("--usernewno", default="", help="send this number in place of the user name")
    ap.add_argument("--refuse-code", type=int, default=0,
                    help="refuse a correct login with this code (6, or 9-15 for a locked account)")
    a = ap.parse_args(argv)
    if a.password_stdin:
        pw = sys.stdin.readline().rstrip("\r\n")
    elif a.password is not None:
        pw = a.password
    else:
        pw = getpass.getpass("password for %s: " % a.name)
    st = store.Store(a.data)
    try:
        userid = st.add_account(a.name, pw, nick=a.nick, sex=a.sex, usernewno=a.usernewno,
                                refuse_code=a.refuse_code)
    except store.AccountError as e:
        print("standin.py add-account: %s" % e, file=sys.stderr)
        return 1
    finally:
        st.close()
    print("added %s with user id %d" % (a.name, userid))
    return 0


def list_accounts(argv):
    ap = argparse.ArgumentParser(prog="standin.py accounts", description="List the accounts.")
    ap.add_argument("--data", required=True)
    a = ap.parse_args(argv)
    st = store.Store(a.data)
    for acc in st.accounts():
        print("%d\t%s\tnick=%s\tdrive=%s%s" % (acc["userid"], acc["name"], acc["nick"], acc["vantorid"],
                                               "\trefuses=%d" % acc["refuse_code"] if acc["refuse_code"] else ""))
    st.close()
    return 0


def _drive_args(prog, description, extra):
    ap = argparse.ArgumentParser(prog="standin.py " + prog, description=description)
    ap.add_argument("--data", required=True)
    ap.add_argument("name", help="account name")
    for args, kw in extra:
        ap.add_argument(*args, **kw)
    return ap


def _open_drive(a):
    st = store.Store(a.data)
    acc = st.account_by_name(a.name)
    if acc is None:
        st.close()
        print("standin.py: no account %s" % a.name, file=sys.stderr)
        return None, None, None
    return st, drive.Drive(st), acc["userid"]


def list_drive(argv):
    a = _drive_args("ls", "List a user's drive.", [(("path",), {"nargs": "?", "default": "/"})]).parse_args(argv)
    st, d, uid = _open_drive(a)
    if st is None:
        return 1
    try:
        for path, n in d.walk(uid, a.path):
            if n["type"] == 2:
                print("%s/" % path)
            else:
                hidden = "\tstatus=%d" % n["status"] if n["status"] else ""
                print("%s\t%d bytes\tcid=%s%s" % (path, n["size"], n["cid"], hidden))
    except drive.DriveError as e:
        print("standin.py ls: %s" % e, file=sys.stderr)
        return 1
    finally:
        st.close()
    return 0


def put_file(argv):
    a = _drive_args("put", "Copy a local file into a user's drive.",
                    [(("local",), {}), (("path",), {"help": "drive path of the file"})]).parse_args(argv)
    st, d, uid = _open_drive(a)
    if st is None:
        return 1
    try:
        with open(a.local, "rb") as f:
            nodeid = d.put_bytes(uid, a.path, f.read())
        print("put %s as node %s" % (a.path, nodeid))
    except (OSError, drive.DriveError) as e:
        print("standin.py put: %s" % e, file=sys.stderr)
        return 1
    finally:
        st.close()
    return 0


def make_dir(argv):
    a = _drive_args("mkdir", "Make a folder (and its parents) in a user's drive.",
                    [(("path",), {})]).parse_args(argv)
    st, d, uid = _open_drive(a)
    if st is None:
        return 1
    try:
        d.mkdir(uid, a.path, parents=True)
    except drive.DriveError as e:
        print("standin.py mkdir: %s" % e, file=sys.stderr)
        return 1
    finally:
        st.close()
    return 0


COMMANDS = {"add-account": add_account, "accounts": list_accounts, "ls": list_drive, "put": put_file,
            "mkdir": make_dir}


def main(argv):
    if argv and argv[0] in COMMANDS:
        return COMMANDS[argv[0]](argv[1:])
    if argv and argv[0] == "serve":
        argv = argv[1:]
    return serve(argv)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
