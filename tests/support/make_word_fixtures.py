#!/usr/bin/python3
"""Makes the real Word packages that the Word reader's tests open, into a cache directory.

    /usr/bin/python3 tests/support/make_word_fixtures.py OUTDIR

report.docx is written with python3-docx; every .fodt text source in
tests/services/viewer/word/fixtures is converted by LibreOffice (libreoffice-writer-nogui), which
writes footnotes, fields, lists and sections the way an office suite does. A package already in
OUTDIR is kept. The packages are never committed.
"""

import os
import subprocess
import sys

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


def main():
    out = os.path.abspath(sys.argv[1])
    os.makedirs(out, exist_ok=True)
    report = os.path.join(out, "report.docx")
    if not os.path.exists(report):
        make_report(report)
    pending = [os.path.join(SOURCES, name) for name in sorted(os.listdir(SOURCES))
               if name.endswith(".fodt")
               and not os.path.exists(os.path.join(out, name[:-5] + ".docx"))]
    if pending:
        # A profile of its own, so that no other LibreOffice holds its lock.
        profile = "file://" + os.path.join(out, "lo-profile")
        subprocess.run(["soffice", "-env:UserInstallation=" + profile, "--headless",
                        "--convert-to", "docx", "--outdir", out] + pending,
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       timeout=300)


if __name__ == "__main__":
    main()
