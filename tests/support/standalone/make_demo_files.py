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


def scorecards_xlsx(work):
    """Interview scorecards: a summary with a merged title, frozen header, a hidden row, a shared
    formula and an overflowing note, and one sheet of interview scores per candidate."""
    import io
    import re
    import zipfile
    import openpyxl
    from openpyxl.styles import Alignment, Border, Font, PatternFill, Side

    title_fill = PatternFill("solid", fgColor="1F4E78")
    head_fill = PatternFill("solid", fgColor="DDEBF7")
    good_fill = PatternFill("solid", fgColor="E2EFDA")
    thin = Side(style="thin", color="9BC2E6")
    boxed = Border(top=thin, bottom=thin, left=thin, right=thin)
    book = openpyxl.Workbook()
    summary = book.active
    summary.title = "Summary"
    summary.merge_cells("A1:F1")
    summary["A1"] = "Interview scorecards: senior platform engineer"
    summary["A1"].font = Font(bold=True, size=14, color="FFFFFF")
    summary["A1"].fill = title_fill
    summary["A1"].alignment = Alignment(horizontal="center")
    summary["A2"] = "Panel of 12 May; scores out of 5"
    summary["A2"].font = Font(italic=True, color="595959")
    heads = ["Candidate", "Interviews", "Technical", "Communication", "Overall", "Recommendation"]
    for column, head in enumerate(heads, start=1):
        cell = summary.cell(row=3, column=column, value=head)
        cell.font = Font(bold=True)
        cell.fill = head_fill
        cell.border = boxed
    people = [
        ("Jordan Reyes", 4, 4.6, 4.4, "Hire"),
        ("Casey Morgan", 4, 3.9, 4.5, "Hire for the mid role"),
        ("Priya Natarajan", 3, 4.1, 3.6, "Second round"),
        ("Sam Okafor (withdrew)", 1, 3.2, 3.8, "-"),
        ("Lee Jensen", 3, 3.4, 3.1, "No hire"),
    ]
    overall = {}
    for offset, (name, interviews, technical, talk, verdict) in enumerate(people):
        row = 4 + offset
        summary.cell(row=row, column=1, value=name)
        summary.cell(row=row, column=2, value=interviews)
        for column, value in ((3, technical), (4, talk)):
            summary.cell(row=row, column=column, value=value).number_format = "0.0"
        cell = summary.cell(row=row, column=5, value="=AVERAGE(C%d:D%d)" % (row, row))
        cell.number_format = "0.00"
        overall["E%d" % row] = (technical + talk) / 2
        summary.cell(row=row, column=6, value=verdict)
        if verdict == "Hire":
            for column in range(1, 7):
                summary.cell(row=row, column=column).fill = good_fill
    summary.row_dimensions[7].hidden = True
    summary["A10"] = ("Note: Overall is the mean of the technical and communication scores; "
                      "Jordan's reference check comes back on Friday, Casey's on Monday.")
    summary["A10"].font = Font(color="C00000")
    summary["A12"] = "Offer budget"
    summary["B12"] = 148000
    summary["B12"].number_format = '"$"#,##0'
    summary["A13"] = "Signing bonus"
    summary["B13"] = 0.08
    summary["B13"].number_format = "0%"
    for letter, width in zip("ABCDEF", (24, 11, 11, 15, 10, 24)):
        summary.column_dimensions[letter].width = width
    summary.freeze_panes = "B4"

    panels = {
        "Jordan": [("2027-05-03", "Ana Silva", "System design", 5, 0.4),
                   ("2027-05-05", "Tom Becker", "Coding", 4, 0.3),
                   ("2027-05-07", "Mia Chen", "Team fit", 4, 0.2),
                   ("2027-05-10", "Raj Patel", "Bar raiser", 5, 0.1)],
        "Casey": [("2027-05-04", "Ana Silva", "System design", 4, 0.4),
                  ("2027-05-06", "Tom Becker", "Coding", 4, 0.3),
                  ("2027-05-07", "Mia Chen", "Team fit", 5, 0.2),
                  ("2027-05-11", "Raj Patel", "Bar raiser", 4, 0.1)],
    }
    import datetime
    for name, rows in panels.items():
        sheet = book.create_sheet(name)
        for column, head in enumerate(["Date", "Interviewer", "Focus", "Score", "Weight"], 1):
            cell = sheet.cell(row=1, column=column, value=head)
            cell.font = Font(bold=True)
            cell.fill = head_fill
        for offset, (day, who, focus, score, weight) in enumerate(rows):
            row = 2 + offset
            sheet.cell(row=row, column=1, value=datetime.date.fromisoformat(day)).number_format = "d mmm yyyy"
            sheet.cell(row=row, column=2, value=who)
            sheet.cell(row=row, column=3, value=focus)
            sheet.cell(row=row, column=4, value=score)
            sheet.cell(row=row, column=5, value=weight).number_format = "0%"
        sheet["C7"] = "Weighted score"
        sheet["C7"].font = Font(bold=True)
        sheet["D7"] = "=SUMPRODUCT(D2:D5,E2:E5)"
        sheet["D7"].number_format = "0.00"
        overall["%s!D7" % name] = sum(r[3] * r[4] for r in rows)
        for letter, width in zip("ABCDE", (13, 14, 16, 9, 9)):
            sheet.column_dimensions[letter].width = width
        sheet.freeze_panes = "A2"
    rubric = book.create_sheet("Rubric")
    rubric["A1"] = "Score"
    rubric["B1"] = "Meaning"
    for cell in (rubric["A1"], rubric["B1"]):
        cell.font = Font(bold=True)
    meanings = ["Clear no", "Below the bar", "At the bar for the mid role",
                "At the bar for the senior role", "Raises the bar: explains trade-offs unprompted, "
                "writes clear code and brings others along"]
    for score, meaning in enumerate(meanings, start=1):
        rubric.cell(row=1 + score, column=1, value=score)
        rubric.cell(row=1 + score, column=2, value=meaning).alignment = Alignment(wrap_text=True)
    rubric.column_dimensions["B"].width = 40

    out = io.BytesIO()
    book.save(out)
    # openpyxl writes neither cached formula values nor shared formulas: add both, so the file
    # reads as a spreadsheet application saves it.
    source = zipfile.ZipFile(io.BytesIO(out.getvalue()))
    result = io.BytesIO()
    sheet_names = ["Summary", "Jordan", "Casey", "Rubric"]
    with zipfile.ZipFile(result, "w", zipfile.ZIP_DEFLATED) as target:
        for item in source.infolist():
            data = source.read(item.filename)
            match = re.fullmatch(r"xl/worksheets/sheet(\d+)\.xml", item.filename)
            if match:
                name = sheet_names[int(match.group(1)) - 1]
                text = data.decode("utf-8")

                def cached(found):
                    ref, attributes, formula = found.group(1), found.group(2), found.group(3)
                    key = ref if name == "Summary" else "%s!%s" % (name, ref)
                    value = overall.get(key)
                    if value is None:
                        return found.group(0)
                    if name == "Summary":
                        formula_xml = ('<f t="shared" ref="E4:E8" si="0">%s</f>' % formula
                                       if ref == "E4" else '<f t="shared" si="0"/>')
                    else:
                        formula_xml = "<f>%s</f>" % formula
                    return '<c r="%s"%s>%s<v>%r</v></c>' % (ref, attributes, formula_xml, value)

                text = re.sub(r'<c r="([A-Z]+\d+)"([^>]*)><f>(.*?)</f><v\s*>\s*</v></c>', cached, text)
                data = text.encode("utf-8")
            target.writestr(item, data)
    return result.getvalue()


def main():
    try:
        import openpyxl  # noqa: F401
    except ImportError:
        # The workbook needs python3-openpyxl, which only the system's interpreter has.
        system = "/usr/bin/python3"
        if os.path.exists(system) and os.path.realpath(sys.executable) != os.path.realpath(system):
            os.execv(system, [system] + sys.argv)
        raise
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    files = {
        "org-chart.png": lambda: png(org_chart()),
        "harbour-at-dusk.jpg": lambda: jpeg(photo(1200, 800, 0.2), out),
        "ridge-walk.webp": lambda: webp(photo(640, 420, 0.8)),
        "budget.xls": legacy_xls,
        "scorecards.xlsx": lambda: scorecards_xlsx(out),
    }
    for name, make in files.items():
        path = os.path.join(out, name)
        data = make()
        with open(path + ".tmp", "wb") as f:
            f.write(data)
        os.replace(path + ".tmp", path)


if __name__ == "__main__":
    main()
