"""Each user's drive: a tree of folders and files in the store's database, file bytes in blobs/."""

import hashlib
import os
import time

import store as store_mod

# Action statuses of a commit; 0 is success, the rest are this service's own choice.
OK = 0
NOT_FOUND = 1
EXISTS = 2
WRONG_TYPE = 3
BAD_PATH = 4
INTO_ITSELF = 5
UNKNOWN_ACTION = 6
ROOT_FIXED = 7
NO_SPACE = 507

# Bounds of a drive path. Folders on the way are rows of their own, each holding its parent's full
# path, so a path's cost in the database grows with its depth times its length.
MAX_PATH_DEPTH = 1024
MAX_PATH_CHARS = 16384

CID_THRESHOLD = 61440
CID_SAMPLE = 20480
IMAGE_EXTENSIONS = (".jpg", ".jpeg", ".png", ".gif", ".bmp")


class DriveError(Exception):
    def __init__(self, status, why):
        super().__init__(why)
        self.status = status


def split_path(path):
    """(parent folder ending "/", name) of a drive path; None for the root.

    A trailing "/" is allowed (folders are often named so); empty, "." and ".." components and NUL
    are refused, so no path from a client can reach outside its place in the tree.
    """
    parts = components(path)
    if not parts:
        return None
    parent = "/" + "".join(p + "/" for p in parts[:-1])
    return parent, parts[-1]


def components(path):
    """The names along a drive path ([] for the root), checked as split_path says."""
    if not isinstance(path, str) or not path.startswith("/"):
        raise DriveError(BAD_PATH, "path %r does not start with /" % (path,))
    if len(path) > MAX_PATH_CHARS:
        raise DriveError(BAD_PATH, "path of %d characters is longer than %d" % (len(path), MAX_PATH_CHARS))
    if path == "/":
        return []
    body = path[1:-1] if path.endswith("/") else path[1:]
    parts = body.split("/")
    if len(parts) > MAX_PATH_DEPTH:
        raise DriveError(BAD_PATH, "path of %d components is deeper than %d" % (len(parts), MAX_PATH_DEPTH))
    for c in parts:
        if c in ("", ".", "..") or "\0" in c:
            raise DriveError(BAD_PATH, "path %r has an empty, . or .. component" % short(path))
    return parts


