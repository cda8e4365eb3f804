#!/usr/bin/python3
"""Makes the presentations that the presentation reader's tests and benchmarks open, into a
cache directory.

    /usr/bin/python3 tests/support/make_slide_fixtures.py OUTDIR
    /usr/bin/python3 tests/support/make_slide_fixtures.py --bench OUTDIR/deck200.pptx
    /usr/bin/python3 tests/support/make_slide_fixtures.py --budget OUTDIR/budget.pptx
    /usr/bin/python3 tests/support/make_slide_fixtures.py --render OUTDIR/render200.pptx

Our own writer lays the parts out as PowerPoint does (Python's zipfile; Debian packages no
presentation writer): a master with decorations, layouts, a theme, placeholders, groups, tables,
pictures, speaker notes and hidden slides, plus the hostile edges (every cap of the reader, 129
nested elements, a zip bomb, a document type). --bench writes the 200-slide deck of the reading
benchmark, --budget one that spends the reading's whole XML event budget, --render the drawing
benchmark's deck (the reading deck with dashed shapes and rich text on every slide). Every .fodp text source in
tests/services/viewer/slides/fixtures is converted by LibreOffice Impress
(libreoffice-impress-nogui). A file already in OUTDIR is kept. Nothing here is committed.
"""

import os
import struct
import subprocess
import sys
import zipfile
import zlib

SOURCES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "services", "viewer",
                       "slides", "fixtures")

NS = ('xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main" '
      'xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships" '
      'xmlns:p="http://schemas.openxmlformats.org/presentationml/2006/main"')
DECL = '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
REL = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
EMU = 12700


def png_bytes(width, height, shade=0x80):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))
    rows = b"".join(b"\0" + bytes((shade, 0x40, 0x20)) * width for _ in range(height))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


def png_header(width, height):
    """Only the signature and header of a PNG of that size: the reader never decodes it."""
    ihdr = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + struct.pack(">I", 13) + b"IHDR" + ihdr
            + struct.pack(">I", zlib.crc32(b"IHDR" + ihdr)) + b"\0\0\0\0IEND\xae\x42\x60\x82")


def xfrm(x, y, w, h, extra=""):
    return (f'<a:xfrm{extra}><a:off x="{int(x * EMU)}" y="{int(y * EMU)}"/>'
            f'<a:ext cx="{int(w * EMU)}" cy="{int(h * EMU)}"/></a:xfrm>')


def paragraphs(texts, level=0):
    out = ""
    for text in texts:
        ppr = f'<a:pPr lvl="{level}"/>' if level else ""
        out += f'<a:p>{ppr}<a:r><a:rPr lang="en-US"/><a:t>{text}</a:t></a:r></a:p>'
    return out


def text_body(texts, level=0):
    return f'<p:txBody><a:bodyPr/><a:lstStyle/>{paragraphs(texts, level)}</p:txBody>'


def box(shape_id, x, y, w, h, texts=None, fill="4472C4", geometry="rect"):
    body = text_body(texts) if texts is not None else ""
    return (f'<p:sp><p:nvSpPr><p:cNvPr id="{shape_id}" name="Shape {shape_id}"/><p:cNvSpPr/><p:nvPr/>'
            f'</p:nvSpPr><p:spPr>{xfrm(x, y, w, h)}<a:prstGeom prst="{geometry}"><a:avLst/>'
            f'</a:prstGeom><a:solidFill><a:srgbClr val="{fill}"/></a:solidFill></p:spPr>{body}</p:sp>')


def placeholder(shape_id, kind, idx=None, position=None, texts=None):
    ph = f'<p:ph type="{kind}"' if kind else "<p:ph"
    if idx is not None:
        ph += f' idx="{idx}"'
    ph += "/>"
    sppr = xfrm(*position) if position else ""
    body = text_body(texts) if texts is not None else ""
    return (f'<p:sp><p:nvSpPr><p:cNvPr id="{shape_id}" name="Placeholder {shape_id}"/><p:cNvSpPr/>'
            f'<p:nvPr>{ph}</p:nvPr></p:nvSpPr><p:spPr>{sppr}</p:spPr>{body}</p:sp>')


