#!/usr/bin/python3
"""Makes the corpus of workbooks that the sheet view is opened on, into a cache directory.

    /usr/bin/python3 tests/support/make_sheet_corpus.py OUTDIR

Three producers, so that the view meets the package shapes real applications write:
python3-openpyxl (number formats, fills, merged titles, frozen panes, formulas with their cached
values, dates, several sheets, a hidden sheet, hidden rows and columns, a long sheet written in
write-only mode); LibreOffice Calc (libreoffice-calc-nogui) converting the .fods text sources
this script writes to OUTDIR/sources; and SheetJS (bench/sheetjs, `npm ci` there) through
make_sheetjs_workbooks.js. A producer that is missing is named on a line of OUTDIR/missing.txt
and its files are not made; the others are. The LibreOffice conversions are kept while their
sources are unchanged. Nothing here is committed.
"""

import datetime
import io
import os
import re
import shutil
import subprocess
import sys
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
SHEETJS_MODULES = os.path.join(ROOT, "bench", "sheetjs", "node_modules")


def with_cached_values(data, values):
    """openpyxl writes formulas with an empty cached value; a spreadsheet application writes the
    value it computed. `values` maps "Sheet!A1" to that value, for the sheets in book order."""
    source = zipfile.ZipFile(io.BytesIO(data))
    names = re.findall(r'<sheet [^>]*name="([^"]+)"', source.read("xl/workbook.xml").decode())
    result = io.BytesIO()
    with zipfile.ZipFile(result, "w", zipfile.ZIP_DEFLATED) as target:
        for item in source.infolist():
            part = source.read(item.filename)
            match = re.fullmatch(r"xl/worksheets/sheet(\d+)\.xml", item.filename)
            if match:
                sheet = names[int(match.group(1)) - 1]

                def cached(found):
                    value = values.get("%s!%s" % (sheet, found.group(1)))
                    if value is None:
                        return found.group(0)
                    return '<c r="%s"%s><f>%s</f><v>%s</v></c>' % (
                        found.group(1), found.group(2), found.group(3), value)

                part = re.sub(r'<c r="([A-Z]+\d+)"([^>]*)><f>(.*?)</f><v\s*>\s*</v></c>', cached,
                              part.decode()).encode()
            target.writestr(item, part)
    return result.getvalue()


def make_openpyxl_features(path):
    import openpyxl
    from openpyxl.styles import Alignment, Font, PatternFill

    book = openpyxl.Workbook()
    summary = book.active
    summary.title = "Summary"
    summary["A1"] = "Quarterly summary"
    summary["A1"].font = Font(bold=True, size=14, color="FFFFFF")
    summary["A1"].fill = PatternFill("solid", fgColor="2F5597")
    summary["A1"].alignment = Alignment(horizontal="center")
    summary.merge_cells("A1:D1")
    for column, title in enumerate(("Region", "Revenue", "Share", "Updated"), start=1):
        summary.cell(row=2, column=column, value=title).font = Font(bold=True)
    regions = (("North", 1234.5), ("South", 980.25), ("East", 0), ("West", 2785.25))
    total = sum(revenue for _, revenue in regions)
    values = {"Summary!B7": repr(total)}
    for offset, (region, revenue) in enumerate(regions):
        row = 3 + offset
        summary.cell(row=row, column=1, value=region)
        summary.cell(row=row, column=2, value=revenue).number_format = "#,##0.00"
        share = summary.cell(row=row, column=3, value="=B%d/$B$7" % row)
        share.number_format = "0.0%"
        values["Summary!C%d" % row] = repr(revenue / total)
        updated = summary.cell(row=row, column=4, value=datetime.date(2024, 3, 11 + offset))
        updated.number_format = "yyyy-mm-dd"
    summary["A7"] = "Total"
    summary["B7"] = "=SUM(B3:B6)"
    summary["B7"].number_format = "#,##0.00"
    summary["B7"].font = Font(bold=True)
    summary.row_dimensions[5].hidden = True
    summary.column_dimensions["A"].width = 18
    summary.freeze_panes = "B3"

    notes = book.create_sheet("Notes")
    notes["A1"] = "A note long enough to run past its column into the empty cells beside it."
    notes["A2"] = "Wrapped\nover two lines"
    notes["A2"].alignment = Alignment(wrap_text=True, vertical="top")
    notes["A3"] = True
    notes["B3"] = -42.5
    notes["B3"].number_format = "0.00;[Red]-0.00"
    notes["A4"] = datetime.datetime(2024, 2, 29, 13, 45)
    notes["A4"].number_format = "yyyy-mm-dd hh:mm"
    # Left as openpyxl writes it: a formula without a cached value.
    notes["C5"] = "=1/0"
    notes.column_dimensions["B"].hidden = True

    scratch = book.create_sheet("Scratch")
    scratch["A1"] = "not shown"
    scratch.sheet_state = "hidden"

    out = io.BytesIO()
    book.save(out)
    with open(path, "wb") as file:
        file.write(with_cached_values(out.getvalue(), values))