def short(path, limit=200):
    """A path for a message: its start and end when it is long."""
    return path if len(path) <= limit else path[:limit // 2] + "..." + path[-limit // 2:]


# Nodes under a folder: a range of the (userid, parent, name) key, so that the lookup is a walk of
# the index, not a scan of the user's every node. Every path that starts with "P/" sorts at or
# after "P/" and before "P0" ("0" follows "/"), and nothing else does.
UNDER = "userid=? AND parent>=? AND parent<?"


def under(userid, prefix):
    """The parameters of UNDER for the folder prefix (which ends in "/")."""
    return (userid, prefix, prefix[:-1] + "0")


def depth(prefix):
    """Components of a folder prefix ("/a/b/" is 2)."""
    return prefix.count("/") - 1


def content_id(f, size):
    """SHA-1 of the whole file when small, else of three samples; 40 upper-case hex digits."""
    h = hashlib.sha1()
    if size < CID_THRESHOLD:
        f.seek(0)
        h.update(f.read())
    else:
        for off in (0, size // 3, size - CID_SAMPLE):
            f.seek(off)
            h.update(f.read(CID_SAMPLE))
    return h.hexdigest().upper()


def full_sha1(f):
    f.seek(0)
    h = hashlib.sha1()
    for block in iter(lambda: f.read(1 << 20), b""):
        h.update(block)
    return h.hexdigest().upper()


class Drive:
    def __init__(self, st: store_mod.Store):
        self.st = st
        self.blobs = os.path.join(st.data_dir, "blobs")
        os.makedirs(self.blobs, mode=0o700, exist_ok=True)

    def blob_path(self, nodeid):
        return os.path.join(self.blobs, nodeid)

    # reading

    def node(self, userid, path):
        """The node's row, "root" for "/", None when absent."""
        sp = split_path(path)
        if sp is None:
            return "root"
        with self.st.lock:
            return self.st.db.execute("SELECT * FROM nodes WHERE userid=? AND parent=? AND name=?",
                                      (userid, sp[0], sp[1])).fetchone()

    def node_by_id(self, nodeid):
        with self.st.lock:
            return self.st.db.execute("SELECT * FROM nodes WHERE nodeid=?", (nodeid,)).fetchone()

    def folder_prefix(self, userid, path):
        """The parent value of a folder's children, or a DriveError when it is not a folder."""
        n = self.node(userid, path)
        if n is None:
            raise DriveError(NOT_FOUND, "no folder %s" % path)
        if n == "root":
            return "/"
        if n["type"] != 2:
            raise DriveError(WRONG_TYPE, "%s is a file" % path)
        return n["parent"] + n["name"] + "/"

    def children(self, userid, path):
        return self._children_of(userid, self.folder_prefix(userid, path))

    def _children_of(self, userid, prefix):
        with self.st.lock:
            # Folders first, then by name: a stable order so pages do not overlap.
            return self.st.db.execute(
                "SELECT * FROM nodes WHERE userid=? AND parent=? ORDER BY type DESC, name",
                (userid, prefix)).fetchall()

    def counts(self, userid, prefix):
        with self.st.lock:
            rows = self.st.db.execute("SELECT type, COUNT(*) FROM nodes WHERE userid=? AND parent=? GROUP BY type",
                                      (userid, prefix)).fetchall()
            size = self.st.db.execute(
                "SELECT COALESCE(SUM(size),0) FROM nodes WHERE type=1 AND " + UNDER, under(userid, prefix)).fetchone()[0]
        c = {r[0]: r[1] for r in rows}
        return c.get(1, 0), c.get(2, 0), int(size)

    def walk(self, userid, path="/"):
        """Every node under a folder, depth first, as (full path, row).

        With a stack of its own, not by recursion: a tree may be deeper than the interpreter's
        recursion limit.
        """
        pending = [iter(self.children(userid, path))]
        while pending:
            n = next(pending[-1], None)
            if n is None:
                pending.pop()
                continue
            full = n["parent"] + n["name"]
            yield full, n
            if n["type"] == 2:
                pending.append(iter(self._children_of(userid, full + "/")))

    # changing

    def _parent_folder(self, db, userid, parent, make=False):
        """Checks that the folder parent exists (making it and the folders above it when make)."""
        names = components(parent)
        # prefixes[i] is the parent of names[i].
        prefixes = ["/"]
        for name in names[:-1]:
            prefixes.append(prefixes[-1] + name + "/")
        missing = len(names)
        while missing > 0:  # from the deepest up, to the first folder that is there
            row = db.execute("SELECT type FROM nodes WHERE userid=? AND parent=? AND name=?",
                             (userid, prefixes[missing - 1], names[missing - 1])).fetchone()
            if row is not None:
                if row["type"] != 2:
                    raise DriveError(WRONG_TYPE, "%s is a file" % short(prefixes[missing - 1] + names[missing - 1]))
                break
            if not make:
                raise DriveError(NOT_FOUND, "no folder %s" % short(parent))
            missing -= 1
        for i in range(missing, len(names)):
            self._insert(db, userid, prefixes[i], names[i], 2)

    def _insert(self, db, userid, parent, name, ntype, size=0, cid="", gcid="", nodeid=None, revision=1,
                status=0):
        nodeid = nodeid or store_mod.new_token(20)
        db.execute("INSERT INTO nodes (userid,parent,name,type,size,revision,nodeid,cid,gcid,status,created) "
                   "VALUES (?,?,?,?,?,?,?,?,?,?,?)",
                   (userid, parent, name, ntype, size, revision, nodeid, cid, gcid, status, time.time()))
        return nodeid

    def mkdir(self, userid, path, parents=False):
        sp = split_path(path)
        if sp is None:
            raise DriveError(EXISTS, "the root exists")
        with self.st._tx() as db:
            self._parent_folder(db, userid, sp[0], make=parents)
            if db.execute("SELECT 1 FROM nodes WHERE userid=? AND parent=? AND name=?",
                          (userid, sp[0], sp[1])).fetchone():
                raise DriveError(EXISTS, "%s exists" % path)
            return self._insert(db, userid, sp[0], sp[1], 2)

    def put_file(self, userid, path, tmp_blob, nodeid=None, status=0):
        """Moves a written temporary file into the drive at path (making folders, replacing a file)."""
        sp = split_path(path)
        if sp is None:
            raise DriveError(WRONG_TYPE, "the root is a folder")
        size = os.path.getsize(tmp_blob)
        with open(tmp_blob, "rb") as f:
            cid, gcid = content_id(f, size), full_sha1(f)
        old_blob = None
        with self.st._tx() as db:
            self._parent_folder(db, userid, sp[0], make=True)
            old = db.execute("SELECT * FROM nodes WHERE userid=? AND parent=? AND name=?",
                             (userid, sp[0], sp[1])).fetchone()
            revision = 1
            if old is not None:
                if old["type"] != 1:
                    raise DriveError(WRONG_TYPE, "%s is a folder" % path)
                revision = old["revision"] + 1
                nodeid = nodeid or old["nodeid"]
                old_blob = self.blob_path(old["nodeid"])
                db.execute("DELETE FROM nodes WHERE userid=? AND parent=? AND name=?", (userid, sp[0], sp[1]))
            if nodeid and db.execute("SELECT 1 FROM nodes WHERE nodeid=?", (nodeid,)).fetchone():
                nodeid = None  # the id went with a node that has moved on since the commit
            nodeid = self._insert(db, userid, sp[0], sp[1], 1, size, cid, gcid, nodeid, revision, status)
            if old_blob and old_blob != self.blob_path(nodeid):
                _unlink(old_blob)
            os.replace(tmp_blob, self.blob_path(nodeid))
        return nodeid

    def put_bytes(self, userid, path, data, status=0):
        split_path(path)  # a path that cannot be stored costs no blob
        tmp = self.temp_blob()
        try:
            with open(tmp, "wb") as f:
                f.write(data)
            return self.put_file(userid, path, tmp, status=status)
        finally:
            _unlink(tmp)  # moved into place on success, so only a refused one is still there

    def temp_blob(self):
        return os.path.join(self.blobs, ".part-" + store_mod.new_token(16))

    def set_status(self, userid, path, status):
        sp = split_path(path)
        with self.st._tx() as db:
            n = db.execute("UPDATE nodes SET status=? WHERE userid=? AND parent=? AND name=?",
                           (status, userid, sp[0] if sp else "", sp[1] if sp else "")).rowcount
        if not n:
            raise DriveError(NOT_FOUND, "no node %s" % path)

    def _subtree(self, db, userid, parent, name):
        prefix = parent + name + "/"
        return db.execute("SELECT * FROM nodes WHERE " + UNDER, under(userid, prefix)).fetchall()

    def _delete(self, db, userid, row):
        blobs = []
        if row["type"] == 2:
            for n in self._subtree(db, userid, row["parent"], row["name"]):
                if n["type"] == 1:
                    blobs.append(self.blob_path(n["nodeid"]))
            prefix = row["parent"] + row["name"] + "/"
            db.execute("DELETE FROM nodes WHERE " + UNDER, under(userid, prefix))
        else:
            blobs.append(self.blob_path(row["nodeid"]))
        db.execute("DELETE FROM nodes WHERE nodeid=?", (row["nodeid"],))
        return blobs

    def _check_bounds_after_move(self, db, userid, old_prefix, new_prefix):
        """Refuses a move or copy of a folder that would take what is under it past the path bounds."""
        # A node's depth is the number of "/" in its parent's path.
        deepest = db.execute(
            "SELECT MAX(length(parent) - length(replace(parent, '/', ''))), MAX(length(parent || name)) "
            "FROM nodes WHERE " + UNDER, under(userid, old_prefix)).fetchone()
        if deepest[0] is None:
            return
        grow = depth(new_prefix) - depth(old_prefix)
        if deepest[0] + grow > MAX_PATH_DEPTH:
            raise DriveError(BAD_PATH, "%s would hold paths deeper than %d" % (short(new_prefix), MAX_PATH_DEPTH))
        if deepest[1] + len(new_prefix) - len(old_prefix) > MAX_PATH_CHARS:
            raise DriveError(BAD_PATH, "%s would hold paths longer than %d" % (short(new_prefix), MAX_PATH_CHARS))

    def remove(self, userid, path, node_type, recursive):
        sp = split_path(path)
        if sp is None:
            raise DriveError(ROOT_FIXED, "the root cannot be removed")
        with self.st._tx() as db:
            row = db.execute("SELECT * FROM nodes WHERE userid=? AND parent=? AND name=?",
                             (userid, sp[0], sp[1])).fetchone()
            if row is None:
                raise DriveError(NOT_FOUND, "no node %s" % path)
            if node_type is not None and row["type"] != node_type:
                raise DriveError(WRONG_TYPE, "%s is of type %d" % (path, row["type"]))
            if row["type"] == 2 and not recursive and self._subtree(db, userid, sp[0], sp[1]):
                raise DriveError(WRONG_TYPE, "%s is not empty and the removal is not recursive" % path)
            blobs = self._delete(db, userid, row)
        for b in blobs:
            _unlink(b)

    def move(self, userid, src, dst, overwrite, copy=False):
        s, d = split_path(src), split_path(dst)
        if s is None or d is None:
            raise DriveError(ROOT_FIXED, "the root cannot be moved or replaced")
        src_full, dst_full = s[0] + s[1], d[0] + d[1]
        if src_full == dst_full:
            if copy:
                raise DriveError(INTO_ITSELF, "a copy onto itself")
            return
        new_blobs, old_blobs = [], []
        with self.st._tx() as db:
            row = db.execute("SELECT * FROM nodes WHERE userid=? AND parent=? AND name=?",
                             (userid, s[0], s[1])).fetchone()
            if row is None:
                raise DriveError(NOT_FOUND, "no node %s" % src)
            if row["type"] == 2 and (dst_full + "/").startswith(src_full + "/"):
                raise DriveError(INTO_ITSELF, "%s would go inside itself" % src)
            if (src_full + "/").startswith(dst_full + "/"):
                # Replacing a folder that holds the source would remove the source with it.
                raise DriveError(INTO_ITSELF, "%s holds %s" % (dst, src))
            self._parent_folder(db, userid, d[0])
            if row["type"] == 2:
                self._check_bounds_after_move(db, userid, src_full + "/", dst_full + "/")
            existing = db.execute("SELECT * FROM nodes WHERE userid=? AND parent=? AND name=?",
                                  (userid, d[0], d[1])).fetchone()
            if existing is not None:
                if not overwrite:
                    raise DriveError(EXISTS, "%s exists" % dst)
                old_blobs = self._delete(db, userid, existing)
            old_prefix, new_prefix = src_full + "/", dst_full + "/"
            if copy:
                nodes = [(row, d[0], d[1])]
                for n in self._subtree(db, userid, s[0], s[1]):
                    nodes.append((n, new_prefix + n["parent"][len(old_prefix):], n["name"]))
                for n, parent, name in nodes:
                    nid = self._insert(db, userid, parent, name, n["type"], n["size"], n["cid"], n["gcid"],
                                       status=n["status"])
                    if n["type"] == 1:
                        new_blobs.append((self.blob_path(n["nodeid"]), self.blob_path(nid)))
            else:
                db.execute("UPDATE nodes SET parent=?, name=? WHERE nodeid=?", (d[0], d[1], row["nodeid"]))
                if row["type"] == 2:
                    db.execute("UPDATE nodes SET parent=? || substr(parent, ?) WHERE " + UNDER,
                               (new_prefix, len(old_prefix) + 1) + under(userid, old_prefix))
            for a, b in new_blobs:
                _copy(a, b)
        for b in old_blobs:
            _unlink(b)


def _unlink(path):
    try:
        os.unlink(path)
    except FileNotFoundError:
        pass


def _copy(a, b):
    tmp = b + ".part"
    try:
        with open(a, "rb") as fa, open(tmp, "wb") as fb:
            for block in iter(lambda: fa.read(1 << 20), b""):
                fb.write(block)
        os.replace(tmp, b)
    finally:
        _unlink(tmp)
