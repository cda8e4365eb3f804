#!/usr/bin/python3
"""Writes the Word documents of the reader's measurements (not committed: they are large).

    /usr/bin/python3 bench/make_bench_documents.py OUT_DIR

long.docx: about 550 pages, a heading every 20 paragraphs and 3,000 paragraphs of 90 words with
bold runs, written with python3-docx. blocks.docx: 20,500 short paragraphs (past the block cap).
units.docx: 900 paragraphs of 10,000 characters (past the text cap). The output is the same for
the same arguments.
"""

import os
import random
import sys

import docx

WORDS = ["report", "quarter", "growth", "market", "north", "south", "plan", "review", "paper",
         "ink", "customer", "budget", "figure", "result", "team", "office", "measure", "value"]


def write_long(path):
    rng = random.Random(550)
    document = docx.Document()
    document.add_heading("Annual review", level=0)
    for i in range(3000):
        if i % 20 == 0:
            document.add_heading("Section %d" % (i // 20 + 1), level=1 + (i // 20) % 3)
        words = [rng.choice(WORDS) for _ in range(90)]
        paragraph = document.add_paragraph(" ".join(words[:30]) + " ")
        paragraph.add_run(" ".join(words[30:40]) + " ").bold = True
        paragraph.add_run(" ".join(words[40:]) + ".")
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


if __name__ == "__main__":
    main()
