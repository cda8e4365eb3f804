#!/usr/bin/python3
"""Makes the corpus of Word packages that the Word view is opened on, into a cache directory.

    /usr/bin/python3 tests/support/make_word_corpus.py OUTDIR

Three sources: python3-docx (headings, lists, a long table with a repeated header row, a nested
table, pictures, sections of different page sizes, first-page and even-page headers); LibreOffice
(libreoffice-writer-nogui) converting the .fodt text sources of the reader's fixtures and of
tests/support/word_corpus (fields, footnotes, lists, sections, drawings, tracked changes, a table
of contents, merged header cells, shapes); and this script's own package writer for the hostile
edges: every document-wide cap just passed, XML nested 128 and 129 deep, a package that
inflates more than a hundred times and a document type declaration. Damaged copies of a few of
them, the same every run, go to OUTDIR/mutations. A package already in OUTDIR is kept. Nothing
here is committed.
"""

import io
import os
import random
import sys
import zipfile

import docx
from docx.enum.section import WD_ORIENT
from docx.oxml import OxmlElement
from docx.oxml.ns import qn
from docx.shared import Inches, Pt

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import make_word_fixtures  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
CORPUS_SOURCES = os.path.join(HERE, "word_corpus")

W = ('xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main" '
     'xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"')


def make_layout(path):
    document = docx.Document()
    section = document.sections[0]
    section.different_first_page_header_footer = True
    section.first_page_header.paragraphs[0].text = "First page header"
    section.header.paragraphs[0].text = "Odd page header"
    section.even_page_header.paragraphs[0].text = "Even page header"
    section.footer.paragraphs[0].text = "Corpus layout"
    settings = document.settings.element
    settings.append(OxmlElement("w:evenAndOddHeaders"))
    document.add_heading("Corpus layout", level=0)
    for level in range(1, 5):
        document.add_heading("Heading at level %d" % level, level=level)
        document.add_paragraph("Text under the heading at level %d." % level)
    for style in ("List Number", "List Bullet", "List Number 2", "List Bullet 2"):
        for item in range(3):
            document.add_paragraph("%s item %d" % (style, item + 1), style=style)
    table = document.add_table(rows=1, cols=3)
    table.style = "Table Grid"
    for column, text in enumerate(("Week", "Owner", "Status")):
        table.rows[0].cells[column].text = text
    header = table.rows[0]._tr.get_or_add_trPr()
    header.append(OxmlElement("w:tblHeader"))
    for week in range(130):
        cells = table.add_row().cells
        cells[0].text = "Week %d" % (week + 1)
        cells[1].text = ("Ines", "Tomas", "Mara")[week % 3]
        cells[2].text = "On track" if week % 4 else "Review"
    inner = table.rows[5].cells[2].add_table(rows=2, cols=2)
    for row in range(2):
        for column in range(2):
            inner.cell(row, column).text = "inner %d.%d" % (row + 1, column + 1)
    pictures = document.add_paragraph("Pictures: ")
    pictures.add_run().add_picture(io.BytesIO(make_word_fixtures.png_bytes(60, 30)),
                                   width=Inches(2))
    landscape = document.add_section()
    landscape.orientation = WD_ORIENT.LANDSCAPE
    landscape.page_width, landscape.page_height = Inches(11.69), Inches(8.27)
    document.add_heading("A landscape section", level=1)
    document.add_paragraph("Wide pages for wide tables. " * 40)
    small = document.add_section()
    small.orientation = WD_ORIENT.PORTRAIT
    small.page_width, small.page_height = Inches(5.83), Inches(8.27)
    document.add_heading("A small section", level=1)
    run = document.add_paragraph().add_run("Small pages. " * 120)
    run.font.size = Pt(9)
    document.save(path)