def picture(shape_id, rel_id, x, y, w, h, descr="Chart picture"):
    return (f'<p:pic><p:nvPicPr><p:cNvPr id="{shape_id}" name="Picture {shape_id}" descr="{descr}"/>'
            f'<p:cNvPicPr/><p:nvPr/></p:nvPicPr><p:blipFill><a:blip r:embed="{rel_id}"/>'
            f'<a:stretch><a:fillRect/></a:stretch></p:blipFill><p:spPr>{xfrm(x, y, w, h)}'
            f'<a:prstGeom prst="rect"><a:avLst/></a:prstGeom></p:spPr></p:pic>')


def table(shape_id, rows, columns, x=40, y=300, width=880, row_height=24):
    grid = "".join(f'<a:gridCol w="{int(width / columns * EMU)}"/>' for _ in range(columns))
    body = ""
    for row in range(rows):
        cells = "".join(f'<a:tc>{text_body(["R%dC%d" % (row + 1, column + 1)]).replace("p:txBody", "a:txBody")}'
                        f'<a:tcPr/></a:tc>' for column in range(columns))
        body += f'<a:tr h="{int(row_height * EMU)}">{cells}</a:tr>'
    return (f'<p:graphicFrame><p:nvGraphicFramePr><p:cNvPr id="{shape_id}" name="Table {shape_id}"/>'
            f'<p:cNvGraphicFramePr/><p:nvPr/></p:nvGraphicFramePr>{xfrm(x, y, width, rows * row_height).replace("a:xfrm", "p:xfrm")}'
            f'<a:graphic><a:graphicData uri="http://schemas.openxmlformats.org/drawingml/2006/table">'
            f'<a:tbl><a:tblPr firstRow="1"/><a:tblGrid>{grid}</a:tblGrid>{body}</a:tbl></a:graphicData>'
            f'</a:graphic></p:graphicFrame>')


def group(shape_id, inner, x=600, y=20, w=300, h=60):
    return (f'<p:grpSp><p:nvGrpSpPr><p:cNvPr id="{shape_id}" name="Group {shape_id}"/><p:cNvGrpSpPr/>'
            f'<p:nvPr/></p:nvGrpSpPr><p:grpSpPr><a:xfrm><a:off x="{x * EMU}" y="{y * EMU}"/>'
            f'<a:ext cx="{w * EMU}" cy="{h * EMU}"/><a:chOff x="0" y="0"/><a:chExt cx="{w * 2 * EMU}" '
            f'cy="{h * 2 * EMU}"/></a:xfrm></p:grpSpPr>{inner}</p:grpSp>')


def tree(shapes):
    return ('<p:spTree><p:nvGrpSpPr><p:cNvPr id="1" name=""/><p:cNvGrpSpPr/><p:nvPr/></p:nvGrpSpPr>'
            '<p:grpSpPr/>' + shapes + '</p:spTree>')


def part(root, inner, attributes=""):
    return DECL + f'<p:{root} {NS}{attributes}>{inner}</p:{root}>'


THEME = DECL + (
    f'<a:theme {NS} name="Fixture"><a:themeElements><a:clrScheme name="Fixture">'
    '<a:dk1><a:sysClr val="windowText" lastClr="000000"/></a:dk1><a:lt1><a:sysClr val="window" '
    'lastClr="FFFFFF"/></a:lt1><a:dk2><a:srgbClr val="1F2A44"/></a:dk2><a:lt2><a:srgbClr '
    'val="E7E6E6"/></a:lt2><a:accent1><a:srgbClr val="2E75B6"/></a:accent1><a:accent2><a:srgbClr '
    'val="ED7D31"/></a:accent2><a:accent3><a:srgbClr val="A5A5A5"/></a:accent3><a:accent4>'
    '<a:srgbClr val="FFC000"/></a:accent4><a:accent5><a:srgbClr val="5B9BD5"/></a:accent5>'
    '<a:accent6><a:srgbClr val="70AD47"/></a:accent6><a:hlink><a:srgbClr val="0563C1"/></a:hlink>'
    '<a:folHlink><a:srgbClr val="954F72"/></a:folHlink></a:clrScheme><a:fontScheme name="Fixture">'
    '<a:majorFont><a:latin typeface="Georgia"/></a:majorFont><a:minorFont><a:latin '
    'typeface="Arial"/></a:minorFont></a:fontScheme><a:fmtScheme name="Fixture"/></a:themeElements>'
    '</a:theme>')

