#!/usr/bin/env python3
"""Writes the PDF view's benchmark document: 500 text pages with a 600-entry outline.

    make_bench_pdf.py OUT.pdf

It uses the demo files' PDF writer (tests/support/standalone/make_demo_files.py)."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "support", "standalone"))
from make_demo_files import pdf  # noqa: E402

PROSE = ("The committee reviewed the report on the state of the river and the bridges that cross it. "
         "In the first part the authors describe the survey, the methods they used and the limits of "
         "the data; in the second they set out the findings for each district and the repairs that "
         "the engineers recommend before the winter.")


def main():
    pages, outline = [], []
    for index in range(500):
        blocks = [("h1", "Chapter %d" % (index // 5 + 1))] if index % 5 == 0 else []
        blocks += [("h2", "Section %d.%d" % (index // 5 + 1, index % 5 + 1))]
        blocks += [("p", PROSE)] * 8
        pages.append(blocks)
    # 100 chapters of 5 sections: 100 + 500 = 600 entries.
    for chapter in range(100):
        sections = [("Section %d.%d" % (chapter + 1, s + 1), chapter * 5 + s, []) for s in range(5)]
        outline.append(("Chapter %d" % (chapter + 1), chapter * 5, sections))
    with open(sys.argv[1], "wb") as out:
        out.write(pdf(pages, outline, "Benchmark document"))


if __name__ == "__main__":
    main()
