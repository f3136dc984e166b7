"""The least a durable one-file-at-a-time exchange costs: a client that posts each file on one
kept-alive connection and waits for the answer before the next, and a server that writes each
body to an unnamed file, fsyncs it, links it into place and only then answers. The peer
benchmark runs it over the same link as the drivers, so what our engines add to the exchange
itself can be told from what the disk and the link cost.

    peer_pair.py serve <folder> <port> <tag>      answers until the client leaves
    peer_pair.py send <address> <port> <file>...  prints the seconds the files took
"""
import ctypes
import os
import socket
import sys
import time

AT_FDCWD = -100
AT_SYMLINK_FOLLOW = 0x400


def serve(folder, port, tag):
    libc = ctypes.CDLL(None, use_errno=True)
    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("0.0.0.0", int(port)))
    listener.listen(1)
    print("listening", flush=True)
    conn, _ = listener.accept()
    conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    pending = b""
    count = 0
    while True:
        while b"\r\n\r\n" not in pending:
            got = conn.recv(65536)
            if not got:
                return
            pending += got
        head, pending = pending.split(b"\r\n\r\n", 1)
        length = 0
        for line in head.split(b"\r\n")[1:]:
            name, _, value = line.partition(b":")
            if name.strip().lower() == b"content-length":
                length = int(value)
        while len(pending) < length:
            got = conn.recv(65536)
            if not got:
                return
            pending += got
        body, pending = pending[:length], pending[length:]
        fd = os.open(folder, os.O_TMPFILE | os.O_RDWR, 0o600)
        os.write(fd, body)
        os.fsync(fd)
        name = os.path.join(folder, "pair-%s-%05d.bin" % (tag, count)).encode()
        if libc.linkat(AT_FDCWD, b"/proc/self/fd/%d" % fd, AT_FDCWD, name, AT_SYMLINK_FOLLOW):
            raise OSError(ctypes.get_errno(), "linkat")
        os.close(fd)
        count += 1
        conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n")


def send(address, port, files):
    # Timed from before the connection is made: each batch of the engines may make its own.
    start = time.monotonic()
    conn = socket.create_connection((address, int(port)))
    conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    for path in files:
        with open(path, "rb") as f:
            body = f.read()
        name = os.path.basename(path).encode()
        conn.sendall(b"POST /%s HTTP/1.1\r\nHost: %s\r\nContent-Length: %d\r\n\r\n"
                     % (name, address.encode(), len(body)) + body)
        answer = b""
        while b"\r\n\r\n" not in answer:
            got = conn.recv(4096)
            if not got:
                raise ConnectionError("the server left")
            answer += got
    print("%.4f" % (time.monotonic() - start))


if __name__ == "__main__":
    if sys.argv[1] == "serve":
        serve(*sys.argv[2:5])
    else:
        send(sys.argv[2], sys.argv[3], sys.argv[4:])
