#!/usr/bin/python3
"""The program's resident memory after a walk through the drive and the transfer screens.

The real program in a real window under Xvfb, driven as a person would through the X server's
test extension (pointer, wheel, keys), against the cloud stand-in on 127.0.0.1 with a drive of
two folders (24 photos, 30 texts) and a photo library of 20 photos. The walk: the first-start
tour dragged away; the drive: sign in (typed), the photo folder opened and wheeled to its end
(its thumbnails arrive), a photo opened and closed, back to the top, the album backup, the
upload list and the settings tabs; back to the main page; the transfer page: its photo picker,
its video picker and its history, each opened and closed. The stand-in's log must show the sign
in, the thumbnails and the photo's download, else the walk went astray and the bench fails.

Printed, per variant: resident, anonymous and file-backed memory and threads at the start (the
tour on screen) and at the end of the walk, min/median/max over RUNS runs (default 2), and the
end's resident figure against the baseline's. The variants run alternately:
  - baseline: SDL's accelerated window framebuffer (SDL_FRAMEBUFFER_ACCELERATION=1), the
    presentation the program used before it asked SDL for the plain window surface;
  - ours: the program as built;
  - with --baseline-program PATH, also that program (say, the parent commit's build).
Needs Xvfb, python3's ctypes with libX11 and libXtst, and Debian's /usr/bin/python3 for the
stand-in.

    /usr/bin/python3 bench/ui_memory.py [build dir] [--baseline-program PATH]
"""
import ctypes
import json
import os
import shutil
import signal
import statistics
import struct
import subprocess
import sys
import tempfile
import time
import zlib

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
STANDIN = os.path.join(ROOT, "tools", "cloud-standin", "standin.py")
PY = "/usr/bin/python3"
SCREEN_W, SCREEN_H = 1280, 1024
SCALE = 2
# With no window manager the program's 640 x 960 window is centred on the screen.
ORIGIN_X = (SCREEN_W - 320 * SCALE) // 2
ORIGIN_Y = (SCREEN_H - 480 * SCALE) // 2