def make_openpyxl_rows(path):
    import openpyxl

    book = openpyxl.Workbook(write_only=True)
    sheet = book.create_sheet("Log")
    sheet.append(["Day", "Station", "Reading", "Flag", "Comment", "Batch", "Checked", "Code"])
    for i in range(20000):
        sheet.append([i + 1, "Station %d" % (i % 37), round((i * 7919) % 1000 / 8.0, 3),
                      i % 11 == 0, "reading %d" % i if i % 5 == 0 else None, i // 100,
                      "yes" if i % 2 else "no", "C%05d" % i])
    book.save(path)


def make_openpyxl(out):
    make_openpyxl_features(os.path.join(out, "openpyxl-features.xlsx"))
    make_openpyxl_rows(os.path.join(out, "openpyxl-rows.xlsx"))


FODS_HEAD = """<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
 xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0"
 xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"
 xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0"
 xmlns:number="urn:oasis:names:tc:opendocument:xmlns:datastyle:1.0"
 xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0"
 xmlns:of="urn:oasis:names:tc:opendocument:xmlns:of:1.2"
 office:version="1.2" office:mimetype="application/vnd.oasis.opendocument.spreadsheet">
"""

FODS_STYLES = """<office:automatic-styles>
 <number:number-style style:name="N2"><number:number number:decimal-places="2"
  number:min-integer-digits="1" number:grouping="true"/></number:number-style>
 <number:percentage-style style:name="N3"><number:number number:decimal-places="1"
  number:min-integer-digits="1"/><number:text>%</number:text></number:percentage-style>
 <number:date-style style:name="N4"><number:year number:style="long"/><number:text>-</number:text>
  <number:month number:style="long"/><number:text>-</number:text><number:day number:style="long"/>
 </number:date-style>
 <style:style style:name="ce1" style:family="table-cell" style:data-style-name="N2"/>
 <style:style style:name="ce2" style:family="table-cell" style:data-style-name="N3"/>
 <style:style style:name="ce3" style:family="table-cell" style:data-style-name="N4"/>
 <style:style style:name="ce4" style:family="table-cell">
  <style:table-cell-properties fo:background-color="#ffcc00"/>
  <style:text-properties fo:font-weight="bold" fo:color="#1f3864"/></style:style>
 <style:style style:name="ce5" style:family="table-cell">
  <style:table-cell-properties fo:wrap-option="wrap"/></style:style>
 <style:style style:name="co1" style:family="table-column">
  <style:table-column-properties style:column-width="1.2in"/></style:style>
 <style:style style:name="co2" style:family="table-column">
  <style:table-column-properties style:column-width="2.5in"/></style:style>
</office:automatic-styles>
"""


def cell_text(text, style=""):
    style = ' table:style-name="%s"' % style if style else ""
    return '<table:table-cell%s office:value-type="string"><text:p>%s</text:p></table:table-cell>' % (
        style, text)


def cell_number(value, style="", formula=""):
    style = ' table:style-name="%s"' % style if style else ""
    formula = ' table:formula="%s"' % formula if formula else ""
    return '<table:table-cell%s%s office:value-type="float" office:value="%r"><text:p>%r</text:p>' \
           '</table:table-cell>' % (style, formula, value, value)


def row(*cells, attributes=""):
    return "<table:table-row%s>%s</table:table-row>\n" % (attributes, "".join(cells))


