#!/usr/bin/env python3
"""Writes the demo account's attachment files (the "file" keys of demo_account.json) into a folder.

    make_demo_files.py OUT_DIR

Pictures are drawn here, so no image library is needed: PNG through zlib, the JPEG through
cjpeg (libjpeg-turbo-progs) from a PPM, and the WebP as lossless VP8L with flat prefix codes.
The Word report is written with python3-docx.
The PDFs are written object by object, with their outlines.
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


def pdf_text(value):
    """A PDF literal string, brackets and backslashes escaped; encoded as cp1252 (WinAnsi) later."""
    value = value.replace("\\", "\\\\").replace("(", "\\(").replace(")", "\\)")
    return "(" + value + ")"


def wrap(text, width):
    lines, line = [], ""
    for word in text.split():
        if line and len(line) + 1 + len(word) > width:
            lines.append(line)
            line = word
        else:
            line = word if not line else line + " " + word
    if line:
        lines.append(line)
    return lines


def pdf(pages, outline, title):
    """A PDF of US Letter text pages with an outline.

    pages: a list of pages, each a list of ("h1" | "h2" | "p", text) blocks, set top to bottom.
    outline: a list of (title, page index, children) with children of the same shape.
    Headings are Helvetica-Bold, text Helvetica; long paragraphs wrap and run on to no next page
    (the caller sizes them)."""
    objects = {}  # number -> bytes
    count = [4]

    def new():
        count[0] += 1
        return count[0]

    page_ids = []
    heading_y = {}  # (page, heading text) -> y, for the outline's destinations
    for index, blocks in enumerate(pages):
        ops, y = ["BT"], 740
        for kind, text in blocks:
            size, font, lead, width = {"h1": (22, "F2", 30, 48), "h2": (14, "F2", 22, 70), "p": (11, "F1", 15, 92)}[kind]
            if kind != "p":
                y -= 8
                heading_y[(index, text)] = y + size
            for line in wrap(text, width):
                ops.append("/%s %d Tf 1 0 0 1 72 %d Tm %s Tj" % (font, size, y, pdf_text(line)))
                y -= lead
            y -= 6
        ops.append("/F1 9 Tf 1 0 0 1 300 40 Tm (%d) Tj" % (index + 1))
        ops.append("ET")
        stream = "\n".join(ops).encode("cp1252")
        content = new()
        objects[content] = b"<< /Length %d >>\nstream\n" % len(stream) + stream + b"\nendstream"
        page = new()
        page_ids.append(page)
        objects[page] = (b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] "
                         b"/Resources << /Font << /F1 3 0 R /F2 4 0 R >> >> /Contents %d 0 R >>" % content)

    def items(entries, parent):
        ids = [new() for _ in entries]
        for i, (text, page, children) in enumerate(entries):
            y = heading_y.get((page, text), 760)
            fields = ["/Title " + pdf_text(text), "/Parent %d 0 R" % parent,
                      "/Dest [%d 0 R /XYZ 0 %d null]" % (page_ids[page], y)]
            if i > 0:
                fields.append("/Prev %d 0 R" % ids[i - 1])
            if i + 1 < len(ids):
                fields.append("/Next %d 0 R" % ids[i + 1])
            if children:
                kids = items(children, ids[i])
                fields += ["/First %d 0 R" % kids[0], "/Last %d 0 R" % kids[-1], "/Count %d" % len(kids)]
            objects[ids[i]] = ("<< " + " ".join(fields) + " >>").encode("cp1252")
        return ids

    root = new()
    top = items(outline, root)
    objects[root] = b"<< /Type /Outlines /First %d 0 R /Last %d 0 R /Count %d >>" % (top[0], top[-1], len(top))
    objects[1] = b"<< /Type /Catalog /Pages 2 0 R /Outlines %d 0 R /PageMode /UseOutlines >>" % root
    objects[2] = b"<< /Type /Pages /Kids [%s] /Count %d >>" % (b" ".join(b"%d 0 R" % i for i in page_ids), len(page_ids))
    objects[3] = b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"
    objects[4] = b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica-Bold /Encoding /WinAnsiEncoding >>"
    info = new()
    objects[info] = b"<< /Title " + pdf_text(title).encode("cp1252") + b" /Producer (Orvo demo) >>"
    out = bytearray(b"%PDF-1.4\n%\xe2\xe3\xcf\xd3\n")
    offsets = {}
    for number in sorted(objects):
        offsets[number] = len(out)
        out += b"%d 0 obj\n" % number + objects[number] + b"\nendobj\n"
    xref = len(out)
    size = max(objects) + 1
    out += b"xref\n0 %d\n0000000000 65535 f \n" % size
    for number in range(1, size):
        out += b"%010d 00000 n \n" % offsets[number]
    out += b"trailer\n<< /Size %d /Root 1 0 R /Info %d 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (size, info, xref)
    return bytes(out)


def board_report():
    """Nova's board update: twelve pages, one heading each, with the hiring plan on page 7."""
    sections = [
        ("Board update \u2014 Q3 2026", ["Prepared for the board meeting of 14 October 2026.",
                                          "This report covers the third quarter: revenue, customers, product, the hiring plan, costs, risks and runway, and ends with the three decisions we ask of the board."], []),
        ("Contents", ["Summary 3. Revenue 4. Customers 5. Product 6. Hiring plan 7. Costs 8. Risks 9. Operations 10. Runway 11. Asks of the board 12."], []),
        ("Summary", ["The quarter closed ahead of plan on revenue and slightly behind on hiring. Net revenue retention held at 118 percent, and the two largest renewals of the year closed in September.",
                     "The main risk remains the partner contract, which is still unsigned; its terms affect the launch date and the second half of the hiring plan."], ["Highlights", "What changed since Q2"]),
        ("Revenue", ["Recurring revenue grew 14 percent over the quarter to 4.8 million euros annualised. New business contributed 0.41 million, expansion 0.27 million, and churn took back 0.09 million.",
                     "Services revenue was flat; we continue to steer customers towards the self-serve onboarding introduced in July."], ["Recurring revenue", "Services"]),
        ("Customers", ["We ended the quarter with 312 paying customers, 41 of them on the enterprise plan. Logo churn fell to 1.9 percent per quarter.",
                       "Time to first value dropped from eleven days to six after the onboarding changes."], []),
        ("Product", ["The quarter shipped the document viewer, offline drafts and the new scheduling flow. The public launch is set for the 15th, after the partner briefing on the 9th.",
                     "Usage of the assistant features doubled; the most requested next step is shared workspaces."], ["Shipped this quarter", "Next quarter"]),
        ("Hiring plan", ["We plan 14 new roles by the end of March: 6 in engineering, 4 in go-to-market, 2 in support and 2 in operations. Eight of them are budgeted for Q4.",
                         "Engineering hires focus on the platform team, which lost one senior engineer to the growth team last month. Go-to-market hires start after the partner contract is signed.",
                         "The plan keeps the cost of new hires within the runway set out on page 11."], ["Engineering", "Go-to-market", "Support and operations"]),
        ("Costs", ["Operating costs were 2.1 million euros for the quarter, 3 percent under budget. Cloud costs grew more slowly than usage after the storage migration."], []),
        ("Risks", ["The partner contract is not signed yet. Support for launch week is one person short. A large customer is reviewing its contract for next year."], ["Partner contract", "Launch week support"]),
        ("Operations", ["The office move is complete and the new lease runs until 2032 with a break clause in June 2028. Security review findings from July are closed."], []),
        ("Runway", ["With the hiring plan as proposed, cash lasts 26 months at the current burn; without new hires, 34 months. A delay of the partner contract by one quarter shortens the runway by two months."], []),
        ("Asks of the board", ["First, approve the hiring plan of page 7. Second, approve the budget for the partner launch. Third, agree the date of the next review in January."], []),
    ]
    filler = ("The figures in this section come from the finance system as of 30 September and were "
              "reviewed with the team leads. Where a number differs from the last update, the reason is "
              "noted in the text. Questions before the meeting go to Nova, who prepared this report.")
    pages, outline = [], []
    for index, (heading, paragraphs, subheadings) in enumerate(sections):
        blocks = [("h1", heading)] + [("p", text) for text in paragraphs]
        children = []
        for sub in subheadings:
            blocks += [("h2", sub), ("p", filler)]
            children.append((sub, index, []))
        if index > 1:
            blocks.append(("p", filler))
        pages.append(blocks)
        outline.append((heading, index, children))
    return pdf(pages, outline, "Board update Q3 2026")