class XInput:
    """Pointer, wheel and keys through the X server's test extension."""

    def __init__(self, display):
        self.x = ctypes.CDLL("libX11.so.6")
        self.t = ctypes.CDLL("libXtst.so.6")
        vp, ul, i, u = ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_uint
        self.x.XOpenDisplay.restype = vp
        self.x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x.XFlush.argtypes = [vp]
        self.x.XCloseDisplay.argtypes = [vp]
        self.x.XStringToKeysym.restype = ul
        self.x.XStringToKeysym.argtypes = [ctypes.c_char_p]
        self.x.XKeysymToKeycode.argtypes = [vp, ul]
        self.t.XTestFakeMotionEvent.argtypes = [vp, i, i, i, ul]
        self.t.XTestFakeButtonEvent.argtypes = [vp, u, i, ul]
        self.t.XTestFakeKeyEvent.argtypes = [vp, u, i, ul]
        self.d = self.x.XOpenDisplay(display.encode())
        if not self.d:
            raise RuntimeError("cannot open display " + display)

    def close(self):
        self.x.XCloseDisplay(self.d)

    def _grab(self, x, y, w, h):
        """The screen's pixels in the rectangle, as 0xRRGGBB rows."""
        vp, ul, i, u = ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_uint
        self.x.XDefaultRootWindow.restype = ul
        self.x.XDefaultRootWindow.argtypes = [vp]
        self.x.XGetImage.restype = vp
        self.x.XGetImage.argtypes = [vp, ul, i, i, u, u, ul, i]
        self.x.XGetPixel.restype = ul
        self.x.XGetPixel.argtypes = [vp, i, i]
        image = self.x.XGetImage(self.d, self.x.XDefaultRootWindow(self.d), x, y, w, h,
                                 0xFFFFFFFF, 2)  # ZPixmap
        rows = [[self.x.XGetPixel(image, c, r) & 0xFFFFFF for c in range(w)] for r in range(h)]
        # Not freed (XDestroyImage is a macro): a few small images a run.
        return rows

    def region(self, point, size):
        px, py = self.pixels(point)
        return self._grab(px, py, size[0] * SCALE, size[1] * SCALE)

    def screenshot(self, path):
        """The screen as PNG, for seeing where a walk went astray."""
        raw = bytearray()
        for row in self._grab(0, 0, SCREEN_W, SCREEN_H):
            raw.append(0)
            for p in row:
                raw += bytes(((p >> 16) & 255, (p >> 8) & 255, p & 255))

        def chunk(kind, data):
            return (struct.pack(">I", len(data)) + kind + data +
                    struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))
        with open(path, "wb") as f:
            f.write(b"\x89PNG\r\n\x1a\n" +
                    chunk(b"IHDR", struct.pack(">IIBBBBB", SCREEN_W, SCREEN_H, 8, 2, 0, 0, 0)) +
                    chunk(b"IDAT", zlib.compress(bytes(raw))) + chunk(b"IEND", b""))

    def _move(self, px, py):
        self.t.XTestFakeMotionEvent(self.d, -1, int(px), int(py), 0)
        self.x.XFlush(self.d)

    def _button(self, button, down):
        self.t.XTestFakeButtonEvent(self.d, button, 1 if down else 0, 0)
        self.x.XFlush(self.d)

    @staticmethod
    def pixels(point):
        return ORIGIN_X + point[0] * SCALE, ORIGIN_Y + point[1] * SCALE

    def tap(self, point, settle=1.5):
        px, py = self.pixels(point)
        self._move(px, py)
        time.sleep(0.05)
        self._button(1, True)
        time.sleep(0.05)
        self._button(1, False)
        time.sleep(settle)

    def drag(self, start, end, steps=12, settle=1.0):
        (x0, y0), (x1, y1) = self.pixels(start), self.pixels(end)
        self._move(x0, y0)
        time.sleep(0.03)
        self._button(1, True)
        for n in range(1, steps + 1):
            time.sleep(0.02)
            self._move(x0 + (x1 - x0) * n / steps, y0 + (y1 - y0) * n / steps)
        time.sleep(0.03)
        self._button(1, False)
        time.sleep(settle)

    def wheel(self, point, notches, settle=1.0):
        self._move(*self.pixels(point))
        button = 5 if notches > 0 else 4
        for _ in range(abs(notches)):
            self._button(button, True)
            self._button(button, False)
            time.sleep(0.03)
        time.sleep(settle)

    def key(self, name):
        code = self.x.XKeysymToKeycode(self.d, self.x.XStringToKeysym(name.encode()))
        for down in (1, 0):
            self.t.XTestFakeKeyEvent(self.d, code, down, 0)
            self.x.XFlush(self.d)
            time.sleep(0.02)

    def type(self, text):
        for c in text:
            self.key(c)


def status(pid):
    fields = {}
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            key, _, value = line.partition(":")
            if key in ("VmRSS", "RssAnon", "RssFile", "RssShmem"):
                fields[key] = int(value.split()[0])
            elif key == "Threads":
                fields[key] = int(value)
    return fields