MASTER = part("sldMaster", (
    '<p:cSld><p:bg><p:bgPr><a:solidFill><a:schemeClr val="bg1"/></a:solidFill><a:effectLst/>'
    '</p:bgPr></p:bg>' + tree(
        box(2, 0, 0, 960, 12, fill="1F2A44") + box(3, 880, 500, 60, 24, ["ACME"], fill="2E75B6")
        + placeholder(4, "title", None, (40, 30, 880, 70))
        + placeholder(5, "body", 1, (40, 120, 880, 360))
        + placeholder(6, "ftr", 11, (40, 500, 400, 24))) +
    '</p:cSld><p:clrMap bg1="lt1" tx1="dk1" bg2="lt2" tx2="dk2" accent1="accent1" '
    'accent2="accent2" accent3="accent3" accent4="accent4" accent5="accent5" accent6="accent6" '
    'hlink="hlink" folHlink="folHlink"/><p:txStyles><p:titleStyle><a:lvl1pPr><a:defRPr sz="3600" '
    'b="1"><a:solidFill><a:schemeClr val="tx2"/></a:solidFill><a:latin typeface="+mj-lt"/>'
    '</a:defRPr></a:lvl1pPr></p:titleStyle><p:bodyStyle><a:lvl1pPr marL="228600" indent="-228600">'
    '<a:buFont typeface="Arial"/><a:buChar char="&#8226;"/><a:defRPr sz="2400"/></a:lvl1pPr>'
    '<a:lvl2pPr marL="685800" indent="-228600"><a:buChar char="&#8211;"/><a:defRPr sz="2000"/>'
    '</a:lvl2pPr></p:bodyStyle><p:otherStyle><a:lvl1pPr><a:defRPr sz="1200"/></a:lvl1pPr>'
    '</p:otherStyle></p:txStyles>'))


def layout(name, shapes, show_master=True):
    attributes = "" if show_master else ' showMasterSp="0"'
    return part("sldLayout", f'<p:cSld name="{name}">' + tree(shapes) + '</p:cSld>'
                '<p:clrMapOvr><a:masterClrMapping/></p:clrMapOvr>', attributes)


LAYOUTS = [
    layout("Title Slide", placeholder(2, "ctrTitle", None, (80, 180, 800, 100), ["Click to add title"])
           + placeholder(3, "subTitle", 1, (160, 300, 640, 60))),
    layout("Title and Content", placeholder(2, "title", None, None, ["Click to add title"])
           + placeholder(3, None, 1) + box(4, 0, 520, 960, 4, fill="ED7D31")),
    layout("Section Header", placeholder(2, "title", None, (60, 200, 840, 90)), show_master=False),
    layout("Two Content", placeholder(2, "title") + placeholder(3, None, 1, (40, 120, 430, 360))
           + placeholder(4, None, 2, (490, 120, 430, 360))),
    layout("Blank", ""),
]


def notes_part(texts):
    return part("notes", '<p:cSld>' + tree(
        placeholder(2, "sldImg", None, (90, 60, 420, 240))
        + placeholder(3, "body", 1, (60, 320, 480, 300), texts)) + '</p:cSld>')


OFFICE = "application/vnd.openxmlformats-officedocument."
# What an office suite needs to know each part by, keyed by the part's folder.
CONTENT_TYPES = {
    "presentation.xml": OFFICE + "presentationml.presentation.main+xml",
    "slides": OFFICE + "presentationml.slide+xml",
    "slideLayouts": OFFICE + "presentationml.slideLayout+xml",
    "slideMasters": OFFICE + "presentationml.slideMaster+xml",
    "notesSlides": OFFICE + "presentationml.notesSlide+xml",
    "theme": OFFICE + "theme+xml",
}