def office_lease():
    """Atlas's lease: sixty pages of numbered clauses, two pages each, in the outline."""
    topics = ["Definitions", "The premises", "Term", "Rent", "Rent review", "Service charge", "Deposit",
              "Use", "Alterations", "Repairs", "Insurance", "Utilities", "Access", "Signage", "Parking",
              "Assignment", "Subletting", "Break clause", "Quiet enjoyment", "Compliance", "Environment",
              "Indemnity", "Default", "Forfeiture", "Notices", "Dispute resolution", "Yielding up",
              "Data and privacy", "Governing law", "Signatures"]
    clause = ("The Tenant shall observe this clause throughout the Term. Any consent of the Landlord under "
              "this clause shall not be unreasonably withheld or delayed, and shall be given in writing. "
              "Costs reasonably incurred by the Landlord in connection with this clause are payable by the "
              "Tenant within twenty-one days of a written demand.")
    pages, outline = [], []
    for number, topic in enumerate(topics, start=1):
        first = [("h1", "%d. %s" % (number, topic))]
        first += [("p", "%d.%d %s" % (number, part, clause)) for part in range(1, 6)]
        if topic == "Break clause":
            first.insert(1, ("p", "%d.0 The Tenant may end this lease on 30 June 2028 by giving not less than six months' written notice." % number))
        second = [("h2", "%d. %s (continued)" % (number, topic))]
        second += [("p", "%d.%d %s" % (number, part, clause)) for part in range(6, 11)]
        outline.append(("%d. %s" % (number, topic), len(pages), [("Continued", len(pages) + 1, [])]))
        pages += [first, second]
    return pdf(pages, outline, "Office lease 2027")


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