class Standin:
    def __init__(self, data, log):
        self.log = log
        port_file = data + ".port"
        self.proc = subprocess.Popen(
            [PY, STANDIN, "--data", data, "--port", "0", "--port-file", port_file,
             "--log-file", log, "--watch-stdin"],
            stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.time() + 20
        while not os.path.exists(port_file):
            if time.time() > deadline or self.proc.poll() is not None:
                raise RuntimeError("the stand-in did not start")
            time.sleep(0.05)
        with open(port_file) as f:
            self.port = int(f.read())
        os.unlink(port_file)

    def requests(self):
        if not os.path.exists(self.log):
            return []
        with open(self.log) as f:
            return [json.loads(line)["path"] for line in f if line.strip()]

    def stop(self):
        self.proc.stdin.close()
        self.proc.terminate()
        self.proc.wait()


def seed(work):
    """The stand-in's account and drive, and the photo library, made once for every run."""
    from PIL import Image, ImageDraw  # Debian's python3-pil, which the stand-in needs too

    data, files, library = (os.path.join(work, n) for n in ("drive", "files", "library"))
    for d in (files, os.path.join(library, "相机")):
        os.makedirs(d)
    for n in range(24):
        im = Image.new("RGB", (1600, 1200), ((n * 37) % 256, (n * 91) % 256, (n * 53) % 256))
        ImageDraw.Draw(im).ellipse((200 + n * 20, 200, 1400, 1000), fill=(255 - n * 9, 200, 100))
        im.save(os.path.join(files, "photo%02d.jpg" % n), quality=85)
        if n < 20:
            shutil.copy(os.path.join(files, "photo%02d.jpg" % n), os.path.join(library, "相机"))
    for n in range(30):
        with open(os.path.join(files, "note%02d.txt" % n), "w") as f:
            f.write("第 %d 行\n" % n * (n + 1))
    subprocess.run([PY, STANDIN, "add-account", "--data", data, "tarnwick", "--password",
                    "tarnwick"], check=True, stdout=subprocess.DEVNULL)
    for name in sorted(os.listdir(files)):
        folder = "照片" if name.endswith(".jpg") else "文档"
        subprocess.run([PY, STANDIN, "put", "--data", data, "tarnwick",
                        os.path.join(files, name), "/%s/%s" % (folder, name)],
                       check=True, stdout=subprocess.DEVNULL)
    return data, library


def walk(x, standin):
    """The screens a person goes through; points are the window's (320 x 480)."""
    def require(what, ok):
        deadline = time.time() + 15
        while not ok(standin.requests()):
            if time.time() > deadline:
                raise RuntimeError("the walk went astray: no " + what)
            time.sleep(0.1)

    back = (37, 41)
    for _ in range(3):  # the tour's pages, dragged past its last
        x.drag((280, 240), (40, 240))
    x.tap((160, 249))  # 网盘
    x.tap((283, 41))  # 登录: the sign-in overlay over the cloud home
    def logo_shown():
        p = x.region((101, 140), (1, 1))[0][0]
        r, g, b = p >> 16, (p >> 8) & 255, p & 255
        return g > r + 60 and g > b + 60
    deadline = time.time() + 15
    while not logo_shown():
        if time.time() > deadline:
            raise RuntimeError("the walk went astray: no sign-in overlay")
        time.sleep(0.1)
    time.sleep(1)
    # The account field, tapped and typed into again until the field's area shows a change (the
    # name, or the content moved up) in case a tap was lost.
    field, size = (100, 304), (210, 50)
    before = x.region(field, size)
    for _ in range(3):
        x.tap((250, 329))
        x.type("tarnwick")
        time.sleep(0.5)
        if x.region(field, size) != before:
            break
    else:
        raise RuntimeError("the walk went astray: the account field never took the name")
    x.key("Return")  # on to the password field
    x.type("tarnwick")
    x.key("Return")  # signs in
    require("sign-in", lambda r: "/sec2login/" in r)
    time.sleep(2)
    x.tap((160, 164), settle=2.5)  # the photo folder, second row of the drive's top
    x.wheel((160, 240), 40, settle=2)
    require("thumbnails", lambda r: sum(p.startswith("/thumb/") for p in r) >= 20)
    x.tap((180, 228), settle=2.5)  # a photo of the last screenful
    require("photo download", lambda r: any(p.startswith("/download/") for p in r))
    x.tap(back)  # the folder
    x.tap(back)  # the drive's top
    x.wheel((160, 240), -40)
    for tab in (96, 224, 288):  # 相册备份, 上传列表, 设置
        x.tap((tab, 456), settle=2)
    x.tap(back)  # from the settings
    x.tap(back)  # the cloud home
    x.tap(back)  # the main page
    x.tap((160, 134), settle=2)  # 文件传输
    for picker in ((80, 245), (240, 245)):  # 发送照片, 发送视频
        x.tap(picker, settle=2.5)
        x.tap(back)
    x.tap((283, 41), settle=2)  # the history
    x.tap(back)
    time.sleep(2)


def run_once(program, env_extra, data, library, display, work, label):
    home = tempfile.mkdtemp(prefix="home-", dir=work)
    drive = tempfile.mkdtemp(prefix="drive-", dir=work)
    shutil.copytree(data, drive, dirs_exist_ok=True)
    standin = Standin(drive, os.path.join(work, label + ".log"))
    root = "http://127.0.0.1:%d" % standin.port
    env = dict(os.environ, DISPLAY=display, TARNWICK_HOME=home, TARNWICK_PLATFORM_PHOTOS=library,
               TARNWICK_CLOUD_LOGIN_ROOT=root, TARNWICK_CLOUD_USER_INFO_ROOT=root,
               TARNWICK_CLOUD_PORTAL_ROOT=root, TARNWICK_CLOUD_PICTURE_ROOT=root + "/",
               TARNWICK_CLOUD_SITE_ROOT=root + "/", TARNWICK_UI_SCALE=str(SCALE))
    env.pop("SDL_VIDEODRIVER", None)
    env.pop("SDL_FRAMEBUFFER_ACCELERATION", None)
    env.update(env_extra)
    proc = subprocess.Popen([program], env=env, stdout=subprocess.DEVNULL,
                            stderr=open(os.path.join(work, label + ".err"), "w"))
    x = XInput(display)
    try:
        time.sleep(3)
        if proc.poll() is not None:
            raise RuntimeError("%s ended at its start" % program)
        start = status(proc.pid)
        try:
            walk(x, standin)
        except RuntimeError:
            shot = os.path.join(os.environ.get("TMPDIR", "/tmp"), "ui_memory-astray.png")
            x.screenshot(shot)
            print("the screen when the walk went astray: " + shot, file=sys.stderr)
            raise
        end = status(proc.pid)
    finally:
        x.close()
        proc.send_signal(signal.SIGTERM)
        try:
            proc.wait(20)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
        standin.stop()
        shutil.rmtree(home, ignore_errors=True)
        shutil.rmtree(drive, ignore_errors=True)
    return start, end


def start_xvfb():
    r, w = os.pipe()
    proc = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-screen", "0",
                             "%dx%dx24" % (SCREEN_W, SCREEN_H), "-nolisten", "tcp"],
                            pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(w)
    number = b""
    with os.fdopen(r, "rb") as f:
        while not number.endswith(b"\n"):
            c = f.read(1)
            if not c:
                raise RuntimeError("Xvfb did not start")
            number += c
    return proc, ":" + number.decode().strip()