class Deck:
    def __init__(self):
        self.parts = {}
        self.rels = {}
        self.slides = []
        self.main = None  # the whole presentation part, in place of the written one

    def relate(self, source, rel_id, kind, target):
        self.rels.setdefault(source, []).append(
            f'<Relationship Id="{rel_id}" Type="{REL}{kind}" Target="{target}"/>')

    def add_slide(self, xml, layout_number, notes=None, media=()):
        number = len(self.slides) + 1
        name = f"ppt/slides/slide{number}.xml"
        self.parts[name] = xml
        self.relate(name, "rId1", "slideLayout", f"../slideLayouts/slideLayout{layout_number}.xml")
        for rel_id, media_name in media:
            self.relate(name, rel_id, "image", f"../media/{media_name}")
        if notes is not None:
            self.parts[f"ppt/notesSlides/notesSlide{number}.xml"] = notes_part(notes)
            self.relate(name, "rId9", "notesSlide", f"../notesSlides/notesSlide{number}.xml")
        self.slides.append(number)

    def write(self, path, width=960, height=540, stored=False):
        self.parts["ppt/theme/theme1.xml"] = THEME
        self.parts["ppt/slideMasters/slideMaster1.xml"] = MASTER
        self.relate("ppt/slideMasters/slideMaster1.xml", "rId99", "theme", "../theme/theme1.xml")
        for number, xml in enumerate(LAYOUTS, 1):
            self.parts.setdefault(f"ppt/slideLayouts/slideLayout{number}.xml", xml)
            self.relate(f"ppt/slideLayouts/slideLayout{number}.xml", "rId1", "slideMaster",
                        "../slideMasters/slideMaster1.xml")
            self.relate("ppt/slideMasters/slideMaster1.xml", f"rId{number}", "slideLayout",
                        f"../slideLayouts/slideLayout{number}.xml")
        ids = "".join(f'<p:sldId id="{255 + n}" r:id="rIdS{n}"/>' for n in self.slides)
        for n in self.slides:
            self.relate("ppt/presentation.xml", f"rIdS{n}", "slide", f"slides/slide{n}.xml")
        self.relate("ppt/presentation.xml", "rIdM1", "slideMaster", "slideMasters/slideMaster1.xml")
        self.parts["ppt/presentation.xml"] = part("presentation", (
            '<p:sldMasterIdLst><p:sldMasterId id="2147483648" r:id="rIdM1"/></p:sldMasterIdLst>'
            f'<p:sldIdLst>{ids}</p:sldIdLst><p:sldSz cx="{width * EMU}" cy="{height * EMU}"/>'
            '<p:notesSz cx="6858000" cy="9144000"/><p:defaultTextStyle><a:lvl1pPr><a:defRPr '
            'sz="1800" lang="en-US"/></a:lvl1pPr></p:defaultTextStyle>'))
        if self.main is not None:
            self.parts["ppt/presentation.xml"] = self.main
        self.relate("", "rId1", "officeDocument", "ppt/presentation.xml")
        method = zipfile.ZIP_STORED if stored else zipfile.ZIP_DEFLATED
        with zipfile.ZipFile(path, "w", method) as archive:
            overrides = "".join(
                f'<Override PartName="/{name}" ContentType="{CONTENT_TYPES[name.split("/")[1]]}"/>'
                for name in self.parts if name.endswith(".xml") and name.split("/")[1] in CONTENT_TYPES)
            archive.writestr("[Content_Types].xml", DECL + (
                '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
                '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.'
                'relationships+xml"/><Default Extension="xml" ContentType="application/xml"/>'
                '<Default Extension="png" ContentType="image/png"/>' + overrides + '</Types>'))
            for name, data in self.parts.items():
                archive.writestr(name, data if isinstance(data, bytes) else data.encode("utf-8"))
            for source, rels in self.rels.items():
                folder, _, base = source.rpartition("/")
                rels_name = (folder + "/" if folder else "") + "_rels/" + base + ".rels"
                archive.writestr(rels_name, DECL + '<Relationships xmlns="http://schemas.'
                                 'openxmlformats.org/package/2006/relationships">'
                                 + "".join(rels) + "</Relationships>")


