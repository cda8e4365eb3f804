/*
 * Checks how the body of a Word document turns into paragraphs, runs and sheets, mostly by writing
 * small XML bodies into a test package, parsing the whole package with parseDocx and reading the
 * result back. The helpers build runs and flatten sheets to text, so that most cases are pairs of
 * XML and expected text. Further down, a fixture drives WordParseContext directly: it sets the
 * context's counters close to a cap and asks for a little more, which avoids building huge
 * documents. The block cap and the text cap are also exercised end to end, to show what a cut
 * document still holds.
 */
#include "services/viewer/word/word_body_reader.h"

#include "services/viewer/word/word_parser.h"
#include "support/office_zip_writer.h"
#include "support/word_test_package.h"

#include <gtest/gtest.h>

namespace orvo {
namespace {

using test::wordSheetTexts;
using test::WordTestPackage;
using test::wordTestParagraph;
using test::wordTestParagraphAt;

// Only rIdLink is defined here, so the rIdMissing id used in the link test resolves to nothing.
const QByteArray kBodyLinkRelationships =
    "<Relationship Id=\"rIdLink\" Target=\"https://example.com/a\" TargetMode=\"External\"/>";

// For tests that need no more than a body and relationships. Tests with numbering, footnotes,
// extra parts or the stored flag fill a WordTestPackage themselves.
WordDocument bodyDocument(const QByteArray &body, const QByteArray &relationships = {})
{
    WordTestPackage package;
    package.body = body;
    package.extraRelationships = relationships;
    return parseDocx(package.bytes());
}

// The body's paragraph texts, sheet after sheet, joined by "|".
QString bodyTexts(const QByteArray &body)
{
    // Joining hides where a sheet ends: a new sheet and a new paragraph both show as "|". Page
    // break tests therefore compare wordSheetTexts directly.
    QStringList all;
    for (const QStringList &sheet : wordSheetTexts(bodyDocument(body)))
        all << sheet;
    return all.join(u'|');
}

// Wraps content in one run. The w:rPr element has to come first in a run, and it is left out
// altogether when there are no properties.
QByteArray bodyRun(const QByteArray &content, const QByteArray &properties = {})
{
    return "<w:r>" + (properties.isEmpty() ? QByteArray() : "<w:rPr>" + properties + "</w:rPr>") +
           content + "</w:r>";
}

TEST(WordBodyReader, LeavesOutDeletedInstructionAndFallbackText)
{
    // Each case pairs text that must vanish with text that must stay. A plain w:t inside w:del
    // goes as well as w:delText, while w:ins is kept. Only the first mc:Choice counts, whatever
    // its Requires says, and the fallback is ignored. Text outside a run is dropped, w:vanish
    // hides the break and the tab along with the text, and CDATA is read literally, so "f<g"
    // survives.
    const std::pair<const char *, const char *> cases[] = {
        {"<w:p><w:r><w:t>a</w:t></w:r><w:del><w:r><w:delText>gone</w:delText><w:t>x</w:t></w:r>"
         "</w:del><w:ins><w:r><w:t>b</w:t></w:r></w:ins></w:p>",
         "ab"},
        {"<w:p><w:r><w:instrText>PAGE</w:instrText><w:t>c</w:t></w:r></w:p>", "c"},
        {"<w:p><w:sdt><w:sdtPr><w:r><w:t>prop</w:t></w:r></w:sdtPr><w:sdtContent><w:r><w:t>d"
         "</w:t></w:r></w:sdtContent></w:sdt></w:p>",
         "d"},
        {"<w:p><w:r><mc:AlternateContent><mc:Choice Requires=\"x\"><w:t>one</w:t></mc:Choice>"
         "<mc:Choice Requires=\"y\"><w:t>two</w:t></mc:Choice><mc:Fallback><w:t>three</w:t>"
         "</mc:Fallback></mc:AlternateContent></w:r></w:p>",
         "one"},
        {"<w:p><w:t>loose</w:t><w:r><w:t>kept</w:t></w:r></w:p>", "kept"},
        {"<w:p><w:r><w:rPr><w:vanish/></w:rPr><w:t>hidden</w:t><w:br/><w:tab/></w:r>"
         "<w:r><w:t>e</w:t></w:r></w:p>",
         "e"},
        {"<w:p><w:moveFrom><w:r><w:t>moved</w:t></w:r></w:moveFrom><w:r><w:t><![CDATA[f<g]]>"
         "</w:t></w:r></w:p>",
         "f<g"},
    };
    for (const auto &[body, text] : cases)
        EXPECT_EQ(bodyTexts(body), QString::fromUtf8(text)) << body;
}

TEST(WordBodyReader, AHiddenPageBreakBreaksNothing)
{
    // If the hidden break counted, the result would be two sheets, "a" and "b". Instead the text
    // on both sides stays in one paragraph.
    const std::vector<QStringList> sheets = wordSheetTexts(bodyDocument(
        "<w:p><w:r><w:t>a</w:t></w:r><w:r><w:rPr><w:vanish/></w:rPr><w:br w:type=\"page\"/>"
        "</w:r><w:r><w:t>b</w:t></w:r></w:p>"));
    EXPECT_EQ(sheets, std::vector<QStringList>{{"ab"}});
}

TEST(WordBodyReader, RunContentBecomesText)
{
    // The three break forms each give one newline. A symbol is kept only if its hex code is a
    // usable character: the private-use F0FC, the control codes 1B and 85, the lone surrogate
    // D800, 110000 (past the Unicode limit of 10FFFF) and the non-hex "zz" all give nothing,
    // whereas 1F600 becomes a surrogate pair. Endnote references leave no mark.
    const std::pair<const char *, QString> cases[] = {
        {"<w:t>a</w:t><w:tab/><w:t>b</w:t>", QStringLiteral("a\tb")},
        {"<w:t>a</w:t><w:cr/><w:br/><w:br w:type=\"textWrapping\"/>", QStringLiteral("a\n\n\n")},
        {"<w:t>a</w:t><w:noBreakHyphen/><w:softHyphen/>", QStringLiteral("a-\u00AD")},
        {"<w:sym w:font=\"Wingdings\" w:char=\"F0FC\"/><w:sym w:char=\"2022\"/>",
         QStringLiteral("\u2022")},
        {"<w:sym w:char=\"1B\"/><w:sym w:char=\"85\"/><w:sym w:char=\"D800\"/>"
         "<w:sym w:char=\"110000\"/><w:sym w:char=\"zz\"/><w:sym w:char=\"1F600\"/>",
         QStringLiteral("\U0001F600")},
        {"<w:lastRenderedPageBreak/><w:t>x</w:t><w:endnoteReference w:id=\"1\"/>",
         QStringLiteral("x")},
    };
    for (const auto &[content, text] : cases)
        EXPECT_EQ(bodyTexts("<w:p>" + bodyRun(content) + "</w:p>"), text) << content;
}

TEST(WordBodyReader, AllCapsRunsAreUpperCasedAndChargedTheLongerText)
{
    // Upper-casing can lengthen text: the sharp s becomes "SS", so six units turn into seven. The
    // literal is split before "e" because a hex escape takes in every hex digit that follows, and
    // \x9Fe would not fit in a char.
    const WordDocument document = bodyDocument("<w:p>" +
                                               bodyRun("<w:t>stra\xC3\x9F"
                                                       "e</w:t>",
                                                       "<w:caps/>") +
                                               "</w:p>");
    EXPECT_EQ(wordTestParagraphAt(document, 0, 0).text, u"STRASSE");
}

TEST(WordBodyReader, EqualRunsMergeWithinOneLinkOnly)
{
    // Five runs go in and three come out. The two runs in the first hyperlink share a link and a
    // style, so they join. The second hyperlink names a relationship that does not exist, so its
    // run carries no link and joins the plain " after". The last run stays apart because it is
    // bold.
    const WordDocument document = bodyDocument(
        "<w:p><w:hyperlink r:id=\"rIdLink\">" + bodyRun("<w:t>one </w:t>") +
            bodyRun("<w:t>link</w:t>") + "</w:hyperlink>" + bodyRun("<w:t> after</w:t>") +
            "<w:hyperlink w:anchor=\"_Toc1\" r:id=\"rIdMissing\">" + bodyRun("<w:t> anchor</w:t>") +
            "</w:hyperlink>" + bodyRun("<w:t> bold</w:t>", "<w:b/>") + "</w:p>",
        kBodyLinkRelationships);
    const WordParagraph &paragraph = wordTestParagraphAt(document, 0, 0);
    ASSERT_EQ(paragraph.inlines->size(), 3u);
    const auto &link = std::get<WordTextRun>(paragraph.inlines->at(0));
    EXPECT_EQ(link.text, u"one link");
    EXPECT_EQ(link.link, u"https://example.com/a");
    const auto &plain = std::get<WordTextRun>(paragraph.inlines->at(1));
    EXPECT_EQ(plain.text, u" after anchor");
    // The w:anchor attribute does not produce a link either.
    EXPECT_EQ(plain.link, std::nullopt);
    EXPECT_TRUE(std::get<WordTextRun>(paragraph.inlines->at(2)).style.bold);
    // The paragraph's own text is its runs' texts put together, and must stay in step with them.
    EXPECT_EQ(paragraph.text, u"one link after anchor bold");
}

TEST(WordBodyReader, LongParagraphsBecomePiecesOfTenThousandUnits)
{
    WordTestPackage package;
    package.numbering =
        "<w:abstractNum w:abstractNumId=\"0\"><w:lvl w:ilvl=\"0\"><w:lvlText w:val=\"%1.\"/>"
        "</w:lvl></w:abstractNum><w:num w:numId=\"1\"><w:abstractNumId w:val=\"0\"/></w:num>";
    package.body = wordTestParagraph(QByteArray(12'000, 'a'), {},
                                     "<w:numPr><w:numId w:val=\"1\"/></w:numPr>"
                                     "<w:spacing w:before=\"240\" w:after=\"120\"/>");
    package.body.replace("</w:r></w:p>", "</w:r><w:r><w:rPr><w:b/></w:rPr><w:t>" +
                                             QByteArray(13'000, 'b') + "</w:t></w:r></w:p>");
    package.stored = true;
    // By now the body is one paragraph of 12,000 plain units and 13,000 bold ones. The replace
    // above can add the bold run just once because the body has a single paragraph end.
    const WordDocument document = parseDocx(package.bytes());
    const std::vector<QStringList> sheets = wordSheetTexts(document);
    ASSERT_EQ(sheets.at(0).size(), 3);
    // 25,000 units are cut as 10,000 + 10,000 + 5,000.
    const int sizes[] = {10'000, 10'000, 5'000};
    for (int i = 0; i < 3; ++i) {
        const WordParagraph &piece = wordTestParagraphAt(document, 0, i);
        EXPECT_EQ(piece.text.size(), sizes[i]);
        // The pieces must look like one paragraph when stacked. The label and the space before
        // (240 twips, 12 points) belong to the first piece only, and the space after (120 twips, 6
        // points) to the last one only.
        EXPECT_EQ(piece.continued, i > 0);
        EXPECT_EQ(piece.listLabel.has_value(), i == 0);
        EXPECT_EQ(piece.style.spaceBefore, i == 0 ? 12 : 0);
        EXPECT_EQ(piece.style.spaceAfter, i == 2 ? 6 : 0);
    }
    // The middle piece covers units 10,000 to 19,999: the last 2,000 plain units and the first
    // 8,000 bold ones, hence two runs.
    EXPECT_EQ(wordTestParagraphAt(document, 0, 1).inlines->size(), 2u);
}

TEST(WordBodyReader, PiecesNeverSplitASurrogatePair)
{
    const QByteArray emoji = "\xF0\x9F\x98\x80"; // one pair, two units
    WordTestPackage package;
    package.body = wordTestParagraph(QByteArray(9'999, 'a') + emoji);
    package.stored = true;
    const WordDocument document = parseDocx(package.bytes());
    // The text has 10,001 units, and a cut at 10,000 would fall between the two halves of the
    // pair. The piece ends one unit early and the pair moves on whole.
    EXPECT_EQ(wordTestParagraphAt(document, 0, 0).text.size(), 9'999);
    EXPECT_EQ(wordTestParagraphAt(document, 0, 1).text, QString::fromUtf8(emoji));
}

TEST(WordBodyReader, EmptyParagraphsGiveEmptyBlocks)
{
    const WordDocument document =
        bodyDocument("<w:p/><w:p><w:pPr><w:jc w:val=\"center\"/></w:pPr></w:p>");
    ASSERT_EQ(document.sheets->front().blocks->size(), 2u);
    const WordParagraph &centred = wordTestParagraphAt(document, 0, 1);
    EXPECT_TRUE(centred.text.isEmpty());
    EXPECT_EQ(centred.style.alignment, WordAlignment::center);
    // Compares addresses, not contents. An empty paragraph with formatting of its own must not be
    // replaced by the shared empty one, or its alignment would be lost.
    EXPECT_NE(&centred, WordParagraph::empty().get());
}

TEST(WordBodyReader, ShapesAddNothingAndTextBoxesFollowTheirParagraph)
{
    // Text placed directly in a drawing is dropped, and wordSheetTexts shows a table as "<table>".
    // The box stands before "b" in its run, yet its paragraph comes after the whole paragraph that
    // holds it.
    EXPECT_EQ(
        bodyTexts("<w:p><w:r><w:t>a</w:t><w:drawing><wp:inline><w:t>no</w:t></wp:inline>"
                  "</w:drawing></w:r></w:p><w:tbl><w:tr><w:tc><w:p><w:r><w:t>cell</w:t>"
                  "</w:r></w:p></w:tc></w:tr></w:tbl><w:p><w:r><w:pict><v:shape><w:txbxContent>"
                  "<w:p><w:r><w:t>box</w:t></w:r></w:p></w:txbxContent></v:shape></w:pict>"
                  "<w:t>b</w:t></w:r></w:p>"),
        u"a|<table>|b|box");
}

TEST(WordBodyReader, StopsAtTwentyThousandBlocksWithoutHeaderFooterOrFootnotes)
{
    WordTestPackage package;
    package.footnotes = "<w:footnote w:id=\"1\"><w:p><w:r><w:t>note</w:t></w:r></w:p></w:footnote>";
    package.extraParts = {
        {"word/header1.xml", test::wordTestPart("hdr", wordTestParagraph("head"))},
        {"word/footer1.xml", test::wordTestPart("ftr", wordTestParagraph("foot"))}};
    package.extraRelationships = "<Relationship Id=\"rIdH\" Target=\"header1.xml\"/>"
                                 "<Relationship Id=\"rIdF\" Target=\"footer1.xml\"/>";
    package.body = "<w:p><w:r><w:t>first</w:t><w:footnoteReference w:id=\"1\"/></w:r></w:p>" +
                   QByteArray("<w:p/>").repeated(20'005) +
                   "<w:sectPr><w:headerReference w:type=\"default\" r:id=\"rIdH\"/>"
                   "<w:footerReference r:id=\"rIdF\"/></w:sectPr>";
    package.stored = true;
    // The body has 20,006 paragraphs, six more than the cap. The header, footer and footnote are
    // all properly referenced, so the cut alone explains why they are empty below.
    const WordDocument document = parseDocx(package.bytes());
    EXPECT_EQ(document.sheets->front().blocks->size(), 20'000u);
    EXPECT_EQ(document.partialNote, u"Showing the first 20,000 paragraphs");
    EXPECT_TRUE(document.header->empty());
    EXPECT_TRUE(document.footer->empty());
    EXPECT_TRUE(document.footnotes->empty());
    // The reference keeps its number in the text even though the footnote itself is not shown.
    EXPECT_EQ(wordTestParagraphAt(document, 0, 0).text, u"first1");
}

// Gives each test a fresh context over a minimal package, so that the counters can be set by hand
// and calls made one at a time.
class WordParseContextTest : public ::testing::Test {
protected:
    WordParseContextTest()
        : package(OfficePackage::open(test::writeZip(std::vector<std::pair<QByteArray, QByteArray>>{
                                          {"word/document.xml", "<d/>"}}),
                                      docxLimits)),
          numbering(WordNumbering::empty()), context(package, styles, numbering)
    {}

    OfficePackage package;
    WordStyleSheet styles;
    WordNumbering numbering;
    // Has to stay the last member: members are initialised in the order of declaration, and the
    // context is built from the three above.
    WordParseContext context;
};

TEST_F(WordParseContextTest, GrantsTheRemainderAtTheTextCapThenStops)
{
    // Leaves five units of the text cap. The first call gets its three; the second asks for ten,
    // gets the remaining two and sets stopped. A request over the cap is thus cut, not refused.
    context.unitsTaken = 8'388'608 - 5;
    EXPECT_EQ(context.takeRun(3), 3);
    EXPECT_FALSE(context.stopped);
    EXPECT_EQ(context.takeRun(10, false), 2);
    EXPECT_TRUE(context.stopped);
    EXPECT_EQ(context.notes.note(), u"Some text is not shown");
}

TEST_F(WordParseContextTest, RefusesTheRunAfterTheRunCap)
{
    // Leaves room for one more run, which the first call uses.
    context.runsTaken = 399'999;
    EXPECT_EQ(context.takeRun(1), 1);
    // With false as the second argument the call is not held to the run cap, so it still succeeds
    // with no runs left. The next ordinary call gets 0 and stops the reading.
    EXPECT_EQ(context.takeRun(4, false), 4);
    EXPECT_FALSE(context.stopped);
    EXPECT_EQ(context.takeRun(1), 0);
    EXPECT_TRUE(context.stopped);
    EXPECT_EQ(context.notes.note(), u"Some text is not shown");
}

TEST_F(WordParseContextTest, NumbersFootnotesUpToTheCap)
{
    // The ids must be known beforehand, since an unknown one such as "missing" gets no number.
    // Numbers follow the order of first request, not the ids: 7 becomes 1, 3 becomes 2, and asking
    // for 7 again gives 1.
    for (int i = 1; i <= 5'001; ++i)
        context.footnoteIds.insert(QString::number(i));
    EXPECT_EQ(context.footnoteNumber("7"), 1);
    EXPECT_EQ(context.footnoteNumber("3"), 2);
    EXPECT_EQ(context.footnoteNumber("7"), 1);
    EXPECT_EQ(context.footnoteNumber("missing"), std::nullopt);
    // Ids 7 and 3 already hold two of the 5,000 numbers. The other 4,999 ids compete for 4,998
    // places, so 5001, asked for last, goes without.
    for (int i = 1; i <= 5'001; ++i)
        context.footnoteNumber(QString::number(i));
    EXPECT_EQ(context.footnoteOrder().size(), 5'000u);
    EXPECT_EQ(context.footnoteNumberOf("5001"), std::nullopt);
    EXPECT_EQ(context.notes.note(), u"Some footnotes are not shown");
    // Unlike the text and run caps, this one does not end the reading.
    EXPECT_FALSE(context.stopped);
}

TEST(WordBodyReader, TextCapCutsTheDocumentAndKeepsWhatWasGranted)
{
    // 838 paragraphs of 10,000 units, then one more: the cap falls inside it.
    WordTestPackage package;
    package.body = wordTestParagraph(QByteArray(10'000, 'x')).repeated(838) +
                   wordTestParagraph(QByteArray(10'000, 'y')) + wordTestParagraph("never");
    package.stored = true;
    const WordDocument document = parseDocx(package.bytes());
    const auto &blocks = *document.sheets->front().blocks;
    ASSERT_EQ(blocks.size(), 839u);
    // The first 838 paragraphs use 8,380,000 of 8,388,608 units, which leaves 8,608 for the "y"
    // paragraph. It is kept in its cut form, and the paragraph after it gives no block at all.
    EXPECT_EQ(static_cast<const WordParagraph &>(*blocks.back()).text, QString(8'608, u'y'));
    EXPECT_EQ(document.partialNote, u"Some text is not shown");
}

} // namespace
} // namespace orvo
