#!/usr/bin/python3
"""Writes the Word documents of the reader's measurements (not committed: they are large).

    /usr/bin/python3 bench/make_bench_documents.py OUT_DIR

long.docx: about 550 pages, a heading every 20 paragraphs and 3,000 paragraphs of 90 words with
bold runs, written with python3-docx. blocks.docx: 20,500 short paragraphs (past the block cap).
units.docx: 900 paragraphs of 10,000 characters (past the text cap). tables.docx: long.docx with
a 20 x 5 table every 200 paragraphs and a small PNG picture at every level-1 heading.
pictures.docx: 120 distinct pictures of about 0.5 MB each (noise, so they do not compress),
a package just under the reader's 64 MiB cap. The output is the same for the same arguments.
"""

import os
import random
import sys

import docx

WORDS = ["report", "quarter", "growth", "market", "north", "south", "plan", "review", "paper",
         "ink", "customer", "budget", "figure", "result", "team", "office", "measure", "value"]


def png_picture():
    import io
    import struct
    import zlib

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    rows = b"".join(b"\0" + b"\x30\x60\x90" * 64 for _ in range(32))
    return io.BytesIO(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 64, 32, 8, 2, 0, 0, 0))
                      + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


def write_long(path, tables=False):
    rng = random.Random(550)
    document = docx.Document()
    document.add_heading("Annual review", level=0)
    for i in range(3000):
        if tables and i % 200 == 199:
            table = document.add_table(rows=20, cols=5)
            for row in table.rows:
                for cell in row.cells:
                    cell.text = rng.choice(WORDS)
        if i % 20 == 0:
            level = 1 + (i // 20) % 3
            document.add_heading("Section %d" % (i // 20 + 1), level=level)
            if tables and level == 1:
                document.add_paragraph().add_run().add_picture(png_picture())
        words = [rng.choice(WORDS) for _ in range(90)]
        paragraph = document.add_paragraph(" ".join(words[:30]) + " ")
        paragraph.add_run(" ".join(words[30:40]) + " ").bold = True
        paragraph.add_run(" ".join(words[40:]) + ".")
    document.save(path)


def noise_picture(seed):
    import io
    import struct
    import zlib

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    rng = random.Random(seed)
    width, height = 400, 430
    rows = b"".join(b"\0" + rng.randbytes(3 * width) for _ in range(height))
    return io.BytesIO(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
                      + chunk(b"IDAT", zlib.compress(rows, 1)) + chunk(b"IEND", b""))


def write_pictures(path):
    document = docx.Document()
    for i in range(120):
        document.add_heading("Figure %d" % (i + 1), level=2)
        document.add_paragraph().add_run().add_picture(noise_picture(i), width=docx.shared.Inches(3))
    document.save(path)


def write_blocks(path):
    document = docx.Document()
    for i in range(20500):
        document.add_paragraph("Line %d" % i)
    document.save(path)


def write_units(path):
    # Random letters, so that the package stays under the reader's compression-ratio limit.
    rng = random.Random(8388608)
    document = docx.Document()
    for _ in range(900):
        document.add_paragraph("".join(rng.choice("abcdefghij ") for _ in range(10000)))
    document.save(path)


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    write_long(os.path.join(out, "long.docx"))
    write_blocks(os.path.join(out, "blocks.docx"))
    write_units(os.path.join(out, "units.docx"))
    write_long(os.path.join(out, "tables.docx"), tables=True)
    write_pictures(os.path.join(out, "pictures.docx"))


if __name__ == "__main__":
    main()