def write_package(path, body, extra=(), relationships="", compress=True):
    """A minimal package of a main part holding `body` (or, given bytes, that whole part), with
    extra (name, bytes) parts."""
    document = ('<?xml version="1.0" encoding="UTF-8"?><w:document %s><w:body>%s</w:body>'
                '</w:document>' % (W, body)) if isinstance(body, str) else body
    parts = [
        ("[Content_Types].xml",
         '<?xml version="1.0"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/'
         'content-types"><Default Extension="rels" ContentType="application/vnd.openxmlformats-'
         'package.relationships+xml"/><Default Extension="xml" ContentType="application/xml"/>'
         '<Default Extension="png" ContentType="image/png"/><Override PartName="/word/'
         'document.xml" ContentType="application/vnd.openxmlformats-officedocument.'
         'wordprocessingml.document.main+xml"/></Types>'),
        ("_rels/.rels",
         '<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/'
         '2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/'
         'officeDocument/2006/relationships/officeDocument" Target="word/document.xml"/>'
         '</Relationships>'),
        ("word/_rels/document.xml.rels",
         '<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/'
         '2006/relationships">%s</Relationships>' % relationships),
        ("word/document.xml", document),
    ] + list(extra)
    method = zipfile.ZIP_DEFLATED if compress else zipfile.ZIP_STORED
    with zipfile.ZipFile(path, "w", method) as archive:
        for name, data in parts:
            archive.writestr(name, data)


def paragraph(text):
    return '<w:p><w:r><w:t xml:space="preserve">%s</w:t></w:r></w:p>' % text