def slide(shapes, attributes=""):
    return part("sld", '<p:cSld>' + tree(shapes) + '</p:cSld><p:clrMapOvr><a:masterClrMapping/>'
                '</p:clrMapOvr>', attributes)


def make_quarterly(path):
    """The writer's own deck: every feature the reader knows once."""
    deck = Deck()
    deck.parts["ppt/media/image1.png"] = png_bytes(64, 48)
    deck.add_slide(slide(placeholder(2, "ctrTitle", None, None, ["Quarterly review"])
                         + placeholder(3, "subTitle", 1, None, ["Second quarter"])), 1,
                   notes=["Welcome everyone.", "Introduce the team."])
    deck.add_slide(slide(placeholder(2, "title", None, None, ["Highlights"])
                         + placeholder(3, None, 1, None, ["Revenue up 12%", "Two new offices"])
                         + picture(4, "rId2", 600, 150, 300, 200)), 2,
                   notes=["Mention the Berlin office."], media=[("rId2", "image1.png")])
    deck.add_slide(slide(placeholder(2, "title", None, None, ["Numbers"]) + table(3, 3, 3)), 2)
    deck.add_slide(slide(placeholder(2, "title", None, None, ["Section"])), 3)
    deck.add_slide(slide(group(2, box(3, 0, 0, 200, 60, ["Grouped"]) + box(4, 300, 0, 200, 60, ["Pair"],
                                                                          geometry="roundRect"))
                         + picture(5, "rId2", 40, 200, 160, 120, "") ), 5,
                   media=[("rId2", "image1.png")])
    deck.add_slide(slide(placeholder(2, "title", None, None, ["Hidden backup"]), ' show="0"'), 2)
    deck.write(path)


def make_bench_deck(path, count=200):
    """A 200-slide deck: five layouts, a picture on every other slide, tables, notes."""
    deck = Deck()
    for number in range(1, 11):
        deck.parts[f"ppt/media/image{number}.png"] = png_bytes(320, 240, shade=number * 20)
    for index in range(count):
        layout_number = index % 5 + 1
        shapes = placeholder(2, "title", None, None, [f"Slide {index + 1}: results and outlook"])
        shapes += placeholder(3, None, 1, None, [f"Point {k + 1} of slide {index + 1} with some "
                                                  "words to read" for k in range(5)])
        media = []
        if index % 2 == 0:
            shapes += picture(4, "rId2", 600, 150, 300, 200)
            media = [("rId2", f"image{index % 10 + 1}.png")]
        if index % 4 == 1:
            shapes += table(5, 6, 4)
        if index % 8 == 3:
            shapes += group(6, "".join(box(10 + k, k * 40, 0, 30, 30, [str(k)]) for k in range(8)))
        deck.add_slide(slide(shapes), layout_number,
                       notes=[f"Speaker notes for slide {index + 1}.", "Keep it short."],
                       media=media)
    deck.write(path)


def dashed_box(shape_id, x, y, w, h, geometry="rect"):
    return (f'<p:sp><p:nvSpPr><p:cNvPr id="{shape_id}" name="Dashed {shape_id}"/><p:cNvSpPr/><p:nvPr/>'
            f'</p:nvSpPr><p:spPr>{xfrm(x, y, w, h)}<a:prstGeom prst="{geometry}"><a:avLst/>'
            f'</a:prstGeom><a:noFill/><a:ln w="19050"><a:solidFill><a:srgbClr val="C00000"/>'
            f'</a:solidFill><a:prstDash val="dash"/></a:ln></p:spPr></p:sp>')


