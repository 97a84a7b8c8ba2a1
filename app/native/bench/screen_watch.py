"""Watches one X window's pixels: the frames it shows over time, read from the display.

The footprint benchmark times a first paint as a user sees it: the moment the window's pixels
first show the screen it settles on. Frames are read with XGetImage (no compositor under Xvfb,
so a window's pixels are what it last drew) and kept as a grid of samples.
"""
import ctypes
import ctypes.util
import struct
import subprocess
import time
import zlib


class _XImage(ctypes.Structure):
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.c_void_p), ("byte_order", ctypes.c_int),
                ("bitmap_unit", ctypes.c_int), ("bitmap_bit_order", ctypes.c_int),
                ("bitmap_pad", ctypes.c_int), ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int),
                ("bits_per_pixel", ctypes.c_int)]


_ERROR_HANDLER = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)


class Display:
    """A connection to the X display, with X errors (a window gone or not yet mapped) ignored."""

    STEP = 6  # one sample every STEP pixels, both ways

    def __init__(self):
        x11 = ctypes.cdll.LoadLibrary(ctypes.util.find_library("X11"))
        x11.XOpenDisplay.restype = ctypes.c_void_p
        x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x11.XGetImage.restype = ctypes.POINTER(_XImage)
        x11.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                                  ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        x11.XGetGeometry.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong)] + \
            [ctypes.POINTER(ctypes.c_int)] * 2 + [ctypes.POINTER(ctypes.c_uint)] * 4
        x11.XDestroyImage.argtypes = [ctypes.POINTER(_XImage)]
        x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        self._ignore = _ERROR_HANDLER(lambda display, event: 0)
        x11.XSetErrorHandler(self._ignore)
        self.x11 = x11
        self.display = x11.XOpenDisplay(None)
        if not self.display:
            raise RuntimeError("no X display")

    def size(self, window):
        root, x, y = ctypes.c_ulong(), ctypes.c_int(), ctypes.c_int()
        w, h, border, depth = ctypes.c_uint(), ctypes.c_uint(), ctypes.c_uint(), ctypes.c_uint()
        ok = self.x11.XGetGeometry(self.display, window, ctypes.byref(root), ctypes.byref(x), ctypes.byref(y),
                                   ctypes.byref(w), ctypes.byref(h), ctypes.byref(border), ctypes.byref(depth))
        return (w.value, h.value) if ok else None

    def grab(self, window, keep=False):
        """(samples, raw) of the window's current pixels; raw (BGRX rows, width, height) only when
        `keep`; None when the window cannot be read."""
        size = self.size(window)
        if not size or not size[0] or not size[1]:
            return None
        width, height = size
        image = self.x11.XGetImage(self.display, window, 0, 0, width, height, 0xFFFFFFFF, 2)
        if not image:
            return None
        try:
            img = image.contents
            if img.bits_per_pixel != 32:
                raise RuntimeError(f"{img.bits_per_pixel} bits per pixel: expected a 24-bit display")
            bpl = img.bytes_per_line
            data = ctypes.string_at(img.data, bpl * height)
        finally:
            self.x11.XDestroyImage(image)
        step = self.STEP
        samples = b"".join(data[y * bpl:y * bpl + width * 4:4 * step] + data[y * bpl + 1:y * bpl + width * 4:4 * step]
                           + data[y * bpl + 2:y * bpl + width * 4:4 * step] for y in range(0, height, step))
        return samples, ((data, bpl, width, height) if keep else None)


def find_window(title):
    """The visible window with this exact title, or None."""
    out = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", f"^{title}$"],
                         capture_output=True, text=True).stdout.split()
    return int(out[0]) if out else None


def difference(a, b):
    """The share of samples that differ between two frames (1.0 when their sizes differ)."""
    if len(a) != len(b):
        return 1.0
    if a == b:
        return 0.0
    return sum(1 for x, y in zip(a, b) if x != y) / len(a)


class Recording:
    """The distinct frames a window showed, each with the time (monotonic) it was first seen."""

    CHANGE = 0.002  # a frame differs from the last when more than this share of samples does

    def __init__(self):
        self.frames = []  # (time, samples, raw or None)

    def add(self, when, samples, raw):
        if not self.frames or difference(self.frames[-1][1], samples) > self.CHANGE:
            self.frames.append((when, samples, raw))
            return True
        return False

    def first_close_to(self, reference, tolerance):
        """The time of the first frame within `tolerance` of `reference`."""
        for when, samples, _ in self.frames:
            if difference(samples, reference) <= tolerance:
                return when
        return None


def watch(display, window, recording, until, quiet=1.5, timeout=30.0, keep=False, window_alive=None):
    """Records the window's frames until nothing changed for `quiet` seconds after `until()`
    holds (or `timeout`). Answers the last frame's samples."""
    deadline = time.monotonic() + timeout
    last_change = time.monotonic()
    while time.monotonic() < deadline:
        now = time.monotonic()
        grabbed = display.grab(window, keep)
        if grabbed is not None and recording.add(now, grabbed[0], grabbed[1]):
            last_change = now
        if window_alive is not None and not window_alive():
            raise RuntimeError("the window's process ended")
        if until() and now - last_change >= quiet and recording.frames:
            break
        time.sleep(0.002)
    return recording.frames[-1][1] if recording.frames else None


def write_png(raw, path):
    data, bpl, width, height = raw
    rows = b"".join(b"\x00" + bytes(_bgrx_to_rgb(data[y * bpl:y * bpl + width * 4])) for y in range(height))

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)

    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
                + chunk(b"IDAT", zlib.compress(rows, 6)) + chunk(b"IEND", b""))


def _bgrx_to_rgb(row):
    out = bytearray(len(row) // 4 * 3)
    out[0::3], out[1::3], out[2::3] = row[2::4], row[1::4], row[0::4]
    return out