def spread(values):
    return "%7.1f / %7.1f / %7.1f" % (min(values), statistics.median(values), max(values))


def main():
    args = sys.argv[1:]
    baseline_program = None
    if "--baseline-program" in args:
        i = args.index("--baseline-program")
        baseline_program = os.path.abspath(args[i + 1])
        del args[i:i + 2]
    build = os.path.abspath(args[0] if args else os.path.join(ROOT, "build"))
    program = os.path.join(build, "src", "tarnwick")
    runs = int(os.environ.get("RUNS", "2"))
    variants = [("baseline: accelerated SDL framebuffer", program,
                 {"SDL_FRAMEBUFFER_ACCELERATION": "1"}),
                ("ours", program, {})]
    if baseline_program:
        variants.insert(1, ("baseline program " + baseline_program, baseline_program, {}))
    work = tempfile.mkdtemp(prefix="tw-ui-memory-")
    xvfb, display = start_xvfb()
    try:
        data, library = seed(work)
        figures = {label: [] for label, _, _ in variants}
        for n in range(runs):
            for v, (label, prog, env) in enumerate(variants):
                figures[label].append(run_once(prog, env, data, library, display, work,
                                               "run%d-%d" % (n, v)))
        print("resident memory of the program, MiB (min / median / max over %d runs)" % runs)
        for label, _, _ in variants:
            print("%s:" % label)
            for moment, idx in (("start", 0), ("after the walk", 1)):
                row = [r[idx] for r in figures[label]]
                print("  %-15s resident %s  anonymous %s  file %s  threads %s" % (
                    moment, spread([f["VmRSS"] / 1024 for f in row]),
                    spread([f["RssAnon"] / 1024 for f in row]),
                    spread([f["RssFile"] / 1024 for f in row]),
                    "/".join(str(f["Threads"]) for f in row)))
        ours = statistics.median(r[1]["VmRSS"] for r in figures["ours"])
        for label, _, _ in variants[:-1]:
            theirs = statistics.median(r[1]["VmRSS"] for r in figures[label])
            print("resident after the walk, ours / %s: %.2f (%.1f MiB against %.1f MiB)" % (
                label, ours / theirs, ours / 1024, theirs / 1024))
    finally:
        xvfb.terminate()
        xvfb.wait()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
