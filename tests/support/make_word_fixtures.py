#!/usr/bin/python3
"""Makes the real Word packages that the Word reader's tests open, into a cache directory.

    /usr/bin/python3 tests/support/make_word_fixtures.py OUTDIR

report.docx and tables.docx are written with python3-docx (the pictures of tables.docx are
bytes this script writes itself); every .fodt text source in
tests/services/viewer/word/fixtures is converted by LibreOffice (libreoffice-writer-nogui), which
writes footnotes, fields, lists and sections the way an office suite does. A package already in
OUTDIR is kept. The packages are never committed.
"""

import io
import os
import struct
import subprocess
import sys
import zlib

import docx

SOURCES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "services", "viewer",
                       "word", "fixtures")


def make_report(path):
    document = docx.Document()
    document.add_heading("Quarterly report", level=0)
    document.add_heading("Summary", level=1)
    paragraph = document.add_paragraph("Revenue grew by ")
    paragraph.add_run("twelve percent").bold = True
    paragraph.add_run(" this quarter.")
    document.add_paragraph("Hiring", style="List Number")
    document.add_paragraph("Training", style="List Number")
    document.add_heading("Outlook", level=2)
    document.add_paragraph("Steady.")
    document.save(path)


def png_bytes(width, height):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))
    rows = b"".join(b"\0" + b"\x80\x40\x20" * width for _ in range(height))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


def gif_bytes(width, height):
    return (b"GIF89a" + struct.pack("<HHBBB", width, height, 0x80, 0, 0) + b"\0\0\0\xff\xff\xff"
            + b",\0\0\0\0" + struct.pack("<HH", width, height) + b"\0\x02\x02\x44\x01\0;")


def bmp_bytes(width, height):
    row = (b"\x20\x40\x80" * width).ljust((width * 3 + 3) // 4 * 4, b"\0")
    pixels = row * height
    header = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(pixels), 2835, 2835, 0, 0)
    return b"BM" + struct.pack("<IHHI", 14 + len(header) + len(pixels), 0, 0, 54) + header + pixels


def jpeg_bytes(width, height):
    # Only the markers a reader sizes a picture by: JFIF, one baseline frame, an empty scan.
    app0 = b"JFIF\0\x01\x01\x01\0\x48\0\x48\0\0"
    sof0 = b"\x08" + struct.pack(">HH", height, width) + b"\x01\x01\x11\0"
    sos = b"\x01\x01\0\0\x3f\0"
    segment = lambda marker, data: b"\xff" + marker + struct.pack(">H", len(data) + 2) + data
    return (b"\xff\xd8" + segment(b"\xe0", app0) + segment(b"\xc0", sof0) + segment(b"\xda", sos)
            + b"\0\xff\xd9")


def make_tables(path):
    from docx.shared import Pt
    document = docx.Document()
    document.add_paragraph("Inventory")
    table = document.add_table(rows=3, cols=3)
    table.style = "Table Grid"
    for row, texts in enumerate([["Item", "Count", "Note"], ["Bolts", "40", "steel"],
                                 ["Nuts", "60", "brass"]]):
        for column, text in enumerate(texts):
            table.cell(row, column).text = text
    # A horizontal merge over the first row's last two cells, a vertical one down the first column.
    table.cell(0, 1).merge(table.cell(0, 2)).text = "Stock"
    table.cell(1, 0).merge(table.cell(2, 0)).text = "Parts"
    for cell in table.columns[0].cells:
        cell.width = Pt(144)
    pictures = document.add_paragraph("Pictures: ")
    for maker, size in ((png_bytes, (20, 10)), (jpeg_bytes, (40, 30)), (gif_bytes, (16, 16)),
                        (bmp_bytes, (8, 4))):
        pictures.add_run().add_picture(io.BytesIO(maker(*size)))
    document.add_paragraph("End.")
    document.save(path)


def convert_sources(sources, out):
    """Converts every .fodt of `sources` not yet in `out` to .docx with LibreOffice."""
    pending = [os.path.join(sources, name) for name in sorted(os.listdir(sources))
               if name.endswith(".fodt")
               and not os.path.exists(os.path.join(out, name[:-5] + ".docx"))]
    if pending:
        # A profile of its own, so that no other LibreOffice holds its lock.
        profile = "file://" + os.path.join(out, "lo-profile")
        subprocess.run(["soffice", "-env:UserInstallation=" + profile, "--headless",
                        "--convert-to", "docx", "--outdir", out] + pending,
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       timeout=300)


def main():
    out = os.path.abspath(sys.argv[1])
    os.makedirs(out, exist_ok=True)
    report = os.path.join(out, "report.docx")
    if not os.path.exists(report):
        make_report(report)
    tables = os.path.join(out, "tables.docx")
    if not os.path.exists(tables):
        make_tables(tables)
    convert_sources(SOURCES, out)


if __name__ == "__main__":
    main()
