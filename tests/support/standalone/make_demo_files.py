#!/usr/bin/env python3
"""Writes the demo account's attachment files (the "file" keys of demo_account.json) into a folder.

    make_demo_files.py OUT_DIR

Pictures are drawn here, so no image library is needed: PNG through zlib, the JPEG through
cjpeg (libjpeg-turbo-progs) from a PPM, and the WebP as lossless VP8L with flat prefix codes.
The Word report is written with python3-docx.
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


WORD_NS = "http://schemas.openxmlformats.org/wordprocessingml/2006/main"
FOOTNOTES = [
    "On-time means delivered inside the promised two-hour window; failed first attempts count as late.",
    "Gdańsk opened in week 31, so its quarter covers nine weeks only.",
]


def word_report():
    """The quarterly operations report shared by Nova: two sections (the second in landscape), a
    header and a footer, headings, a numbered list, a long table whose header row repeats on the
    next page, the org chart as a picture and two footnotes. Written with python3-docx, which on
    some machines only the system interpreter has."""
    try:
        import docx  # noqa: F401
    except ImportError:
        if sys.executable == "/usr/bin/python3":
            raise
        return subprocess.run(["/usr/bin/python3", __file__, "--word-report"], check=True,
                              stdout=subprocess.PIPE).stdout
    import io
    import docx
    from docx.enum.section import WD_ORIENT, WD_SECTION
    from docx.opc.packuri import PackURI
    from docx.opc.part import Part
    from docx.oxml import OxmlElement
    from docx.oxml.ns import qn
    from docx.shared import Inches, Pt, RGBColor

    document = docx.Document()
    section = document.sections[0]
    section.header.paragraphs[0].text = "Northwind Logistics · Q3 operations report"
    section.footer.paragraphs[0].text = "Internal — prepared by the operations team, October"

    def footnote_ref(paragraph, number):
        run = paragraph.add_run()
        props = OxmlElement("w:rPr")
        align = OxmlElement("w:vertAlign")
        align.set(qn("w:val"), "superscript")
        props.append(align)
        run._r.append(props)
        ref = OxmlElement("w:footnoteReference")
        ref.set(qn("w:id"), str(number))
        run._r.append(ref)

    document.add_heading("Q3 operations report", 0)
    intro = document.add_paragraph(
        "This report covers July to September for the six depots of the northern region. "
        "Deliveries grew by 14 % on the second quarter while the share delivered on time ")
    intro.add_run("rose from 91.2 % to 94.6 %").bold = True
    intro.add_run(".")
    footnote_ref(intro, 1)
    document.add_paragraph(
        "The gains came mostly from the new routing rules in Aarhus and Malmö and from moving "
        "the late shift in Hamburg forward by an hour. Fuel costs per parcel fell slightly; "
        "overtime did not.")

    document.add_heading("1. Summary", 1)
    document.add_paragraph(
        "Three decisions are asked of the leadership meeting on the 24th. Each comes with the "
        "figures behind it in section 2 and the full depot table in the appendix.")
    for item in [
        "Keep the Aarhus routing rules and roll them out to Oslo and Gdańsk in November.",
        "Fund two more vans for Hamburg before the December peak (about €96,000).",
        "Move the weekly depot review from Friday to Tuesday, so that fixes land in the same week.",
    ]:
        document.add_paragraph(item, style="List Number")
    document.add_paragraph(
        "None of the three needs new headcount. The van purchase is the only item above the "
        "regional budget line and needs sign-off from finance.")

    document.add_heading("2. Delivery performance", 1)
    document.add_paragraph(
        "The table lists every depot and week of the quarter: parcels delivered, the share on "
        "time and the parcels that needed a second attempt. Its header row repeats on every page.")
    depots = ["Aarhus", "Hamburg", "Malmö", "Oslo", "Gdańsk", "Rotterdam"]
    table = document.add_table(rows=1, cols=5)
    table.style = "Table Grid"
    header = table.rows[0]
    trPr = header._tr.get_or_add_trPr()
    repeat = OxmlElement("w:tblHeader")
    trPr.append(repeat)
    for cell, text in zip(header.cells, ["Depot", "Week", "Parcels", "On time", "Second attempts"]):
        cell.text = ""
        run = cell.paragraphs[0].add_run(text)
        run.bold = True
        shade = OxmlElement("w:shd")
        shade.set(qn("w:val"), "clear")
        shade.set(qn("w:fill"), "DCE6F2")
        cell._tc.get_or_add_tcPr().append(shade)
    for week in range(27, 40):
        for index, depot in enumerate(depots):
            if depot == "Gdańsk" and week < 31:
                continue
            parcels = 4200 + (week * 37 + index * 611) % 1900
            on_time = 90.5 + ((week * 13 + index * 7) % 80) / 10
            cells = table.add_row().cells
            for cell, text in zip(cells, [depot, str(week), f"{parcels:,}", f"{on_time:.1f} %",
                                          str(40 + (week * index) % 95)]):
                cell.text = text
    note = document.add_paragraph("Gdańsk figures start in week 31.")
    footnote_ref(note, 2)

    document.add_heading("3. The regional team", 1)
    document.add_paragraph(
        "After the reshuffle in August each depot lead reports to one of two area managers. "
        "The chart shows the new lines of reporting.")
    document.add_picture(io.BytesIO(png(org_chart())), width=Inches(5.5))
    document.paragraphs[-1].runs[0]._r.xpath(".//wp:docPr")[0].set(
        "descr", "Org chart of the northern region after the August reshuffle")
    closing = document.add_paragraph("Questions about the figures go to ")
    closing.add_run("Priya Raman").italic = True
    closing.add_run(" in the operations team.")

    appendix = document.add_section(WD_SECTION.NEW_PAGE)
    appendix.orientation = WD_ORIENT.LANDSCAPE
    appendix.page_width, appendix.page_height = section.page_height, section.page_width
    document.add_heading("Appendix: cost per parcel by depot", 1)
    costs = document.add_table(rows=1, cols=4)
    costs.style = "Table Grid"
    for cell, text in zip(costs.rows[0].cells, ["Depot", "July", "August", "September"]):
        cell.text = text
    for index, depot in enumerate(depots):
        cells = costs.add_row().cells
        cells[0].text = depot
        for month in range(3):
            cells[month + 1].text = f"€{2.10 + ((index * 3 + month * 5) % 11) / 20:.2f}"
    tail = document.add_paragraph("All costs exclude the one-off van leasing fee.")
    tail.runs[0].font.size = Pt(9)
    tail.runs[0].font.color.rgb = RGBColor(0x55, 0x5A, 0x64)

    notes = [f'<w:footnotes xmlns:w="{WORD_NS}">',
             '<w:footnote w:type="separator" w:id="-1"><w:p><w:r><w:separator/></w:r></w:p></w:footnote>',
             '<w:footnote w:type="continuationSeparator" w:id="0"><w:p><w:r><w:continuationSeparator/></w:r></w:p></w:footnote>']
    for number, text in enumerate(FOOTNOTES, start=1):
        notes.append(f'<w:footnote w:id="{number}"><w:p><w:r><w:rPr><w:vertAlign w:val="superscript"/>'
                     f'</w:rPr><w:footnoteRef/></w:r><w:r><w:rPr><w:sz w:val="18"/></w:rPr>'
                     f'<w:t xml:space="preserve"> {text}</w:t></w:r></w:p></w:footnote>')
    notes.append("</w:footnotes>")
    part = Part(PackURI("/word/footnotes.xml"),
                "application/vnd.openxmlformats-officedocument.wordprocessingml.footnotes+xml",
                "".join(notes).encode("utf-8"), document.part.package)
    document.part.relate_to(
        part, "http://schemas.openxmlformats.org/officeDocument/2006/relationships/footnotes")

    out = io.BytesIO()
    document.save(out)
    return out.getvalue()


def main():
    if sys.argv[1:] == ["--word-report"]:
        sys.stdout.buffer.write(word_report())
        return
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    files = {
        "org-chart.png": lambda: png(org_chart()),
        "harbour-at-dusk.jpg": lambda: jpeg(photo(1200, 800, 0.2), out),
        "ridge-walk.webp": lambda: webp(photo(640, 420, 0.8)),
        "budget.xls": legacy_xls,
        "q3-operations-report.docx": word_report,
    }
    for name, make in files.items():
        path = os.path.join(out, name)
        data = make()
        with open(path + ".tmp", "wb") as f:
            f.write(data)
        os.replace(path + ".tmp", path)


if __name__ == "__main__":
    main()