def launch_deck():
    """Nova's Q4 launch plan: the presentation writer of the reader's tests (tests/support/
    make_slide_fixtures.py) with a master carrying the logo, title and content layouts, a picture,
    a table, a chart placeholder, speaker notes and a hidden backup slide."""
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
    import tempfile
    import make_slide_fixtures as fx

    fx.MASTER = fx.MASTER.replace('["ACME"]', '["LUMA"]').replace(">ACME<", ">LUMA<")
    deck = fx.Deck()
    deck.parts["ppt/media/image1.png"] = png(photo(640, 420, 0.45))
    deck.parts["ppt/media/image2.png"] = png(org_chart(480, 300))

    def chart(shape_id, x, y, w, h):
        return (f'<p:graphicFrame><p:nvGraphicFramePr><p:cNvPr id="{shape_id}" name="Chart {shape_id}"/>'
                f'<p:cNvGraphicFramePr/><p:nvPr/></p:nvGraphicFramePr>'
                f'{fx.xfrm(x, y, w, h).replace("a:xfrm", "p:xfrm")}<a:graphic><a:graphicData '
                'uri="http://schemas.openxmlformats.org/drawingml/2006/chart"><c:chart '
                'xmlns:c="http://schemas.openxmlformats.org/drawingml/2006/chart" r:id="rId5"/>'
                '</a:graphicData></a:graphic></p:graphicFrame>')

    def table(shape_id, rows, x=40, y=130, width=880, row_height=34):
        columns = len(rows[0])
        grid = "".join(f'<a:gridCol w="{int(width / columns * fx.EMU)}"/>' for _ in range(columns))
        body = ""
        for number, row in enumerate(rows):
            cells = ""
            for text in row:
                fill = ('<a:solidFill><a:srgbClr val="1F2A44"/></a:solidFill>' if number == 0
                        else '<a:solidFill><a:srgbClr val="F2F4F8"/></a:solidFill>' if number % 2
                        else "")
                colour = ' <a:solidFill><a:srgbClr val="FFFFFF"/></a:solidFill>' if number == 0 else ""
                bold = ' b="1"' if number == 0 else ""
                cells += (f'<a:tc><a:txBody><a:bodyPr/><a:lstStyle/><a:p><a:r><a:rPr lang="en-US" '
                          f'sz="1600"{bold}>{colour}</a:rPr><a:t>{text}</a:t></a:r></a:p></a:txBody>'
                          f'<a:tcPr>{fill}</a:tcPr></a:tc>')
            body += f'<a:tr h="{int(row_height * fx.EMU)}">{cells}</a:tr>'
        return (f'<p:graphicFrame><p:nvGraphicFramePr><p:cNvPr id="{shape_id}" name="Table {shape_id}"/>'
                f'<p:cNvGraphicFramePr/><p:nvPr/></p:nvGraphicFramePr>'
                f'{fx.xfrm(x, y, width, len(rows) * row_height).replace("a:xfrm", "p:xfrm")}'
                '<a:graphic><a:graphicData uri="http://schemas.openxmlformats.org/drawingml/2006/table">'
                f'<a:tbl><a:tblPr firstRow="1"/><a:tblGrid>{grid}</a:tblGrid>{body}</a:tbl>'
                '</a:graphicData></a:graphic></p:graphicFrame>')

    title = lambda text: fx.placeholder(2, "title", None, None, [text])
    content = lambda texts, idx=1, shape_id=3, position=None: fx.placeholder(
        shape_id, None, idx, position, texts)
    deck.add_slide(fx.slide(fx.placeholder(2, "ctrTitle", None, None, ["Q4 launch plan"])
                            + fx.placeholder(3, "subTitle", 1, None,
                                             ["Leadership review, Thursday 10:00"])), 1,
                   notes=["Welcome everyone; this takes twenty minutes.",
                          "Goal: agree on the launch date and the two open risks."])
    deck.add_slide(fx.slide(title("Where the beta stands")
                            + content(["42 design partners, 31 of them active every week",
                                       "NPS 61, up from 48 in August",
                                       "Onboarding down to 9 minutes",
                                       "The partner contract is still open"],
                                      position=(40, 120, 520, 360))
                            + fx.picture(4, "rId2", 590, 140, 330, 217, "Beta partners at the Berlin workshop")),
                   2, notes=["Start with the Berlin workshop photo: that is where the onboarding "
                             "changes came from.", "", "Priya has the partner numbers if asked."],
                   media=[("rId2", "image1.png")])
    deck.add_slide(fx.slide(title("Launch timeline")
                            + table(3, [["Milestone", "Date", "Owner"],
                                        ["Partner briefing", "9 December", "Sam Ortiz"],
                                        ["Pricing page live", "12 December", "Priya Nair"],
                                        ["Public launch", "15 December, 10:00 CET", "Nova"],
                                        ["First review", "8 January", "Leadership"]])), 2,
                   notes=["The public launch date only moves if the partner contract slips."])
    deck.add_slide(fx.slide(title("Sign-ups by week")
                            + chart(3, 60, 120, 560, 360)
                            + fx.box(4, 650, 140, 270, 120, ["Trials convert at 18%",
                                                             "Team plan leads"], fill="E7ECF5")), 2,
                   notes=["The chart is the dashboard export from Monday."])
    deck.add_slide(fx.slide(title("Team after the reshuffle")
                            + fx.picture(3, "rId2", 240, 120, 480, 300, "Org chart after the reshuffle")),
                   2, media=[("rId2", "image2.png")])
    deck.add_slide(fx.slide(title("Risks and mitigations")
                            + content(["Partner contract unsigned", "Support load at launch"],
                                      position=(40, 120, 430, 360))
                            + content(["Legal review booked for Monday",
                                       "Two extra support shifts in launch week"], idx=2, shape_id=4,
                                      position=(490, 120, 430, 360))), 4,
                   notes=["Ask for a decision on the support shifts today."])
    deck.add_slide(fx.slide(title("Backup: pricing scenarios")
                            + content(["Starter 12 EUR, Team 29 EUR, Pro 59 EUR",
                                       "Annual plans at two months free"]), ' show="0"'), 2,
                   notes=["Only if pricing comes up."])
    deck.add_slide(fx.slide(fx.placeholder(2, "title", None, None, ["Questions?"])), 3)
    with tempfile.TemporaryDirectory() as work:
        path = os.path.join(work, "deck.pptx")
        deck.write(path)
        with open(path, "rb") as f:
            return f.read()


def main():
    if sys.argv[1:] == ["--word-report"]:
        sys.stdout.buffer.write(word_report())
        return
    if sys.argv[1:] == ["--launch-deck"]:
        sys.stdout.buffer.write(launch_deck())
        return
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
        "q3-operations-report.docx": word_report,
        "board-update-q3.pdf": board_report,
        "office-lease-2027.pdf": office_lease,
        "scorecards.xlsx": lambda: scorecards_xlsx(out),
        "q4-launch-plan.pptx": launch_deck,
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