def table(rows, columns, cell=lambda r, c: paragraph("r%dc%d" % (r, c))):
    grid = "".join('<w:gridCol w:w="%d"/>' % max(100, 9000 // columns) for _ in range(columns))
    body = "".join("<w:tr>%s</w:tr>" % "".join("<w:tc>%s</w:tc>" % cell(r, c)
                                               for c in range(columns)) for r in range(rows))
    return "<w:tbl><w:tblGrid>%s</w:tblGrid>%s</w:tbl>" % (grid, body)


def picture(index):
    return ('<w:r><w:drawing><wp:inline xmlns:wp="http://schemas.openxmlformats.org/drawingml/'
            '2006/wordprocessingDrawing"><wp:extent cx="95250" cy="95250"/><a:graphic xmlns:a='
            '"http://schemas.openxmlformats.org/drawingml/2006/main"><a:graphicData uri="pic">'
            '<a:blip r:embed="rIdImg%d"/></a:graphicData></a:graphic></wp:inline></w:drawing>'
            '</w:r>' % index)


def nested_xml(depth):
    # document and body, then wrappers, then a paragraph, its run and its text: `depth` open.
    wrappers = depth - 5
    return ('<?xml version="1.0" encoding="UTF-8"?><w:document %s><w:body>%s%s%s</w:body>'
            '</w:document>' % (W, "<w:customXml>" * wrappers, paragraph("deep"),
                               "</w:customXml>" * wrappers)).encode()


def hostile_packages():
    """(file name, writer) of every hostile edge."""
    images = [("word/media/image%d.png" % i, make_word_fixtures.png_bytes(2, 2))
              for i in range(501)]
    image_relationships = "".join(
        '<Relationship Id="rIdImg%d" Type="http://schemas.openxmlformats.org/officeDocument/2006/'
        'relationships/image" Target="media/image%d.png"/>' % (i, i) for i in range(501))
    long_link = "https://example.com/" + "a" * 2100
    rng = random.Random(20_000)

    def nest(depth):
        return paragraph("depth %d" % depth) if depth == 0 else table(
            1, 1, lambda r, c: nest(depth - 1) + paragraph("after"))

    return [
        # Empty paragraphs, so that a sanitizer build reads it well inside the 10 s limit, with
        # revision ids that keep the part from inflating past the ratio limit.
        ("cap-blocks.docx", lambda p: write_package(
            p, paragraph("First block") + "".join(
                '<w:p w:rsidR="%08X"/>' % rng.getrandbits(32) for _ in range(20_050))
            + paragraph("Never shown"))),
        ("cap-cells.docx", lambda p: write_package(p, table(170, 60))),
        ("cap-columns.docx", lambda p: write_package(p, table(2, 70))),
        ("cap-paragraph.docx", lambda p: write_package(p, paragraph("word " * 2_500))),
        ("cap-table-depth.docx", lambda p: write_package(p, nest(5))),
        ("cap-images.docx", lambda p: write_package(
            p, "<w:p>%s</w:p>" % "".join(picture(i) for i in range(501)), images,
            image_relationships)),
        ("cap-link.docx", lambda p: write_package(
            p, '<w:p><w:hyperlink r:id="rIdLink"><w:r><w:t>too long</w:t></w:r></w:hyperlink>'
               '</w:p>', (), '<Relationship Id="rIdLink" Type="http://schemas.openxmlformats.org/'
               'officeDocument/2006/relationships/hyperlink" Target="%s" TargetMode="External"/>'
               % long_link)),
        ("xml-depth-128.docx", lambda p: write_package(p, nested_xml(128))),
        ("xml-depth-129.docx", lambda p: write_package(p, nested_xml(129))),
        ("zip-ratio.docx", lambda p: write_package(
            p, ('<?xml version="1.0" encoding="UTF-8"?><w:document %s><w:body>%s%s</w:body>'
                '</w:document>' % (W, paragraph("bomb"), " " * 4_000_000)).encode())),
        ("doctype.docx", lambda p: write_package(
            p, ('<?xml version="1.0"?><!DOCTYPE w:document [<!ENTITY a "aaaa">]><w:document %s>'
                '<w:body>%s</w:body></w:document>' % (W, paragraph("&a;"))).encode())),
    ]


MUTATION_BASES = ("layout.docx", "tables.docx", "footnotes.docx", "revisions.docx")
MUTATIONS_PER_BASE = 12


def mutate(text, rng):
    """One damage of an XML text: a slice cut, doubled or moved, a tag renamed, bytes inserted."""
    at = rng.randrange(len(text))
    length = rng.randrange(1, 400)
    kind = rng.randrange(5)
    if kind == 0:
        return text[:at] + text[at + length:]
    if kind == 1:
        return text[:at] + text[at:at + length] * 2 + text[at + length:]
    if kind == 2:
        piece = text[at:at + length]
        rest = text[:at] + text[at + length:]
        to = rng.randrange(len(rest) + 1)
        return rest[:to] + piece + rest[to:]
    if kind == 3:
        for old, new in ((b"w:tc>", b"w:p>"), (b"w:tr>", b"w:tc>"), (b"w:p>", b"w:tbl>"),
                         (b"w:r>", b"w:tr>")):
            if old in text[at:]:
                return text[:at] + text[at:].replace(old, new, 1)
        return text
    return text[:at] + bytes(rng.randrange(256) for _ in range(length)) + text[at:]


def write_mutations(out):
    """Damaged copies of a few corpus packages under out/mutations, the same ones every time."""
    folder = os.path.join(out, "mutations")
    os.makedirs(folder, exist_ok=True)
    rng = random.Random(57)
    for base in MUTATION_BASES:
        with zipfile.ZipFile(os.path.join(out, base)) as archive:
            parts = [(info.filename, archive.read(info.filename)) for info in archive.infolist()]
        for k in range(MUTATIONS_PER_BASE):
            path = os.path.join(folder, "%s-%02d.docx" % (base[:-5], k))
            damaged = [(name, mutate(data, rng) if name.endswith(".xml") and
                        rng.random() < (0.9 if name == "word/document.xml" else 0.2) else data)
                       for name, data in parts]
            if os.path.exists(path):
                continue
            with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as archive:
                for name, data in damaged:
                    archive.writestr(name, data)


def main():
    out = os.path.abspath(sys.argv[1])
    os.makedirs(out, exist_ok=True)
    for name, maker in (("report.docx", make_word_fixtures.make_report),
                        ("tables.docx", make_word_fixtures.make_tables),
                        ("layout.docx", make_layout)):
        if not os.path.exists(os.path.join(out, name)):
            maker(os.path.join(out, name))
    for name, writer in hostile_packages():
        if not os.path.exists(os.path.join(out, name)):
            writer(os.path.join(out, name))
    make_word_fixtures.convert_sources(make_word_fixtures.SOURCES, out)
    make_word_fixtures.convert_sources(CORPUS_SOURCES, out)
    write_mutations(out)


if __name__ == "__main__":
    main()
