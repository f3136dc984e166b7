import base64
import hashlib
import http.client
import io
import os
import shutil
import subprocess
import tempfile
import unittest

from tests.support import (PYTHON, STANDIN, DriveSession, DriveTestCase, Standin, UploadSteps, document, esc,
                           parse)


def cid_of(data):
    # Written from the content-id rule, apart from the stand-in's code.
    n = len(data)
    if n < 61440:
        return hashlib.sha1(data).hexdigest().upper()
    parts = data[:20480] + data[n // 3:n // 3 + 20480] + data[n - 20480:]
    return hashlib.sha1(parts).hexdigest().upper()


def mkdir(path):
    return '<action type="mkdir" path="%s" node_type="2"/>' % esc(path)


def rm(path, folder=False):
    if folder:
        return '<action type="rm" path="%s" recursive="true" node_type="2"/>' % esc(path)
    return '<action type="rm" path="%s" node_type="1"/>' % esc(path)


def mv(kind, src, dst, overwrite):
    return '<action type="%s" path="%s"  path_dest="%s" overwrite="%s"/>' % (
        kind, esc(src), esc(dst), "true" if overwrite else "false")


class DriveCommandTest(DriveTestCase):
    def put(self, path, data, status=0):
        st, node = self.s.control("POST", "drive/put", {"name": "tarnwick", "path": path, "status": status,
                                                       "data_base64": base64.b64encode(data).decode()})
        self.assertEqual(st, 200, node)
        return node

    def test_paging_is_stable_and_complete(self):
        for i in range(12):
            self.put("/paging/f%02d.txt" % i, b"x")
        for i in range(5):
            self.s.control("POST", "drive/mkdir", {"name": "tarnwick", "path": "/paging/d%d" % i})
        everything = self.d.names("/paging")
        self.assertEqual(everything, ["d%d" % i for i in range(5)] + ["f%02d.txt" % i for i in range(12)])
        first, second = self.d.list("/paging/", 0, 16), self.d.list("/paging/", 16, 16)
        for cmd, n in ((first, 16), (second, 1)):
            r = cmd.find("Response")
            self.assertEqual((r.get("num_nodes"), r.get("total_nodes")), (str(n), "17"))
        pages = [n.get("name") for c in (first, second) for n in c.find("Response").findall("node")]
        self.assertEqual(pages, everything)
        empty = self.d.list("/paging", 40, 16).find("Response")
        self.assertEqual((empty.get("num_nodes"), empty.get("total_nodes"), empty.findall("node")), ("0", "17", []))

    def test_list_counts_can_be_claimed_apart_from_what_is_sent(self):
        for i in range(3):
            self.put("/claims/f%d.txt" % i, b"x")
        st, _ = self.s.control("POST", "knobs", {"list_num_nodes": 16, "list_total_nodes": 200})
        self.assertEqual(st, 200)
        r = self.d.list("/claims/", 16, 16).find("Response")
        self.assertEqual((r.get("num_nodes"), r.get("total_nodes"), r.findall("node")), ("16", "200", []))
        self.s.control("POST", "knobs", {"list_num_nodes": None, "list_total_nodes": None})
        r = self.d.list("/claims/", 0, 16).find("Response")
        self.assertEqual((r.get("num_nodes"), r.get("total_nodes"), len(r.findall("node"))), ("3", "3", 3))

    def test_node_attributes(self):
        big = os.urandom(100_000)
        self.put("/attrs/photo.JPG", big)
        self.put("/attrs/note.txt", b"hello")
        self.put("/attrs/sub/inner.txt", b"abc")
        self.s.control("POST", "drive/mkdir", {"name": "tarnwick", "path": "/attrs/sub/deeper"})
        nodes = {n.get("name"): n for n in self.d.list("/attrs").find("Response").findall("node")}
        photo, note, sub = nodes["photo.JPG"], nodes["note.txt"], nodes["sub"]
        self.assertEqual((photo.get("type"), photo.get("size"), photo.get("cid")), ("1", "100000", cid_of(big)))
        self.assertEqual(note.get("cid"), cid_of(b"hello"))
        self.assertTrue(photo.get("thumbnail_url").startswith("http://127.0.0.1:%d/" % self.s.port))
        self.assertEqual(note.get("thumbnail_url"), "")
        for f in (photo, note):
            self.assertTrue(f.get("url").startswith("http://127.0.0.1:%d/" % self.s.port))
            self.assertEqual((f.get("status"), f.get("has_props"), f.get("revision")), ("0", "false", "1"))
            self.assertRegex(f.get("gcid"), "^[0-9A-F]{40}$")
        self.assertEqual((sub.get("type"), sub.get("num_files"), sub.get("num_dirs")), ("2", "1", "1"))
        for n in nodes.values():
            self.assertNotIn("/", n.get("name"))
            self.assertNotIn("text", n.attrib)

    def test_hidden_file_is_listed_with_its_status(self):
        self.put("/hidden/a.txt", b"1", status=3)
        self.put("/hidden/b.txt", b"2")
        r = self.d.list("/hidden").find("Response")
        self.assertEqual([(n.get("name"), n.get("status")) for n in r.findall("node")], [("a.txt", "3"), ("b.txt", "0")])
        self.assertEqual(r.get("total_nodes"), "2")

    def test_single_node_is_one_element(self):
        self.put("/one/only.txt", b"1")
        self.assertEqual(len(self.d.list("/one").find("Response").findall("node")), 1)

    def test_listing_what_is_not_a_folder(self):
        self.put("/notfolder/file.txt", b"1")
        for path in ("/nosuch", "/notfolder/file.txt", "relative", "/a/../b"):
            with self.subTest(path=path):
                self.assertEqual(self.d.list(path).get("status"), "404")

    def test_stat(self):
        node = self.put("/stat/a&b.txt", b"12345")
        cmd = self.d.stat("/stat/a&b.txt")
        self.d.assert_ok(cmd, "stat_resp")
        n = cmd.find("Response/node")
        self.assertEqual((n.get("path"), n.get("name"), n.get("nodeid"), n.get("size")),
                         ("/stat/", "a&b.txt", node["nodeid"], "5"))
        folder = self.d.stat("/stat/").find("Response/node")
        self.assertEqual((folder.get("path"), folder.get("name"), folder.get("type")), ("/", "stat", "2"))
        self.assertEqual(self.d.stat("/stat/none").get("status"), "404")

    def test_mkdir_and_rm(self):
        cases = [
            ("make a folder", mkdir("/mk/a"), "0"),
            ("make it again", mkdir("/mk/a"), "2"),
            ("parent missing", mkdir("/mk/none/b"), "1"),
            ("remove a folder as a file", rm("/mk/a"), "3"),
            ("remove the folder", rm("/mk/a", folder=True), "0"),
            ("remove it again", rm("/mk/a", folder=True), "1"),
            ("bad path", mkdir("/mk/../x"), "4"),
            ("unknown action", '<action type="chmod" path="/mk"/>', "6"),
            ("the root", rm("/", folder=True), "7"),
        ]
        self.s.control("POST", "drive/mkdir", {"name": "tarnwick", "path": "/mk"})
        for why, action, status in cases:
            with self.subTest(why):
                self.assertEqual(self.d.statuses(action), [status])
        answer = self.d.commit(mkdir("/mk/x&y"))[0]
        self.assertEqual((answer.get("path"), answer.get("status")), ("/mk/x&y", "0"))
        self.assertEqual(self.d.names("/mk"), ["x&y"])

    def test_batch_rm_answers_each_action_in_order(self):
        self.put("/batch/a.txt", b"1")
        self.put("/batch/b.txt", b"2")
        self.put("/batch/sub/c.txt", b"3")
        actions = [rm("/batch/a.txt"), rm("/batch/missing.txt"), rm("/batch/sub", folder=True), rm("/batch/b.txt")]
        answers = self.d.commit(*actions)
        self.assertEqual([(a.get("path"), a.get("status")) for a in answers],
                         [("/batch/a.txt", "0"), ("/batch/missing.txt", "1"), ("/batch/sub", "0"), ("/batch/b.txt", "0")])
        self.assertEqual(self.d.names("/batch"), [])
        self.assertEqual(self.s.control("GET", "drive?name=tarnwick&path=/batch")[1]["nodes"], [])

    def test_move_and_copy(self):
        self.put("/mv/src/a.txt", b"A")
        self.put("/mv/src/deep/b.txt", b"B")
        self.put("/mv/other.txt", b"O")
        cases = [
            ("copy a folder", mv("cp", "/mv/src", "/mv/copy", False), "0"),
            ("copy onto an existing one", mv("cp", "/mv/src", "/mv/copy", False), "2"),
            ("move into itself", mv("mv", "/mv/src", "/mv/src/deep/x", True), "5"),
            ("move over the folder that holds it", mv("mv", "/mv/src/deep", "/mv/src", True), "5"),
            ("move a missing node", mv("mv", "/mv/none", "/mv/x", True), "1"),
            ("move to a missing folder", mv("mv", "/mv/other.txt", "/mv/none/x", True), "1"),
            ("move without overwrite", mv("mv", "/mv/other.txt", "/mv/copy/a.txt", False), "2"),
            ("move with overwrite", mv("mv", "/mv/other.txt", "/mv/copy/a.txt", True), "0"),
            ("rename a folder", mv("mv", "/mv/src", "/mv/moved", False), "0"),
        ]
        for why, action, status in cases:
            with self.subTest(why):
                self.assertEqual(self.d.statuses(action), [status])
        tree = [n["path"] for n in self.s.control("GET", "drive?name=tarnwick&path=/mv")[1]["nodes"]]
        self.assertEqual(tree, ["/mv/copy", "/mv/copy/deep", "/mv/copy/deep/b.txt", "/mv/copy/a.txt",
                                "/mv/moved", "/mv/moved/deep", "/mv/moved/deep/b.txt", "/mv/moved/a.txt"])
        url = {n.get("name"): n.get("url") for n in self.d.list("/mv/copy").find("Response").findall("node")}["a.txt"]
        resp, data = self.s.request("GET", url[len("http://127.0.0.1:%d" % self.s.port):] + "?type=ipad",
                                    cookies={"sessionid": self.d.ms})
        self.assertEqual(data, b"O")  # the overwriting file's bytes, not the copy's

    def test_a_folder_holds_only_what_is_under_it_not_its_look_alike_siblings(self):
        # Names that sort right before and after "a/": "a-", "a.", "a0".
        for name in ("a/in.txt", "a/sub/deep.txt", "a-b/x.txt", "a.b/x.txt", "a0/x.txt", "a0.txt"):
            self.put("/alike/" + name, b"12345")
        sub = {n.get("name"): n for n in self.d.list("/alike").find("Response").findall("node")}["a"]
        self.assertEqual((sub.get("size"), sub.get("num_files"), sub.get("num_dirs")), ("10", "1", "1"))
        self.assertEqual(self.d.statuses(mv("mv", "/alike/a", "/alike/z", False)), ["0"])
        self.assertEqual(self.d.statuses(mv("cp", "/alike/z", "/alike/y", False), rm("/alike/z", folder=True)),
                         ["0", "0"])
        tree = [n["path"] for n in self.s.control("GET", "drive?name=tarnwick&path=/alike")[1]["nodes"]]
        self.assertEqual(tree, ["/alike/a-b", "/alike/a-b/x.txt", "/alike/a.b", "/alike/a.b/x.txt", "/alike/a0",
                                "/alike/a0/x.txt", "/alike/y", "/alike/y/sub", "/alike/y/sub/deep.txt",
                                "/alike/y/in.txt", "/alike/a0.txt"])

    def test_refused_puts_leave_no_partial_blobs(self):
        self.s.control("POST", "drive/mkdir", {"name": "tarnwick", "path": "/partial/dir"})
        for path in ("relative.txt", "/partial/../x", "/partial/dir", "/"):
            with self.subTest(path=path):
                status, _ = self.s.control("POST", "drive/put", {"name": "tarnwick", "path": path, "text": "x"})
                self.assertEqual(status, 400)
        self.assertEqual([f for f in os.listdir(os.path.join(self.data, "blobs")) if f.startswith(".part")], [])

    def test_paths_beyond_the_drive_bounds_are_refused(self):
        import drive
        cases = {"too many components": "/x" * (drive.MAX_PATH_DEPTH + 1),
                 "too long": ("/" + "n" * 200) * (drive.MAX_PATH_CHARS // 200 + 1)}
        for why, path in cases.items():
            with self.subTest(why):
                self.assertEqual(self.d.statuses(mkdir(path)), ["4"])
                self.assertEqual(self.d.list(path).get("status"), "404")
                self.assertEqual(self.d.stat(path).get("status"), "404")
                for name in ("drive/mkdir", "drive/put"):
                    status, answer = self.s.control("POST", name, {"name": "tarnwick", "path": path, "text": ""})
                    self.assertEqual(status, 400, answer)
        # Nor may a move or a copy carry a folder's contents past them.
        half = drive.MAX_PATH_DEPTH // 2 + 10
        for top in ("/left", "/right"):
            self.s.control("POST", "drive/mkdir", {"name": "tarnwick", "path": top + "/a" * (half - 1)})
        deepest = "/right" + "/a" * (half - 1)
        for kind in ("mv", "cp"):
            with self.subTest(kind):
                self.assertEqual(self.d.statuses(mv(kind, "/left", deepest + "/left", False)), ["4"])
        self.assertEqual(self.d.statuses(mv("mv", "/left", "/right/left", False)), ["0"])

    def test_drive_commands_need_the_users_drive_session(self):
        other = DriveSession(self.s, dict(self.m, drive_sessionid="made-up"))
        self.assertEqual(other.list("/").get("status"), "403")
        self.assertEqual(other.stat("/").get("status"), "403")


class TransferTest(UploadSteps, DriveTestCase):
    def test_upload_list_download_thumbnail(self):
        from PIL import Image
        img = io.BytesIO()
        Image.new("RGB", (400, 200), "red").save(img, format="PNG")
        data = img.getvalue()
        path = "/Photos/red & wide.png"
        action = self.add_file(path, len(data))
        self.assertEqual((action.get("type"), action.get("status"), action.get("need_upload")), ("add_file", "0", "true"))
        self.assertEqual(self.query(action, path), "1")  # the body has not come yet
        resp, _ = self.upload(action, data)
        self.assertEqual(resp.status, 200)
        self.assertEqual(self.query(action, path), "4")
        node = self.d.list("/Photos").find("Response/node")
        self.assertEqual((node.get("name"), node.get("size"), node.get("cid")), ("red & wide.png", str(len(data)), cid_of(data)))
        resp, got = self.s.request("GET", self.local(node.get("url")) + "?type=ipad", cookies={"sessionid": self.d.ms})
        self.assertEqual((resp.status, int(resp.getheader("Content-Length")), got), (200, len(data), data))
        resp, thumb = self.s.request("GET", self.local(node.get("thumbnail_url")) + "?s=96X&type=ipad",
                                     cookies={"sessionid": self.d.ms})
        self.assertEqual(resp.status, 200)
        self.assertEqual(Image.open(io.BytesIO(thumb)).size, (96, 48))
        resp, thumb = self.s.request("GET", self.local(node.get("thumbnail_url")) + "?s=sqX72&type=ipad",
                                     cookies={"sessionid": self.d.ms})
        self.assertEqual(Image.open(io.BytesIO(thumb)).size, (72, 72))
        # Shared addresses go to other devices, which carry no session; downloads need the owner's.
        self.assertEqual(self.s.request("GET", self.local(node.get("share_url")) + "?type=ipad")[1], data)
        self.assertEqual(self.s.request("GET", self.local(node.get("url")) + "?type=ipad")[0].status, 403)
        self.assertEqual(self.s.last("upload")["problems"], [])

    def test_thumbnails_of_very_large_pictures(self):
        from PIL import Image

        def stored(path, img, fmt):
            out = io.BytesIO()
            img.save(out, format=fmt)
            self.s.control("POST", "drive/put", {"name": "tarnwick", "path": path,
                                                 "data_base64": base64.b64encode(out.getvalue()).decode()})
            node = {n.get("name"): n for n in self.d.list("/huge").find("Response").findall("node")}[path[6:]]
            return self.s.request("GET", self.local(node.get("thumbnail_url")) + "?s=96X&type=ipad",
                                  cookies={"sessionid": self.d.ms})
        # A photo of 56 million pixels is read at a fraction of its size, and still gets one.
        resp, thumb = stored("/huge/photo.jpg", Image.new("L", (8000, 7000), 128), "JPEG")
        self.assertEqual((resp.status, Image.open(io.BytesIO(thumb)).size), (200, (96, 84)))
        # A picture that would take gigabytes to decode gets none.
        resp, _ = stored("/huge/plan.png", Image.new("1", (12000, 12000)), "PNG")
        self.assertEqual(resp.status, 404)

    def test_upload_body_is_checked_against_its_commit(self):
        cases = {
            "another session": {"sessionid": "nope"},
            "size cookie": {"filesize": "5"},
            "chunk size cookie": {"chunksize": "3"},
            "chunk sequence": {"chunkseq": "1"},
            "compressed": {"iscompress": "1"},
            "enciphered": {"encrypttype": "1"},
            "node id": {"nodeid": "other"},
        }
        for why, change in cases.items():
            with self.subTest(why):
                path = "/checked/%s.bin" % why.replace(" ", "_")
                action = self.add_file(path, 4)
                resp, _ = self.upload(action, b"1234", **change)
                self.assertEqual(resp.status, 400)
                self.assertEqual(self.query(action, path), "5")
                self.assertEqual(self.d.list("/checked").get("status"), "404")
        action = self.add_file("/checked/short.bin", 10)
        self.assertEqual(self.upload(action, b"1234", filesize="10", chunksize="10")[0].status, 400)
        self.assertIn("body length", self.s.last("upload")["refused"])
        self.assertEqual(self.upload(action, b"1234")[0].status, 400)  # refused once, it stays refused

    def test_empty_file_and_overwrite(self):
        action = self.add_file("/over/a.txt", 0)
        self.assertEqual(self.upload(action, b"")[0].status, 200)
        action = self.add_file("/over/a.txt", 3)
        self.assertEqual(self.upload(action, b"new")[0].status, 200)
        node = self.d.list("/over").find("Response/node")
        self.assertEqual((node.get("size"), node.get("revision")), ("3", "2"))
        self.assertEqual(self.add_file("/over/a.txt", 1, overwrite="false").get("status"), "2")
        self.assertEqual(self.add_file("/over", 1).get("status"), "3")

    def test_body_after_the_file_moved_away(self):
        self.s.control("POST", "drive/put", {"name": "tarnwick", "path": "/moved/x.txt", "text": "old"})
        action = self.add_file("/moved/x.txt", 3)
        self.assertEqual(self.d.statuses(mv("mv", "/moved/x.txt", "/moved/y.txt", False)), ["0"])
        self.assertEqual(self.upload(action, b"new")[0].status, 200)
        nodes = {n.get("name"): n for n in self.d.list("/moved").find("Response").findall("node")}
        self.assertEqual(sorted(nodes), ["x.txt", "y.txt"])
        self.assertEqual(nodes["y.txt"].get("size"), "3")
        self.assertNotEqual(self.d.stat("/moved/x.txt").find("Response/node").get("nodeid"),
                            self.d.stat("/moved/y.txt").find("Response/node").get("nodeid"))

    def test_upload_knobs(self):
        self.s.knobs({"query_script": [6, 1]})
        action = self.add_file("/knobs/a.bin", 2)
        self.upload(action, b"ab")
        self.assertEqual([self.query(action, "/knobs/a.bin") for _ in range(3)], ["6", "1", "4"])
        self.s.knobs({"need_upload": False})
        action = self.add_file("/knobs/b.bin", 2)
        self.assertEqual(action.get("need_upload"), "false")
        self.assertEqual(self.query(action, "/knobs/b.bin"), "4")
        self.s.knobs({"add_file_status": 509})
        self.assertEqual(self.add_file("/knobs/c.bin", 2).get("status"), "509")
        self.s.knobs({"add_file_status": 0, "need_upload": True})
        self.assertEqual(self.add_file("/knobs/huge.bin", 1 << 50).get("status"), "507")
        self.assertEqual(self.query(self.add_file("/knobs/d.bin", 1), "/knobs/d.bin"), "1")
        self.s.knobs({"rules": {"upload": {"http_status": 500, "times": 1}}})
        action = self.add_file("/knobs/e.bin", 1)
        self.assertEqual(self.upload(action, b"e")[0].status, 500)

    def test_three_thousand_million_bytes_is_not_cut(self):
        size = 3_000_000_000
        self.s.control("POST", "drive/put", {"name": "tarnwick", "path": "/big/seed.bin", "text": "x"})
        action = self.add_file("/big/huge.bin", size)
        self.assertEqual(action.get("status"), "0")  # fits the 10 GiB default
        self.assertIn('size="3000000000"', self.s.last("portal")["xml"])

    def test_a_size_that_is_not_a_plain_decimal_is_refused(self):
        for size in ("+5", " 5", "5_0", "-1", "5.0", "", "18446744073709551616", "99999999999999999999"):
            with self.subTest(size=size):
                self.assertEqual(self.add_file("/sizes/a.bin", size).get("status"), "4")
        self.assertEqual(self.add_file("/sizes/a.bin", "18446744073709551615").get("status"), "507")

    def test_a_path_of_a_thousand_components(self):
        folders = "/deep" + "/d" * 998
        path = folders + "/f.bin"
        action = self.add_file(path, 3)
        self.assertEqual(action.get("status"), "0")
        self.assertEqual(self.upload(action, b"abc")[0].status, 200)
        self.assertEqual(self.query(action, path), "4")
        nodes = self.s.control("GET", "drive?name=tarnwick&path=/deep")[1]["nodes"]
        self.assertEqual((len(nodes), nodes[-1]["path"]), (999, path))
        self.assertEqual(self.d.names(folders), ["f.bin"])
        self.assertEqual(self.d.stat(path).find("Response/node").get("name"), "f.bin")
        ls = subprocess.run([PYTHON, STANDIN, "ls", "--data", self.data, "tarnwick", "/deep"],
                            capture_output=True, text=True)
        self.assertEqual(ls.returncode, 0, ls.stderr)
        self.assertTrue(ls.stdout.splitlines()[-1].startswith(path + "\t"))
        for name, top in (("drive/mkdir", "/deep2"), ("drive/put", "/deep3")):
            status, answer = self.s.control("POST", name, {"name": "tarnwick", "path": top + "/e" * 999})
            self.assertEqual(status, 200, answer)
        self.assertEqual(self.s.control("POST", "drive/remove", {"name": "tarnwick", "path": "/deep"})[0], 200)

    def test_a_file_whose_bytes_went_missing_is_not_found(self):
        node = self.s.control("POST", "drive/put", {"name": "tarnwick", "path": "/lost/f.bin", "text": "0123456789"})[1]
        os.unlink(os.path.join(self.data, "blobs", node["nodeid"]))
        url = self.local(self.d.list("/lost").find("Response/node").get("url")) + "?type=ipad"
        resp, _ = self.s.request("GET", url, cookies={"sessionid": self.d.ms})
        self.assertEqual(resp.status, 404)

    def test_download_failure_knobs(self):
        self.s.control("POST", "drive/put", {"name": "tarnwick", "path": "/dl/f.bin", "text": "0123456789"})
        url = self.local(self.d.list("/dl").find("Response/node").get("url")) + "?type=ipad"
        self.s.knobs({"rules": {"download": {"close_mid_body": True, "times": 1}}})
        conn = http.client.HTTPConnection("127.0.0.1", self.s.port, timeout=30)
        conn.request("GET", url, headers={"Cookie": "sessionid=" + self.d.ms})
        resp = conn.getresponse()
        with self.assertRaises(http.client.IncompleteRead) as cm:
            resp.read()
        self.assertEqual(cm.exception.partial, b"01234")
        conn.close()
        self.s.knobs({"rules": {"download": {"no_content_length": True, "times": 1}}})
        resp, data = self.s.request("GET", url, cookies={"sessionid": self.d.ms})
        self.assertIsNone(resp.getheader("Content-Length"))
        self.assertEqual(data, b"0123456789")


class DriveRestartTest(unittest.TestCase):
    def test_drive_survives_a_restart(self):
        tmp = tempfile.mkdtemp(prefix="standin-drive-")
        try:
            data = os.path.join(tmp, "data")
            local = os.path.join(tmp, "f.bin")
            with open(local, "wb") as f:
                f.write(b"kept bytes")
            run = lambda *a: subprocess.run([PYTHON, STANDIN, *a], capture_output=True, text=True)  # noqa: E731
            self.assertEqual(run("add-account", "--data", data, "eve", "--password", "pw").returncode, 0)
            self.assertEqual(run("put", "--data", data, "eve", local, "/docs/f.bin").returncode, 0)
            for _ in range(2):
                s = Standin(data)
                try:
                    d = DriveSession(s, s.drive_login("eve", "pw"))
                    node = [n for n in d.list("/docs").find("Response").findall("node") if n.get("name") == "f.bin"][0]
                    resp, got = s.request("GET", node.get("url")[len("http://127.0.0.1:%d" % s.port):],
                                          cookies={"sessionid": d.ms})
                    self.assertEqual(got, b"kept bytes")
                    d.commit(mkdir("/docs/made%d" % s.port))
                finally:
                    s.stop()
            listing = run("ls", "--data", data, "eve").stdout.splitlines()
            self.assertEqual(len([l for l in listing if "/docs/made" in l]), 2)
        finally:
            shutil.rmtree(tmp, ignore_errors=True)
