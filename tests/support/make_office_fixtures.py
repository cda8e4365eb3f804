#!/usr/bin/python3
"""Regenerates the real Office packages that the package reader's tests open.

    /usr/bin/python3 tests/support/make_office_fixtures.py

Needs python3-docx and python3-openpyxl (scripts/install-deps). The presentation is written with
Python's own zipfile in the layout PowerPoint uses, as Debian packages no presentation writer.
The files are committed; the tests never run this script.
"""

import datetime
import os
import zipfile

import docx
import openpyxl

OUT = os.path.join(os.path.dirname(__file__), "..", "services", "viewer", "package", "fixtures")
FIXED = datetime.datetime(2024, 1, 2, 3, 4, 5)


def make_docx(path):
    document = docx.Document()
    document.core_properties.created = FIXED
    document.core_properties.modified = FIXED
    document.add_heading("Quarterly notes", level=1)
    document.add_paragraph("First paragraph of the fixture.")
    document.add_paragraph("Second paragraph, with ").add_run("bold").bold = True
    document.save(path)


def make_xlsx(path):
    workbook = openpyxl.Workbook()
    workbook.properties.created = FIXED
    workbook.properties.modified = FIXED
    sheet = workbook.active
    sheet.title = "Totals"
    sheet.append(["Item", "Amount"])
    sheet.append(["Paper", 12.5])
    sheet.append(["Ink", 1234567])
    workbook.save(path)


PPTX_PARTS = {
    "[Content_Types].xml": """<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"><Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/><Default Extension="xml" ContentType="application/xml"/><Override PartName="/ppt/presentation.xml" ContentType="application/vnd.openxmlformats-officedocument.presentationml.presentation.main+xml"/><Override PartName="/ppt/slides/slide1.xml" ContentType="application/vnd.openxmlformats-officedocument.presentationml.slide+xml"/></Types>""",
    "_rels/.rels": """<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="ppt/presentation.xml"/></Relationships>""",
    "ppt/presentation.xml": """<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<p:presentation xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships" xmlns:p="http://schemas.openxmlformats.org/presentationml/2006/main"><p:sldIdLst><p:sldId id="256" r:id="rId2"/></p:sldIdLst><p:sldSz cx="12192000" cy="6858000"/><p:notesSz cx="6858000" cy="9144000"/></p:presentation>""",
    "ppt/_rels/presentation.xml.rels": """<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId2" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/slide" Target="slides/slide1.xml"/><Relationship Id="rId9" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/hyperlink" Target="https://example.com/deck" TargetMode="External"/></Relationships>""",
    "ppt/slides/slide1.xml": """<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<p:sld xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships" xmlns:p="http://schemas.openxmlformats.org/presentationml/2006/main"><p:cSld><p:spTree><p:sp><p:txBody><a:bodyPr/><a:p><a:r><a:t>Hello slides</a:t></a:r></a:p></p:txBody></p:sp></p:spTree></p:cSld></p:sld>""",
    "ppt/slides/_rels/slide1.xml.rels": """<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/image" Target="../media/image1.png"/></Relationships>""",
}


def make_pptx(path):
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as archive:
        for name, text in PPTX_PARTS.items():
            info = zipfile.ZipInfo(name, date_time=FIXED.timetuple()[:6])
            info.compress_type = zipfile.ZIP_DEFLATED
            archive.writestr(info, text.encode("utf-8"))
        info = zipfile.ZipInfo("ppt/media/image1.png", date_time=FIXED.timetuple()[:6])
        archive.writestr(info, bytes.fromhex("89504e470d0a1a0a"))


SHEETS_OUT = os.path.join(os.path.dirname(__file__), "..", "services", "viewer", "sheets", "fixtures")


def make_styled_xlsx(path):
    """Two sheets with number formats, fills, fonts, a merge and frozen panes, for the sheet
    readers' end-to-end test."""
    from openpyxl.styles import Font, PatternFill

    workbook = openpyxl.Workbook()
    workbook.properties.created = FIXED
    workbook.properties.modified = FIXED
    sheet = workbook.active
    sheet.title = "Budget"
    sheet.append(["Item", "Amount", "Share", "Due"])
    sheet.append(["Paper", 1234.5, 0.25, datetime.date(2024, 3, 15)])
    sheet.append(["Ink", -42, 0.125, datetime.date(2024, 12, 31)])
    sheet["A1"].font = Font(bold=True, color="FF0000")
    sheet["A1"].fill = PatternFill("solid", fgColor="FFFF00")
    for row in (2, 3):
        sheet.cell(row, 2).number_format = "#,##0.00;[Red]-#,##0.00"
        sheet.cell(row, 3).number_format = "0.0%"
        sheet.cell(row, 4).number_format = "yyyy-mm-dd"
    sheet.merge_cells("A5:C6")
    sheet["A5"] = "Merged note"
    sheet.freeze_panes = "B2"
    sheet.column_dimensions["A"].width = 20
    second = workbook.create_sheet("Totals")
    second["A1"] = "Total"
    second["B1"] = "=SUM(Budget!B2:B3)"
    second["C1"] = True
    workbook.save(path)


def main():
    os.makedirs(OUT, exist_ok=True)
    os.makedirs(SHEETS_OUT, exist_ok=True)
    make_styled_xlsx(os.path.join(SHEETS_OUT, "styled.xlsx"))
    make_docx(os.path.join(OUT, "notes.docx"))
    make_xlsx(os.path.join(OUT, "totals.xlsx"))
    make_pptx(os.path.join(OUT, "hello.pptx"))


if __name__ == "__main__":
    main()
