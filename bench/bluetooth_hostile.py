#!/usr/bin/env python3
# The Bluetooth transport's rendezvous folder and socket under a hostile process of the same
# user. One engine driver (tarnwick-node --bluetooth) runs in a network namespace of its own;
# this script, outside it, does to its rendezvous folder what any local process may:
#   - a FIFO named as a presence record, beside a live socket;
#   - a record that is a link to a 400 MB file;
#   - 50,000 records and 10,000 junk files made at once;
#   - 60 connections that say hello and announce four messages of 4 MiB each, with each
#     message's last block sent;
#   - 300 connections that never say hello, each sending a 1 MiB frame cut one byte short;
#   - connections up to the descriptor limit (20,000, or what this process may open).
# While each lasts (and once idle before them, the baseline of the same run) it asks the
# driver for its device list every 0.25 s and prints the slowest answer, the driver's largest
# resident memory seen, its CPU use and its open descriptors at the end; then the peak
# resident memory of the whole run.
#
#   bench/bluetooth_hostile.py [build dir]     NODE=<driver> to measure another build's driver
# Needs root (a network namespace) and ip.
import os
import resource
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import queue

BUILD = os.path.realpath(sys.argv[1] if len(sys.argv) > 1 else "build")
NODE = os.environ.get("NODE", os.path.join(BUILD, "tests/tools/tarnwick-node"))
NS = "twbh%d" % os.getpid()
SECONDS = float(os.environ.get("SECONDS_EACH", "6"))


def sh(*args):
    subprocess.run(args, check=True)


def frame(kind, payload):
    return struct.pack("<I", len(payload) + 1) + bytes([kind]) + payload


def packet(uid, address, flags, payload):
    return struct.pack("<IIII", uid, address, len(payload), flags) + payload