def fods_budget():
    lines = [("Rent", 1200.0), ("Travel", 345.5), ("Training", 0.0), ("Software", 789.25)]
    total = sum(amount for _, amount in lines)
    body = row('<table:table-cell table:style-name="ce4" table:number-columns-spanned="3" '
               'table:number-rows-spanned="1" office:value-type="string"><text:p>Budget 2024'
               '</text:p></table:table-cell><table:covered-table-cell '
               'table:number-columns-repeated="2"/>')
    body += row(cell_text("Item", "ce4"), cell_text("Amount", "ce4"), cell_text("Share", "ce4"),
                cell_text("Due", "ce4"))
    for offset, (item, amount) in enumerate(lines):
        n = 3 + offset
        body += row(cell_text(item), cell_number(amount, "ce1"),
                    cell_number(amount / total, "ce2", "of:=[.B%d]/[.B$7]" % n),
                    '<table:table-cell table:style-name="ce3" office:value-type="date" '
                    'office:date-value="2024-04-%02d"><text:p>2024-04-%02d</text:p>'
                    '</table:table-cell>' % (offset + 1, offset + 1),
                    attributes=' table:visibility="collapse"' if item == "Training" else "")
    body += row(cell_text("Total"), cell_number(total, "ce1", "of:=SUM([.B3:.B6])"))
    table = ('<table:table table:name="Budget"><table:table-column table:style-name="co1" '
             'table:number-columns-repeated="4"/>\n%s</table:table>\n' % body)
    plan = row(cell_text("Quarter"), cell_text("Target"))
    for quarter in range(1, 5):
        plan += row(cell_text("Q%d" % quarter),
                    cell_number(total * quarter, "ce1", "of:=[$Budget.B7]*%d" % quarter))
    table += '<table:table table:name="Plan">\n%s</table:table>\n' % plan
    return (FODS_HEAD + FODS_STYLES +
            "<office:body><office:spreadsheet>\n" + table +
            "</office:spreadsheet></office:body></office:document>\n")


def fods_text():
    body = row(cell_text("Grüße aus Köln – „Zitat“ &amp; &lt;Markup&gt;"),
               '<table:table-cell office:value-type="string"><text:p>Plain <text:span>and'
               '</text:span> spanned</text:p></table:table-cell>')
    body += row('<table:table-cell table:style-name="ce5" office:value-type="string">'
                '<text:p>First paragraph</text:p><text:p>Second paragraph</text:p>'
                '</table:table-cell>')
    body += row(cell_text("Repeated"), cell_number(7.0),
                attributes=' table:number-rows-repeated="3000"')
    body += row(cell_text("After the repeats"))
    table = ('<table:table table:name="Texte – Ü"><table:table-column table:style-name="co2"/>'
             '<table:table-column table:style-name="co1"/>\n%s</table:table>\n' % body)
    table += '<table:table table:name="Empty"><table:table-row><table:table-cell/>' \
             '</table:table-row></table:table>\n'
    return (FODS_HEAD + FODS_STYLES + "<office:body><office:spreadsheet>\n" + table +
            "</office:spreadsheet></office:body></office:document>\n")


def make_libreoffice(out):
    sources = os.path.join(out, "sources")
    os.makedirs(sources, exist_ok=True)
    pending = []
    for name, text in (("calc-budget.fods", fods_budget()), ("calc-text.fods", fods_text())):
        source = os.path.join(sources, name)
        target = os.path.join(out, name[:-5] + ".xlsx")
        old = open(source, encoding="utf-8").read() if os.path.exists(source) else None
        if old != text:
            with open(source, "w", encoding="utf-8") as file:
                file.write(text)
        if old != text or not os.path.exists(target):
            pending.append(source)
    if pending:
        # A profile of its own, so that no other LibreOffice holds its lock.
        profile = "file://" + os.path.join(out, "lo-profile")
        subprocess.run(["soffice", "-env:UserInstallation=" + profile, "--headless",
                        "--convert-to", "xlsx:Calc MS Excel 2007 XML", "--outdir", out] + pending,
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       timeout=300)


def make_sheetjs(out):
    environment = dict(os.environ, NODE_PATH=SHEETJS_MODULES)
    subprocess.run(["node", os.path.join(HERE, "make_sheetjs_workbooks.js"), out], check=True,
                   env=environment, timeout=120)


def openpyxl_present():
    try:
        import openpyxl  # noqa: F401
    except ImportError:
        return False
    return True


def main():
    out = os.path.abspath(sys.argv[1])
    os.makedirs(out, exist_ok=True)
    missing = []
    if openpyxl_present():
        make_openpyxl(out)
    else:
        missing.append("openpyxl")
    # Calc's own filter must be installed, not only soffice.
    if shutil.which("soffice") and os.path.exists("/usr/lib/libreoffice/program/libsclo.so"):
        make_libreoffice(out)
    else:
        missing.append("libreoffice")
    if shutil.which("node") and os.path.isdir(os.path.join(SHEETJS_MODULES, "xlsx")):
        make_sheetjs(out)
    else:
        missing.append("sheetjs")
    with open(os.path.join(out, "missing.txt"), "w") as file:
        file.write("".join(name + "\n" for name in missing))


if __name__ == "__main__":
    main()
