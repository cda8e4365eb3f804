// A worksheet part read in blocks must read as it does whole, wherever the blocks are cut: inside
// a tag, an attribute value, a text, an entity or character reference, a multi-byte character, a
// CDATA section, a comment, the byte-order mark or a shared-string index.

#include "services/viewer/package/office_package.h"
#include "services/viewer/package/office_package_rejected.h"
#include "services/viewer/sheets/sheet_xml_scanner.h"
#include "services/viewer/sheets/xlsx_reader.h"
#include "support/byte_blocks.h"
#include "support/xlsx_test_package.h"

#include <gtest/gtest.h>

#include <QStringList>

#include <functional>

namespace orvo {
namespace {

using test::blocksCutAt;
using test::blocksOfSize;

// Every event with what a reader sees of it: name, depth, attributes decoded, text decoded and
// whether it was CDATA; or the refusal's sentence last.
QStringList blocksEvents(const std::function<SheetXmlScanner()> &open)
{
    QStringList events;
    // The scanner is built inside the try as well, so a refusal thrown by its constructor and one
    // thrown by a later next() both end up as the last entry, after the events already gathered.
    try {
        SheetXmlScanner scanner = open();
        for (int event = scanner.next(); event != SheetXmlScanner::endOfDocument;
             event = scanner.next()) {
            if (event == SheetXmlScanner::text) {
                // The prefix keeps plain text and CDATA apart even when their characters are
                // equal. CDATA goes through decodeXmlText too, which changes nothing for this part
                // because its CDATA, <raw>, holds no reference.
                events << (scanner.cdata() ? QStringLiteral("cdata '") : QStringLiteral("'")) +
                              scanner.decodeXmlText(scanner.textStart(), scanner.textEnd()) +
                              QStringLiteral("'");
                continue;
            }
            // The qualified name keeps the prefix, so a cut that lost or doubled a byte of "x:"
            // would show here; the depth catches an element that is opened or closed twice.
            QString line =
                (event == SheetXmlScanner::startTag ? QStringLiteral("<") : QStringLiteral("</")) +
                QString::fromUtf8(scanner.qualifiedName()) +
                QStringLiteral(" %1").arg(scanner.depth());
            if (event == SheetXmlScanner::startTag) {
                for (int i = 0; i < scanner.attributeCount(); ++i)
                    line += QStringLiteral(" ") + QString::fromUtf8(scanner.attributeLocalName(i)) +
                            QStringLiteral("=") + scanner.attributeValue(i);
                if (scanner.selfClosing())
                    line += QStringLiteral(" /");
            }
            events << line;
        }
    } catch (const OfficePackageRejected &rejected) {
        events << rejected.message();
    }
    return events;
}

// Both quote styles, a named, a decimal-free hexadecimal and a markup reference, two-byte and
// three-byte sequences and a blank before the last ">" are all here, so moving one cut along the
// part splits each kind of token at each of its bytes. Any construct added here needs its events
// added to the list below.
const QByteArray kBlocksPart =
    "\xEF\xBB\xBF<?xml version=\"1.0\"?>\n<x:worksheet xmlns:x=\"urn:s\"><!-- a -- note -->"
    "<x:row r=\"1\" ht='15'><x:c r=\"A1\" t=\"s\"><x:v>12</x:v></x:c>"
    "<x:c r=\"B1\" t=\"inlineStr\"><x:is><x:t>caf\xC3\xA9 &amp; &#x1F600; &lt;b&gt;</x:t></x:is>"
    "</x:c><x:c r=\"C1\"><x:f>A1&amp;\"x\"</x:f><x:v><![CDATA[<raw>]]></x:v></x:c>"
    "<x:c r=\"D1\" s=\"3\"/></x:row>  </x:worksheet >\n";

// A start tag tells the depth with its own element counted, an end tag the depth after closing:
// x:row opens at 2, its x:c at 3, and </x:c tells 2. The self-closing D1 cell is already closed
// when reported, so it tells 2 and has no end event. Blanks inside the root are a text event,
// while those around the root, the comment and the XML declaration give none.
const QStringList kBlocksPartEvents = {
    "<x:worksheet 1 x=urn:s",
    "<x:row 2 r=1 ht=15",
    "<x:c 3 r=A1 t=s",
    "<x:v 4",
    "'12'",
    "</x:v 3",
    "</x:c 2",
    "<x:c 3 r=B1 t=inlineStr",
    "<x:is 4",
    "<x:t 5",
    QStringLiteral("'caf\u00e9 & ") + QString::fromUcs4(U"\U0001F600") + QStringLiteral(" <b>'"),
    "</x:t 4",
    "</x:is 3",
    "</x:c 2",
    "<x:c 3 r=C1",
    "<x:f 4",
    "'A1&\"x\"'",
    "</x:f 3",
    "<x:v 4",
    "cdata '<raw>'",
    "</x:v 3",
    "</x:c 2",
    "<x:c 2 r=D1 s=3 /",
    "</x:row 1",
    "'  '",
    "</x:worksheet 0",
};

TEST(SheetXmlBlocks, EveryCutReadsAsTheWholePart)
{
    // The uncut read is asserted first: if it is wrong, the loops below would only repeat the same
    // failure for every cut.
    ASSERT_EQ(blocksEvents([] { return SheetXmlScanner(kBlocksPart); }), kBlocksPartEvents);
    // Both ends are included, so the cut also falls before the first byte and after the last.
    for (qsizetype cut = 0; cut <= kBlocksPart.size(); ++cut)
        EXPECT_EQ(blocksEvents([&] { return SheetXmlScanner(blocksCutAt(kBlocksPart, {cut})); }),
                  kBlocksPartEvents)
            << "cut at " << cut;
    // One cut splits one token once; small blocks split a token several times. The nine bytes of
    // &#x1F600; lie in nine blocks at size 1, and even at size 9 they share a single block only
    // when they happen to start on a boundary.
    for (qsizetype size = 1; size <= 9; ++size)
        EXPECT_EQ(blocksEvents([&] { return SheetXmlScanner(blocksOfSize(kBlocksPart, size)); }),
                  kBlocksPartEvents)
            << "blocks of " << size;
}

TEST(SheetXmlBlocks, FaultsKeepTheSentenceOfTheWholePart)
{
    // Where a part has several faults, the whole part's checks decide which one is told: the
    // text's encoding before the markup preflight before the scan, wherever each one lies.
    const QByteArray longTag = "<a " + QByteArray(16'400, 'b') + "/>";
    // Cases with two faults put the one that is told later in the text, so a scanner that stopped
    // at the first fault it met would give the wrong sentence. The array holding a NUL passes its
    // length, 8, because the conversion from a plain literal would stop at that first byte. In the
    // part ending inside a character, E2 announces three bytes and only two follow the tag.
    const struct {
        const char *label;
        QByteArray xml;
        QString sentence;
    } cases[] = {
        {"a mismatched end tag before a document type", "<w><a></b><!DOCTYPE w></w>",
         "This Office package contains unsafe XML declarations."},
        {"a mismatched end tag before a bad byte", "<w><a></b>\xC0\x80</w>",
         "This Office package contains unsafe or invalid XML."},
        {"a declaration before a bad byte", "<w><!DOCTYPE w>\xFF</w>",
         "This Office package contains unsafe or invalid XML."},
        {"a mismatched end tag before an oversized tag", "<w></b>" + longTag + "</w>",
         "This Office package contains oversized XML markup."},
        {"text outside the root before a declaration before a bad byte",
         QByteArray("\0<!%%\xD3\x46\x46", 8),
         "This Office package contains unsafe or invalid XML."},
        {"a part ending inside a character", "<w>\xE2\x82",
         "This Office package contains unsafe or invalid XML."},
        {"a part ending inside a comment", "<w><!-- open",
         "This Office package contains malformed XML."},
        {"a part ending inside a tag", "<w><c r=\"A1\"",
         "This Office package contains malformed XML."},
        {"a part ending with its root open", "<w><c/>",
         "This Office package contains malformed XML."},
    };
    for (const auto &c : cases) {
        // Only the last entry is compared: how many events come out before the refusal is left
        // open, and only the sentence has to agree. back() needs a list that isn't empty, which
        // holds because each part here ends in a refusal.
        EXPECT_EQ(blocksEvents([&] { return SheetXmlScanner(c.xml); }).back(), c.sentence)
            << c.label;
        // The oversized part has 16,416 bytes, so cutting it at each one would mean over 16,000
        // reads of it; a step of 97 leaves 170. The short parts are cut at every position.
        for (qsizetype cut = 0; cut <= c.xml.size(); cut += c.xml.size() > 64 ? 97 : 1)
            EXPECT_EQ(
                blocksEvents([&] { return SheetXmlScanner(blocksCutAt(c.xml, {cut})); }).back(),
                c.sentence)
                << c.label << ", cut at " << cut;
        // One-byte blocks are kept to the short parts for the same reason of cost.
        if (c.xml.size() <= 64) {
            EXPECT_EQ(blocksEvents([&] { return SheetXmlScanner(blocksOfSize(c.xml, 1)); }).back(),
                      c.sentence)
                << c.label << ", blocks of 1";
        }
    }
}

TEST(SheetXmlBlocks, SkippingTellsWhetherTheSkippedBytesHoldAValue)
{
    // The search is for the bytes "<v", not for an element named v: <vv/> and a "<v" inside a
    // comment both count. In the last case "<" and "v" both occur but never side by side, so the
    // answer is false.
    const struct {
        QByteArray xml;
        bool seen;
    } cases[] = {
        {"<w><d><c r=\"A1\"><v>1</v></c></d><x/></w>", true},
        {"<w><d><c r=\"A1\"/><vv/></d><x/></w>", true},
        {"<w><d><c r=\"A1\"><!-- <v --></c></d><x/></w>", true},
        {"<w><d><c r=\"A1\"><w/>v</c></d><x/></w>", false},
    };
    for (const auto &c : cases) {
        for (qsizetype cut = 0; cut <= c.xml.size(); ++cut) {
            SheetXmlScanner scanner(blocksCutAt(c.xml, {cut}));
            // Two events, <w> and <d>, bring the scanner to depth 2, which is the element that
            // skipTo(2) then passes over.
            scanner.next();
            scanner.next();
            // Starting from the opposite of the expected answer makes the case fail if skipTo
            // leaves the flag untouched, for true and for false alike.
            bool seen = !c.seen;
            scanner.skipTo(2, "<v", &seen);
            EXPECT_EQ(seen, c.seen) << c.xml.constData() << ", cut at " << cut;
            // The end tag of d was consumed by the skip, so the scanner stands inside w and the
            // next event must be its sibling x.
            EXPECT_EQ(scanner.depth(), 1);
            ASSERT_EQ(scanner.next(), SheetXmlScanner::startTag);
            EXPECT_EQ(scanner.localName(), "x");
        }
    }
}

// "A1=display" of the cells of the first sheet's two first rows, looked up one by one.
QStringList blocksCells(const Workbook &workbook)
{
    QStringList lines;
    const SheetCells &cells = workbook.sheets.at(0).cells;
    // Columns A to H are as wide as the first row of the sample below. A position without a cell
    // adds no line, so a cell lost or moved by a cut changes the list.
    for (int row = 0; row < 2; ++row)
        for (int column = 0; column < 8; ++column)
            if (const std::optional<Cell> cell = cells.cell(row, column))
                lines << QString(QChar(char16_t(u'A' + column))) + QString::number(row + 1) +
                             QStringLiteral("=") + cell->display;
    return lines;
}

TEST(SheetXmlBlocks, AWorksheetReadsTheSameInBlocksOfAnySize)
{
    test::XlsxTestPackage package;
    package.sharedStrings = "<sst><si><t>zero</t></si><si><t>one</t></si></sst>";
    package.styles = "<styleSheet><numFmts><numFmt numFmtId=\"164\" formatCode=\"0.00\"/>"
                     "</numFmts><cellXfs><xf/><xf numFmtId=\"164\"/></cellXfs></styleSheet>";
    package.sheets = {test::xlsxTestSheet(
        "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>1</v></c><c r=\"B1\" s=\"1\"><v>2.5</v></c>"
        "<c r=\"C1\" t=\"inlineStr\"><is><r><t>a&amp;</t></r><r><t>b_x0043_</t></r>"
        "<rPh><t>skip</t></rPh></is></c><c r=\"D1\" t=\"str\"><f>C1&amp;\"!\"</f>"
        "<v>x&lt;y</v></c><c r=\"E1\" t=\"b\"><v>1</v></c>"
        // Inline texts read in place: plain, beside a formula, and from CDATA.
        "<c r=\"F1\" t=\"inlineStr\"><is><t>plain words</t></is></c><c r=\"G1\" t=\"inlineStr\">"
        "<f>A1</f><is><t>kept</t></is></c><c r=\"H1\" t=\"inlineStr\"><is><t><![CDATA[c<d]]></t>"
        "</is></c></row>"
        "<row r=\"2\"><c t=\"s\"><v> 0 </v></c><c t=\"e\"><v>#N/A</v></c>"
        "<c t=\"inlineStr\"><is><t>plain words</t></is></c></row>")};
    const QByteArray bytes = package.bytes();
    // A1 and A2 go through the shared strings, with the blanks around the index 0 ignored. C1
    // joins its two runs, decoding &amp; and _x0043_ (a "C") and leaving out the phonetic text
    // "skip". The second row's cells carry no reference and take columns A, B and C in order.
    const QStringList expected = {"A1=one",  "B1=2.50",        "C1=a&bC",       "D1=x<y",
                                  "E1=TRUE", "F1=plain words", "G1=kept",       "H1=c<d",
                                  "A2=zero", "B2=#N/A",        "C2=plain words"};
    // Every block size up to the part's length puts the first cut at every position.
    for (qsizetype blockBytes = 1; blockBytes <= package.sheets[0].size(); ++blockBytes) {
        OfficePackage opened = OfficePackage::open(bytes, xlsxLimits);
        XlsxReader reader(opened);
        // The block size has to be set before read(), and each size gets a newly opened package
        // and reader so that nothing carries over from the previous turn.
        reader.sheetBlockBytes = blockBytes;
        EXPECT_EQ(blocksCells(reader.read()), expected) << "blocks of " << blockBytes;
    }
    for (bool stored : {false, true}) {
        package.stored = stored;
        // The package is built again here because the bytes made earlier do not follow the change
        // to stored. One-byte blocks are the hardest size for both ways of keeping the part.
        OfficePackage opened = OfficePackage::open(package.bytes(), xlsxLimits);
        XlsxReader reader(opened);
        reader.sheetBlockBytes = 1;
        EXPECT_EQ(blocksCells(reader.read()), expected) << "stored " << stored;
    }
}

} // namespace
} // namespace orvo
