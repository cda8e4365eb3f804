#!/usr/bin/env python3
"""Writes the demo account's attachment files (the "file" keys of demo_account.json) into a folder.

    make_demo_files.py OUT_DIR

Pictures are drawn here, so no image library is needed: PNG through zlib, the JPEG through
cjpeg (libjpeg-turbo-progs) from a PPM, and the WebP as lossless VP8L with flat prefix codes.
"""
import math
import os
import struct
import subprocess
import sys
import zlib


def org_chart(width=960, height=600):
    """An org chart: four levels of rounded boxes joined by lines, on a light page."""
    bg, line, box, head, text = (246, 247, 250), (150, 158, 170), (255, 255, 255), (64, 110, 220), (52, 60, 72)
    px = [[bg] * width for _ in range(height)]

    def rect(x0, y0, x1, y1, colour):
        for y in range(max(0, y0), min(height, y1)):
            row = px[y]
            for x in range(max(0, x0), min(width, x1)):
                row[x] = colour

    def node(cx, cy, w=150, h=56, top=head):
        rect(cx - w // 2 - 1, cy - h // 2 - 1, cx + w // 2 + 1, cy + h // 2 + 1, line)
        rect(cx - w // 2, cy - h // 2, cx + w // 2, cy + h // 2, box)
        rect(cx - w // 2, cy - h // 2, cx + w // 2, cy - h // 2 + 10, top)
        for i in range(3):  # lines standing for a name and a title
            rect(cx - 50, cy - 6 + i * 11, cx + 50 - i * 25, cy - 2 + i * 11, text if i == 0 else line)

    levels = [[480], [240, 720], [120, 360, 600, 840], [60, 180, 300, 420, 540, 660, 780, 900]]
    ys = [70, 210, 350, 490]
    for depth in range(1, len(levels)):
        for i, cx in enumerate(levels[depth]):
            parent = levels[depth - 1][i // 2]
            mid = (ys[depth - 1] + ys[depth]) // 2
            rect(parent - 1, ys[depth - 1], parent + 1, mid, line)
            rect(min(parent, cx) - 1, mid - 1, max(parent, cx) + 1, mid + 1, line)
            rect(cx - 1, mid, cx + 1, ys[depth], line)
    colours = [(64, 110, 220), (46, 160, 120), (230, 140, 40), (150, 90, 200)]
    for depth, xs in enumerate(levels):
        for cx in xs:
            node(cx, ys[depth], w=150 if depth < 3 else 104, top=colours[depth])
    return width, height, px


def photo(width, height, seed):
    """A landscape at dusk: sky gradient, a sun, two ranges of hills and a lake."""
    px = []
    sun_x, sun_y = width * (0.3 + 0.4 * seed), height * 0.42
    for y in range(height):
        row = []
        t = y / height
        for x in range(width):
            r, g, b = 250 - 120 * t, 150 - 40 * t + 40 * seed, 110 + 90 * t
            d = math.hypot(x - sun_x, y - sun_y)
            if d < height * 0.09:
                r, g, b = 255, 232, 170
            else:
                glow = max(0.0, 1 - d / (height * 0.5))
                r, g, b = r + 40 * glow, g + 30 * glow, b + 10 * glow
            far = height * (0.55 + 0.05 * math.sin(x / width * 9 + seed * 3))
            near = height * (0.66 + 0.06 * math.sin(x / width * 5 + 1 + seed))
            if y > far:
                r, g, b = 90 - 20 * seed, 80, 120
            if y > near:
                r, g, b = 40, 70 - 10 * seed, 60
            if y > height * 0.8:
                wave = 8 * math.sin(x / 7 + y / 3)
                r, g, b = 70 + wave, 110 + wave, 150 + wave
            row.append((int(min(255, max(0, r))), int(min(255, max(0, g))), int(min(255, max(0, b)))))
        px.append(row)
    return width, height, px


def png(image):
    width, height, px = image
    raw = b"".join(b"\x00" + bytes(c for p in row for c in p) for row in px)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def ppm(image):
    width, height, px = image
    return b"P6\n%d %d\n255\n" % (width, height) + b"".join(bytes(c for p in row for c in p) for row in px)


class Bits:
    """VP8L packs its fields least significant bit first."""

    def __init__(self):
        self.out, self.acc, self.n = bytearray(), 0, 0

    def put(self, value, count):
        self.acc |= value << self.n
        self.n += count
        while self.n >= 8:
            self.out.append(self.acc & 0xFF)
            self.acc >>= 8
            self.n -= 8

    def done(self):
        if self.n:
            self.out.append(self.acc & 0xFF)
        return bytes(self.out)


REVERSED = [int("{:08b}".format(i)[::-1], 2) for i in range(256)]


def webp(image):
    width, height, px = image
    bits = Bits()
    bits.put(0x2F, 8)
    bits.put(width - 1, 14)
    bits.put(height - 1, 14)
    bits.put(0, 1)  # no alpha
    bits.put(0, 3)  # version
    bits.put(0, 1)  # no transform
    bits.put(0, 1)  # no colour cache
    bits.put(0, 1)  # no meta prefix codes

    def flat_code(symbols):
        # Every literal 8 bits long; the code-length code holds the lengths 0 and 8, one bit each.
        bits.put(0, 1)  # normal code
        bits.put(12 - 4, 4)  # code length code lengths up to the position of 8
        order = [17, 18, 0, 1, 2, 3, 4, 5, 16, 6, 7, 8]
        for symbol in order:
            bits.put(1 if symbol in (0, 8) else 0, 3)
        bits.put(0, 1)  # all symbols follow
        for s in range(symbols):
            bits.put(1 if s < 256 else 0, 1)  # canonical: length 0 is "0", length 8 is "1"

    def single_code(symbol):
        bits.put(1, 1)  # simple code
        bits.put(0, 1)  # one symbol
        bits.put(1, 1)  # of eight bits
        bits.put(symbol, 8)

    flat_code(256 + 24)  # green and the length prefixes
    flat_code(256)  # red
    flat_code(256)  # blue
    single_code(255)  # alpha
    single_code(0)  # distance
    for row in px:
        for r, g, b in row:
            bits.put(REVERSED[g], 8)
            bits.put(REVERSED[r], 8)
            bits.put(REVERSED[b], 8)
    data = bits.done()
    chunk = b"VP8L" + struct.pack("<I", len(data)) + data + (b"\x00" if len(data) % 2 else b"")
    return b"RIFF" + struct.pack("<I", 4 + len(chunk)) + b"WEBP" + chunk


def jpeg(image, work):
    source = os.path.join(work, "photo.ppm")
    with open(source, "wb") as f:
        f.write(ppm(image))
    try:
        return subprocess.run(["cjpeg", "-quality", "88", source], check=True, capture_output=True).stdout
    finally:
        os.remove(source)


def legacy_xls():
    """The header of an old binary workbook (an OLE2 compound file): no preview is offered."""
    header = bytes.fromhex("d0cf11e0a1b11ae1") + bytes(16) + struct.pack("<HHHH", 0x3E, 3, 0xFFFE, 9)
    return header + bytes(512 - len(header)) + b"Workbook" + bytes(1528)


def sync_log(lines=25_000):
    """A worker's log, longer than the code view shows (it stops at 20,000 lines)."""
    levels = ["INFO", "INFO", "INFO", "DEBUG", "WARN", "INFO", "ERROR", "INFO"]
    out = []
    for i in range(lines):
        seconds = 8 * 3600 + i * 3
        stamp = "2026-12-14T%02d:%02d:%02dZ" % (seconds // 3600 % 24, seconds // 60 % 60, seconds % 60)
        level = levels[i % len(levels)]
        if level == "ERROR":
            text = "push of batch %d failed: HTTP 503 from crm.example.com, retrying in 30 s" % (i // 8)
        elif level == "WARN":
            text = "batch %d took %d ms, above the 800 ms budget" % (i // 8, 800 + i % 400)
        else:
            text = "synced %d contacts in batch %d (cursor %08x)" % (40 + i % 60, i // 8, i * 2654435761 % 2**32)
        out.append("%s %-5s sync-worker: %s" % (stamp, level, text))
    return ("\n".join(out) + "\n").encode()


def trials_json(items=1_500):
    """The analytics dashboard's trial export, on one line as minified JSON is."""
    posts = ["how-we-cut-our-meeting-load-in-half", "the-async-stand-up-template",
             "five-automations-every-ops-team-needs", "pricing-page-teardown"]
    parts = []
    for i in range(items):
        parts.append('{"id":"trl_%05d","post":"%s","started":"2026-%02d-%02dT%02d:%02d:00Z","plan":"%s","converted":%s}'
                     % (i, posts[i % len(posts)], 10 + i % 3, 1 + i % 28, i % 24, i % 60,
                        ["team", "pro", "starter"][i % 3], "true" if i % 5 == 0 else "false"))
    return ('{"quarter":"2026-Q4","source":"dashboard","trials":[' + ",".join(parts) + "]}").encode()


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    files = {
        "org-chart.png": lambda: png(org_chart()),
        "harbour-at-dusk.jpg": lambda: jpeg(photo(1200, 800, 0.2), out),
        "ridge-walk.webp": lambda: webp(photo(640, 420, 0.8)),
        "budget.xls": legacy_xls,
        "sync-worker.log": sync_log,
        "trials-export.min.json": trials_json,
    }
    for name, make in files.items():
        path = os.path.join(out, name)
        data = make()
        with open(path + ".tmp", "wb") as f:
            f.write(data)
        os.replace(path + ".tmp", path)


if __name__ == "__main__":
    main()