def rich_box(shape_id, x, y, w, h, number):
    runs = (f'<a:r><a:rPr lang="en-US" sz="1600" b="1"/><a:t>Bold {number} </a:t></a:r>'
            f'<a:r><a:rPr lang="en-US" sz="1600" i="1" u="sng"><a:solidFill><a:srgbClr val="2E75B6"/>'
            f'</a:solidFill></a:rPr><a:t>italic underlined </a:t></a:r>'
            f'<a:r><a:rPr lang="en-US" sz="1600" baseline="30000"/><a:t>sup</a:t></a:r>')
    bullets = "".join(f'<a:p><a:pPr marL="285750" indent="-285750"><a:buChar char="&#8226;"/></a:pPr>'
                      f'<a:r><a:rPr lang="en-US" sz="1400"/><a:t>Bullet {k} of {number}</a:t></a:r></a:p>'
                      for k in range(3))
    return (f'<p:sp><p:nvSpPr><p:cNvPr id="{shape_id}" name="Rich {shape_id}"/><p:cNvSpPr txBox="1"/>'
            f'<p:nvPr/></p:nvSpPr><p:spPr>{xfrm(x, y, w, h)}<a:prstGeom prst="rect"><a:avLst/>'
            f'</a:prstGeom></p:spPr><p:txBody><a:bodyPr wrap="square"/><a:lstStyle/>'
            f'<a:p><a:pPr algn="ctr"><a:lnSpc><a:spcPct val="120000"/></a:lnSpc></a:pPr>{runs}</a:p>'
            f'{bullets}</p:txBody></p:sp>')


def make_render_deck(path, count=200):
    """The reading deck with, on every slide, dashed shapes and a box of rich text."""
    deck = Deck()
    for number in range(1, 11):
        deck.parts[f"ppt/media/image{number}.png"] = png_bytes(640, 480, shade=number * 20)
    for index in range(count):
        shapes = placeholder(2, "title", None, None, [f"Slide {index + 1}: results and outlook"])
        shapes += placeholder(3, None, 1, None, [f"Point {k + 1} of slide {index + 1} with some "
                                                  "words to read" for k in range(5)])
        media = []
        if index % 2 == 0:
            shapes += picture(4, "rId2", 600, 150, 300, 200)
            media = [("rId2", f"image{index % 10 + 1}.png")]
        if index % 4 == 1:
            shapes += table(5, 6, 4)
        shapes += "".join(dashed_box(20 + k, 40 + k * 110, 440, 90, 60,
                                     ("rect", "ellipse", "roundRect", "triangle")[k % 4])
                          for k in range(4))
        shapes += rich_box(30, 520, 20, 400, 120, index + 1)
        deck.add_slide(slide(shapes), index % 5 + 1, notes=[f"Notes {index + 1}."], media=media)
    deck.write(path)


def make_budget_deck(path):
    """Slides of nearly a million XML events each, until the reading's 12,000,000 are spent."""
    deck = Deck()
    filler = '<a:p><a:r><a:t>x</a:t></a:r></a:p>'
    # Each paragraph is seven events; 140,000 of them are 980,000 events a slide.
    body = '<p:txBody><a:bodyPr/>' + filler * 140_000 + '</p:txBody>'
    shape = (f'<p:sp><p:nvSpPr><p:cNvPr id="2" name="Busy"/><p:cNvSpPr/><p:nvPr/></p:nvSpPr>'
             f'<p:spPr>{xfrm(0, 0, 960, 540)}</p:spPr>{body}</p:sp>')
    for _ in range(14):
        deck.add_slide(slide(shape), 5)
    # Stored: the repeated paragraph deflates past the package's compression ratio.
    deck.write(path, stored=True)