class Node:
    def __init__(self, work, root, home_name="home", prefix=()):
        home = os.path.join(work, home_name)
        os.makedirs(home)
        with open(os.path.join(home, "settings.json"), "w") as f:
            f.write('{"bluetooth.rendezvous": "%s"}' % root)
        env = ["env", "TARNWICK_PEER_INTERFACE=eth0", "TARNWICK_HOME=" + home, "HOME=" + home]
        self.proc = subprocess.Popen(
            ["ip", "netns", "exec", NS] + list(prefix) + env + [NODE, "--bluetooth", "--nick", "bench",
                                                 "--accept", "never"],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
            text=True, bufsize=1)
        self.lines = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()
        self.wait_for("ready", 30)

    def _read(self):
        for line in self.proc.stdout:
            self.lines.put(line.rstrip("\n"))

    def wait_for(self, prefix, timeout):
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            try:
                line = self.lines.get(timeout=max(0.0, end - time.monotonic()))
            except queue.Empty:
                break
            if line.startswith(prefix):
                return True
        return False

    def answer_seconds(self, timeout=10):
        """Seconds the driver takes to answer "list", or None when it does not within timeout."""
        while not self.lines.empty():
            self.lines.get_nowait()
        start = time.monotonic()
        try:
            self.proc.stdin.write("list\n")
            self.proc.stdin.flush()
        except BrokenPipeError:
            return None
        return time.monotonic() - start if self.wait_for("end", timeout) else None

    def status(self, key):
        with open("/proc/%d/status" % self.proc.pid) as f:
            for line in f:
                if line.startswith(key + ":"):
                    return int(line.split()[1])
        return 0

    def cpu_seconds(self):
        with open("/proc/%d/stat" % self.proc.pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")

    def descriptors(self):
        return len(os.listdir("/proc/%d/fd" % self.proc.pid))

    def quit(self):
        try:
            self.proc.stdin.write("quit\n")
            self.proc.stdin.flush()
            self.proc.wait(timeout=15)
        except Exception:
            self.proc.kill()
            self.proc.wait()


def measure(node, name, seconds=SECONDS):
    worst, missed, peak = 0.0, 0, node.status("VmRSS")
    cpu0, t0 = node.cpu_seconds(), time.monotonic()
    end = t0 + seconds
    while time.monotonic() < end:
        took = node.answer_seconds()
        if took is None:
            missed += 1
            worst = float("inf")
        else:
            worst = max(worst, took)
        peak = max(peak, node.status("VmRSS"))
        time.sleep(0.25)
    cpu = (node.cpu_seconds() - cpu0) / (time.monotonic() - t0) * 100
    slowest = "no answer in 10 s (%d times)" % missed if missed else "%.3f s" % worst
    print("  %-44s slowest answer %-28s peak RSS %6.1f MiB  CPU %5.1f%%  descriptors %d"
          % (name, slowest, peak / 1024, cpu, node.descriptors()), flush=True)


def own_socket(folder):
    for name in os.listdir(folder):
        if name.endswith(".sock"):
            return os.path.join(folder, name)
    return None


def listening_socket(path):
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.bind(path)
    s.listen(64)
    return s


def remove(folder, *names):
    for n in names:
        try:
            os.unlink(os.path.join(folder, n))
        except FileNotFoundError:
            pass


def main():
    if os.getuid() != 0:
        print("needs root: it makes a network namespace", file=sys.stderr)
        return 2
    if not os.access(NODE, os.X_OK):
        print("no %s: build it" % NODE, file=sys.stderr)
        return 2
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, 30000), hard))
    work = tempfile.mkdtemp(dir=BUILD, prefix="bt-hostile.")
    root = os.path.join(work, "rendezvous")
    sh("ip", "netns", "add", NS)
    node = None
    try:
        sh("ip", "-n", NS, "link", "set", "lo", "up")
        sh("ip", "-n", NS, "link", "add", "eth0", "type", "veth", "peer", "name", "eth1")
        sh("ip", "-n", NS, "link", "set", "eth0", "address", "02:00:00:00:09:01")
        for link in ("eth0", "eth1"):
            sh("ip", "-n", NS, "link", "set", link, "up")
        sh("ip", "-n", NS, "addr", "add", "10.239.0.1/24", "dev", "eth0")
        sh("ip", "-n", NS, "route", "add", "224.0.0.0/4", "dev", "eth0")
        node = Node(work, root)
        folder = os.path.join(root, "korvin_uid")
        deadline = time.monotonic() + 10
        while not (os.path.isdir(folder) and own_socket(folder)) and time.monotonic() < deadline:
            time.sleep(0.05)
        target = own_socket(folder)
        print("Bluetooth rendezvous folder under a hostile local process (%s)" % NODE)
        measure(node, "idle (baseline)")

        fifo_sock = listening_socket(os.path.join(folder, "900000001.sock"))
        os.mkfifo(os.path.join(folder, "900000001.peer"))
        measure(node, "a FIFO record beside a live socket")
        # A driver stuck opening it gets its end of file, so that the rest can be measured.
        try:
            os.close(os.open(os.path.join(folder, "900000001.peer"), os.O_WRONLY | os.O_NONBLOCK))
        except OSError:
            pass
        fifo_sock.close()
        remove(folder, "900000001.peer", "900000001.sock")

        big = os.path.join(work, "big.bin")
        with open(big, "wb") as f:
            f.write(b"\x01" * (400 << 20))
        link_sock = listening_socket(os.path.join(folder, "900000002.sock"))
        os.symlink(big, os.path.join(folder, "900000002.peer"))
        measure(node, "a record linked to a 400 MB file")
        link_sock.close()
        remove(folder, "900000002.peer", "900000002.sock")
        os.unlink(big)

        start = time.monotonic()
        for i in range(50000):
            with open(os.path.join(folder, "%d.peer" % (800000000 + i)), "w") as f:
                f.write("junk")
        for i in range(10000):
            with open(os.path.join(folder, "junk%05d" % i), "w") as f:
                f.write("junk")
        made = time.monotonic() - start
        measure(node, "50,000 records, 10,000 junk files (%.1f s)" % made, max(SECONDS, 10))
        for name in os.listdir(folder):
            if name.startswith("junk") or (name.endswith(".peer") and name.startswith("8")):
                try:
                    os.unlink(os.path.join(folder, name))
                except FileNotFoundError:
                    pass  # the driver removed it as left behind

        conns = []
        length = 4 << 20
        last = (length - 1) // 512 * 512
        for c in range(60):
            s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            try:
                s.connect(target)
                s.sendall(frame(1, str(700000000 + c).encode()))
                s.settimeout(5)
                s.recv(5)  # the accept
                s.settimeout(None)
                for uid in range(1, 5):
                    s.sendall(frame(3, packet(uid, 0, 1, struct.pack("<I", length))))
                    s.sendall(frame(3, packet(uid, last, 0, b"t" * (length - last))))
            except OSError:
                pass
            conns.append(s)
        measure(node, "60 hellos, each 4 x 4 MiB announced")
        for s in conns:
            s.close()
        conns = []

        for c in range(300):
            s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            try:
                s.connect(target)
                s.setblocking(False)
                s.send(struct.pack("<I", 1 << 20) + b"\x03" + b"p" * ((1 << 20) - 2))
            except OSError:
                pass
            conns.append(s)
        measure(node, "300 hello-less 1 MiB frames cut short")
        for s in conns:
            s.close()
        conns = []

        opened = 0
        for c in range(20000):
            s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            s.settimeout(1)
            try:
                s.connect(target)
                opened += 1
                conns.append(s)
            except OSError:
                s.close()
        measure(node, "%d silent connections" % opened)
        for s in conns:
            s.close()
        measure(node, "after them")
        print("  peak resident memory over the whole run: %.1f MiB" % (node.status("VmHWM") / 1024))
        node.quit()

        # Out of descriptors: a driver allowed 24 keeps answering and does not spin.
        node = Node(work, root, "home-limited", ("prlimit", "--nofile=24:24"))
        deadline = time.monotonic() + 10
        target = None
        while time.monotonic() < deadline:
            socks = [n for n in os.listdir(folder) if n.endswith(".sock")]
            live = [os.path.join(folder, n) for n in socks]
            if live:
                target = max(live, key=os.path.getmtime)
                break
            time.sleep(0.05)
        conns = []
        for c in range(200):
            s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            s.settimeout(1)
            try:
                s.connect(target)
                conns.append(s)
            except OSError:
                s.close()
        measure(node, "limit 24 descriptors, %d silent connections" % len(conns))
        for s in conns:
            s.close()
        measure(node, "after them")
    finally:
        if node:
            node.quit()
        subprocess.run(["ip", "netns", "del", NS])
        subprocess.run(["rm", "-rf", work])
    return 0


if __name__ == "__main__":
    sys.exit(main())