def hostile(out):
    """Decks that reach each cap of the reader, and plainly hostile packages."""
    def write(name, deck, stored=False):
        path = os.path.join(out, name)
        if not os.path.exists(path):
            deck.write(path, stored=stored)

    many = Deck()
    for index in range(301):
        many.add_slide(slide(placeholder(2, "title", None, None, [f"Slide {index + 1}"])), 2)
    write("cap-slides.pptx", many)

    shapes = Deck()
    shapes.add_slide(slide("".join(box(10 + k, k % 900, k // 900 * 10, 5, 5) for k in range(2001))), 5)
    write("cap-shapes.pptx", shapes)

    deep = Deck()
    inner = box(3, 0, 0, 10, 10, ["deep"])
    for level in range(17):
        inner = group(100 + level, inner)
    deep.add_slide(slide(inner), 5)
    write("cap-groups.pptx", deep)

    wide = Deck()
    wide.add_slide(slide(table(3, 2, 70) + table(4, 70, 63, y=10, row_height=2)), 5)
    write("cap-tables.pptx", wide)

    pictures = Deck()
    for number in range(1001):
        pictures.parts[f"ppt/media/p{number}.png"] = png_header(number + 1, 1)
    per_slide = 250
    for first in range(0, 1001, per_slide):
        numbers = range(first, min(first + per_slide, 1001))
        pictures.add_slide(slide("".join(picture(10 + k, f"rIdP{n}", k, 0, 1, 1)
                                         for k, n in enumerate(numbers))), 5,
                           media=[(f"rIdP{n}", f"p{n}.png") for n in numbers])
    pictures.parts["ppt/media/wide.png"] = png_header(20000, 3000)
    pictures.add_slide(slide(picture(2, "rIdW", 0, 0, 100, 20)), 5, media=[("rIdW", "wide.png")])
    write("cap-pictures.pptx", pictures)

    notes = Deck()
    notes.add_slide(slide(""), 5, notes=["n" * 70000, "dropped"])
    notes.add_slide(slide(""), 5, notes=["next"])
    # Stored: text this repetitive deflates past the package's compression ratio.
    write("cap-notes.pptx", notes, stored=True)

    text = Deck()
    text.add_slide(slide(box(2, 0, 0, 10, 10, ["p"] * 2100)), 5)
    write("cap-text.pptx", text, stored=True)

    nested = Deck()
    nested.add_slide(slide(box(2, 0, 0, 10, 10, ["fine"])), 5)
    nested.add_slide(part("sld", "<p:cSld>" + "<a:x>" * 129 + "</a:x>" * 129 + "</p:cSld>"), 5)
    write("depth-129.pptx", nested)

    doctype = Deck()
    doctype.add_slide(slide(box(2, 0, 0, 10, 10, ["fine"])), 5)
    doctype.add_slide('<?xml version="1.0"?><!DOCTYPE sld [<!ENTITY x "y">]><p:sld ' + NS
                      + '><p:cSld/></p:sld>', 5)
    write("doctype-slide.pptx", doctype)

    main = Deck()
    main.add_slide(slide(""), 5)
    main.main = '<?xml version="1.0"?><!DOCTYPE p [<!ENTITY a "b">]><p:presentation ' + NS + '/>'
    write("doctype-main.pptx", main)

    path = os.path.join(out, "zip-bomb.pptx")
    if not os.path.exists(path):
        bomb = Deck()
        bomb.add_slide(slide(""), 5)
        bomb.parts["ppt/media/bomb.png"] = png_header(10, 10) + b"\0" * (64 * 1024 * 1024)
        bomb.add_slide(slide(picture(2, "rIdB", 0, 0, 10, 10)), 5, media=[("rIdB", "bomb.png")])
        bomb.write(path)



def main():
    makers = {"--bench": make_bench_deck, "--budget": make_budget_deck,
              "--render": make_render_deck}
    if sys.argv[1] in makers:
        makers[sys.argv[1]](sys.argv[2])
        return
    out = os.path.abspath(sys.argv[1])
    os.makedirs(out, exist_ok=True)
    quarterly = os.path.join(out, "quarterly.pptx")
    if not os.path.exists(quarterly):
        make_quarterly(quarterly)
    hostile(out)
    pending = [os.path.join(SOURCES, name) for name in sorted(os.listdir(SOURCES))
               if name.endswith(".fodp")
               and not os.path.exists(os.path.join(out, name[:-5] + ".pptx"))]
    if pending:
        # A profile of its own, so that no other LibreOffice holds its lock.
        profile = "file://" + os.path.join(out, "lo-profile")
        subprocess.run(["soffice", "-env:UserInstallation=" + profile, "--headless",
                        "--convert-to", "pptx", "--outdir", out] + pending,
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       timeout=300)


if __name__ == "__main__":
    main()
