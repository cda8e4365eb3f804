/*
 * Checks the Word reader on whole packages, from zipped bytes to the document, its text and the
 * note about what is left out. The first tests build packages in memory and separate damage that
 * rejects the document, as in the body or styles, from damage that costs only one feature. The job
 * tests run the same parser in the background under a hand-driven clock. The last tests read files
 * produced by python-docx and LibreOffice, and skip when those could not be made.
 */
#include "services/viewer/word/word_parser.h"

#include "services/viewer/word/word_text.h"
#include "services/viewer/word/word_theme_fonts.h"
#include "support/async.h"
#include "support/office_zip_writer.h"
#include "support/word_test_package.h"

#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

namespace orvo {
namespace {

using test::WordTestPackage;
using test::wordTestParagraph;
using test::wordTestParagraphAt;
using test::wordTestPart;

// Folds both results into one string so that a test can compare either. The prefix keeps a
// rejection apart from document text. Exceptions of other types pass through and fail the test.
QString parseOutcome(const QByteArray &bytes)
{
    try {
        return wordDocumentText(parseDocx(bytes));
    } catch (const WordRejected &rejected) {
        return QStringLiteral("rejected: ") + rejected.message();
    }
}

// The relationship carries no Type attribute, so the target path alone has to identify the main
// part.
QByteArray rootRelationships(const QByteArray &target)
{
    return "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
           "<Relationship Id=\"rId1\" Target=\"" +
           target + "\"/></Relationships>";
}

// Gives exactly depth levels of balanced elements: 129 is 64 pairs plus one customXml, and 130 is
// 65 pairs. The XML stays well formed, so depth is the only reason to refuse it.
QByteArray deeplyNested(int depth)
{
    return QByteArray("<w:sdt><w:sdtContent>").repeated(depth / 2) +
           (depth % 2 ? "<w:customXml/>" : "") +
           QByteArray("</w:sdtContent></w:sdt>").repeated(depth / 2);
}

TEST(WordParseEntry, FindsTheMainPartThroughTheRootRelationships)
{
    const QByteArray document =
        wordTestPart("document", "<w:body>" + wordTestParagraph("main") + "</w:body>");
    EXPECT_EQ(parseOutcome(test::writeZip(std::vector<std::pair<QByteArray, QByteArray>>{
                  {"_rels/.rels", rootRelationships("word/main/document.xml")},
                  {"word/main/document.xml", document}})),
              u"main");
    // "word/mydocument.xmlx" contains "document.xml" but does not end with "/document.xml", so a
    // plain substring search would wrongly accept it.
    EXPECT_EQ(parseOutcome(test::writeZip(std::vector<std::pair<QByteArray, QByteArray>>{
                  {"_rels/.rels", rootRelationships("word/mydocument.xmlx")},
                  {"word/mydocument.xmlx", document}})),
              u"rejected: This file is not a Word document.");
    // The package reader's own sentence.
    EXPECT_TRUE(parseOutcome("not a package").startsWith(u"rejected: This Office package "));
}

TEST(WordParseEntry, NamedPartsMustEndWithSlashAndTheName)
{
    WordTestPackage package;
    package.body = wordTestParagraph("text", {}, "<w:pStyle w:val=\"Big\"/>");
    package.extraParts = {
        {"word/styles.xml",
         wordTestPart("styles", "<w:style w:styleId=\"Big\"><w:rPr><w:sz w:val=\"40\"/></w:rPr>"
                                "</w:style>")},
        {"word/styles2.xml",
         wordTestPart("styles", "<w:style w:styleId=\"Big\"><w:rPr><w:sz w:val=\"80\"/></w:rPr>"
                                "</w:style>")}};
    package.extraRelationships = "<Relationship Id=\"rIdS\" Target=\"styles2.xml\"/>";
    const WordDocument document = parseDocx(package.bytes());
    // Font sizes are written in half-points, so the 40 in styles.xml gives 20. A result of 40
    // would mean that styles2.xml had been read because of its relationship.
    EXPECT_EQ(
        std::get<WordTextRun>(wordTestParagraphAt(document, 0, 0).inlines->front()).style.size, 20);
}

// Two kinds of damage: an unclosed element, then well-formed XML that is nested too deeply. Each
// keeps its own sentence, and neither falls back to showing the text without styles.
TEST(WordParseEntry, AStylesPartThatCannotBeReadRejectsTheDocument)
{
    WordTestPackage package;
    package.body = wordTestParagraph("text");
    package.styles = "<w:style w:styleId=\"A\">";
    EXPECT_EQ(parseOutcome(package.bytes()),
              u"rejected: This Office package contains malformed XML.");
    package.styles = "<w:style w:styleId=\"A\">" + deeplyNested(130) + "</w:style>";
    EXPECT_EQ(parseOutcome(package.bytes()),
              u"rejected: This Office package contains deeply nested XML.");
}

TEST(WordParseEntry, AMalformedNumberingPartOnlyCostsTheLabels)
{
    // The item stays in the document without its label. The second paragraph begins a field that
    // never ends, which adds a second note, so the test also fixes the order of notes and the "; "
    // between them.
    WordTestPackage package;
    package.numbering = "<w:abstractNum w:abstractNumId=\"0\"><w:lvl>";
    package.body = wordTestParagraph("item", {}, "<w:numPr><w:numId w:val=\"1\"/></w:numPr>") +
                   "<w:p><w:r><w:fldChar w:fldCharType=\"begin\"/></w:r></w:p>";
    const WordDocument document = parseDocx(package.bytes());
    EXPECT_FALSE(wordTestParagraphAt(document, 0, 0).listLabel);
    EXPECT_EQ(document.partialNote, u"List numbers are not shown; Some text is not shown");
}

TEST(WordParseEntry, ReadsTheThemesLatinTypefaces)
{
    const QByteArray themeStart = "<a:theme xmlns:a=\"http://schemas.openxmlformats.org/drawingml/"
                                  "2006/main\"><a:themeElements><a:fontScheme>";
    const QByteArray themeEnd = "</a:fontScheme></a:themeElements></a:theme>";
    // The first latin typeface wins, so Georgia is taken and X ignored. An empty typeface or a
    // missing font element gives the default, Calibri for minor and Calibri Light for major. The
    // East Asian typeface is not used in place of the latin one.
    const std::pair<QByteArray, WordThemeFonts> cases[] = {
        {themeStart +
             "<a:majorFont><a:latin typeface=\"Georgia\"/><a:latin typeface=\"X\"/>"
             "</a:majorFont><a:minorFont><a:ea typeface=\"MS Mincho\"/><a:latin "
             "typeface=\"\"/></a:minorFont>" +
             themeEnd,
         {"Georgia", "Calibri"}},
        {themeStart + "<a:minorFont><a:latin typeface=\"Verdana\"/></a:minorFont>" + themeEnd,
         {"Calibri Light", "Verdana"}},
    };
    for (const auto &[theme, fonts] : cases) {
        const WordThemeFonts read = WordThemeFonts::parse(QString::fromUtf8(theme));
        EXPECT_EQ(read.major, fonts.major);
        EXPECT_EQ(read.minor, fonts.minor);
    }
    // A package without a theme part gives the same defaults.
    EXPECT_EQ(WordThemeFonts::parse(std::nullopt).minor, u"Calibri");

    WordTestPackage package;
    package.theme = cases[0].first;
    package.body = wordTestParagraph("t", "<w:rFonts w:asciiTheme=\"majorHAnsi\"/>");
    // Follows the theme to its use: majorHAnsi on a run has to resolve to the major typeface,
    // Georgia.
    EXPECT_EQ(std::get<WordTextRun>(
                  wordTestParagraphAt(parseDocx(package.bytes()), 0, 0).inlines->front())
                  .style.fontFamily,
              u"Georgia");
    package.theme = "<a:theme";
    EXPECT_EQ(parseOutcome(package.bytes()), u"t") << "an unreadable theme is ignored";
}

TEST(WordParseEntry, DeepNestingRejectsTheBodyButOnlyCostsTheHeader)
{
    // The same depth of 129 is used twice. In the body nothing useful would be left, so the
    // document is rejected; in the header only the header is lost.
    WordTestPackage deepBody;
    deepBody.body = "<w:p>" + deeplyNested(129) + "</w:p>";
    EXPECT_EQ(parseOutcome(deepBody.bytes()),
              u"rejected: This Office package contains deeply nested XML.");

    WordTestPackage deepHeader;
    deepHeader.body =
        wordTestParagraph("body") + "<w:sectPr><w:headerReference r:id=\"rIdH\"/></w:sectPr>";
    deepHeader.extraParts = {{"word/header1.xml", wordTestPart("hdr", deeplyNested(129))}};
    deepHeader.extraRelationships = "<Relationship Id=\"rIdH\" Target=\"header1.xml\"/>";
    const WordDocument document = parseDocx(deepHeader.bytes());
    // The header list is present but empty, so callers can read it without a null check.
    EXPECT_TRUE(document.header->empty());
    EXPECT_EQ(document.partialNote, u"The header is not shown");
    EXPECT_EQ(wordDocumentText(document), u"body");
}

TEST(WordParseEntry, UnreadableRelationshipsOfAStoryCostItsLinks)
{
    // A footer has its own relationships part, cut off here in the middle of a tag. Without it
    // rIdL cannot be looked up, so the text remains and only the link is missing.
    WordTestPackage package;
    package.body =
        wordTestParagraph("body") + "<w:sectPr><w:footerReference r:id=\"rIdF\"/></w:sectPr>";
    package.extraParts = {
        {"word/footer1.xml", wordTestPart("ftr", "<w:p><w:hyperlink r:id=\"rIdL\"><w:r><w:t>site"
                                                 "</w:t></w:r></w:hyperlink></w:p>")},
        {"word/_rels/footer1.xml.rels", "<Relationships><Relationship Id="}};
    package.extraRelationships = "<Relationship Id=\"rIdF\" Target=\"footer1.xml\"/>";
    const WordDocument document = parseDocx(package.bytes());
    ASSERT_EQ(document.footer->size(), 1u);
    // Blocks are held by their base type and static_cast does not check the real one. It holds
    // here because the footer contains a single paragraph.
    const auto &footer = static_cast<const WordParagraph &>(*document.footer->front());
    EXPECT_EQ(std::get<WordTextRun>(footer.inlines->front()).link, std::nullopt);
    EXPECT_EQ(document.partialNote, u"Some images and links are not shown");
}

TEST(WordParseEntry, AnUnreadableFootnotesPartLeavesANote)
{
    // The reference to footnote 1 leaves no mark in the text, since its note could not be read.
    // The note on the document tells the user instead.
    WordTestPackage package;
    package.footnotes = "<w:footnote w:id=\"1\">";
    package.body = "<w:p><w:r><w:t>a</w:t><w:footnoteReference w:id=\"1\"/></w:r></w:p>";
    const WordDocument document = parseDocx(package.bytes());
    EXPECT_EQ(wordDocumentText(document), u"a");
    EXPECT_EQ(document.partialNote, u"Some footnotes are not shown");
}

// A sheet is never without blocks, so the empty paragraph stands in for a missing body. Nothing
// was lost, so there is no note.
TEST(WordParseEntry, AnEmptyBodyIsOneEmptySheet)
{
    WordTestPackage package;
    const WordDocument document = parseDocx(package.bytes());
    ASSERT_EQ(document.sheets->size(), 1u);
    EXPECT_EQ(document.sheets->front().blocks->front(), WordParagraph::empty());
    EXPECT_EQ(wordDocumentText(document), u"");
    EXPECT_EQ(document.partialNote, std::nullopt);
}

// Runs parse jobs against a clock that moves only when a test advances it, so a deadline cannot
// pass by accident on a slow machine. The outcome method processes events until the job completes
// and turns its result or exception into a string.
class WordParseJobTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        // A job that timed out can leave its worker still parsing. Waiting for the count to reach
        // zero keeps that worker from running on into the next test.
        EXPECT_TRUE(test::processEventsUntil([] { return liveViewerParseWorkers() == 0; }));
    }

    // The document's text, or the sentence of the failure.
    QString outcome(const ViewerParseJob<WordDocumentHandle> &job)
    {
        // Checked before waiting on the future, so a job that never completes gives a readable
        // failure.
        if (!test::processEventsUntil([&] { return job.isComplete(); }))
            return QStringLiteral("still running");
        try {
            return wordDocumentText(*test::await(job.future()));
        } catch (const WordRejected &rejected) {
            return rejected.message();
        } catch (const ViewerParseCancelled &) {
            return QStringLiteral("cancelled");
        }
    }

    ManualClock clock;
};

TEST_F(WordParseJobTest, CompletesWithTheDocumentOrTheRejection)
{
    WordTestPackage package;
    package.body = wordTestParagraph("hello");
    const ViewerParseJob<WordDocumentHandle> job = startWordParseJob(package.bytes(), clock);
    // Exactly one timer is pending, the deadline of 10,000. It is checked before outcome starts to
    // process events.
    EXPECT_EQ(clock.pendingDueIn(), (std::vector<std::int64_t>{10000}));
    EXPECT_EQ(outcome(job), u"hello");
    const ViewerParseJob<WordDocumentHandle> bad = startWordParseJob("PK", clock);
    // A rejection must keep its own sentence; the general one is for exceptions of other types.
    EXPECT_NE(outcome(bad), u"This document could not be read.");
}

TEST_F(WordParseJobTest, OtherFailuresGiveTheJobsSentence)
{
    // The return type is spelled out because a lambda that only throws would otherwise be deduced
    // to return void and would not fit as a parser.
    const auto failing = [](const QByteArray &) -> WordDocument {
        throw std::runtime_error("unexpected");
    };
    const ViewerParseJob<WordDocumentHandle> job = startWordParseJob(failing, "x", clock);
    EXPECT_EQ(outcome(job), u"This document could not be read.");
}

TEST_F(WordParseJobTest, TimesOutWithoutAFullStop)
{
    // The 20,000 paragraphs keep the worker busy. No events are processed between the start and
    // the advance, and completion is checked straight afterwards, so reaching the deadline must
    // itself finish the job.
    WordTestPackage package;
    package.body = wordTestParagraph("busy").repeated(20'000);
    const ViewerParseJob<WordDocumentHandle> job = startWordParseJob(package.bytes(), clock);
    clock.advance(10'000);
    ASSERT_TRUE(job.isComplete());
    // Unlike the sentences for failures, this one ends without a full stop, and the comparison is
    // exact.
    EXPECT_EQ(outcome(job), u"This document is too complex to preview");
}

} // namespace
} // namespace orvo

namespace orvo {
namespace {

// A package made by tests/support/make_word_fixtures.py, which runs once per build tree; none
// when the tools it needs are missing.
std::optional<QByteArray> wordFixture(const QString &name)
{
    // A file already in the cache is returned as it is, without running the script, so a change to
    // the script shows only once the cached file is gone. The script gets the cache folder as its
    // argument and has 600,000 ms, ten minutes, to finish. If it cannot start, runs too long or
    // exits with an error, the result is empty and the tests skip.
    const QString cache = QStringLiteral(ORVO_WORD_FIXTURE_CACHE);
    QFile file(cache + u'/' + name);
    if (!file.exists()) {
        QProcess script;
        script.start(QStringLiteral("/usr/bin/python3"),
                     {QStringLiteral(ORVO_WORD_FIXTURE_SCRIPT), cache});
        if (!script.waitForFinished(600'000) || script.exitCode() != 0)
            return std::nullopt;
    }
    // Also covers a script that succeeded without writing the requested file.
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return file.readAll();
}

// Joins the texts of all sheets into one list, which loses the sheet boundaries. Tests that care
// about them check the sheet count separately. A table appears as "<table>".
QStringList fixtureTexts(const WordDocument &document)
{
    QStringList texts;
    for (const QStringList &sheet : test::wordSheetTexts(document))
        texts << sheet;
    return texts;
}

TEST(WordFixtures, APythonDocxReportKeepsHeadingsBoldAndNumbers)
{
    const std::optional<QByteArray> bytes = wordFixture(QStringLiteral("report.docx"));
    if (!bytes)
        GTEST_SKIP() << "python3-docx or LibreOffice missing";
    const WordDocument document = parseDocx(*bytes);
    EXPECT_EQ(fixtureTexts(document), (QStringList{"Quarterly report", "Summary",
                                                   "Revenue grew by twelve percent this quarter.",
                                                   "Hiring", "Training", "Outlook", "Steady."}));
    // The last number is the block's position in the sheet: "Outlook" is the sixth text, so it is
    // 5.
    EXPECT_EQ(*document.headings,
              (std::vector<WordHeading>{
                  {0, "Quarterly report", 0, 0}, {1, "Summary", 0, 1}, {2, "Outlook", 0, 5}}));
    // One bold stretch splits the sentence into three runs, with the bold one in the middle.
    const WordParagraph &revenue = wordTestParagraphAt(document, 0, 2);
    ASSERT_EQ(revenue.inlines->size(), 3u);
    EXPECT_TRUE(std::get<WordTextRun>(revenue.inlines->at(1)).style.bold);
    EXPECT_FALSE(std::get<WordTextRun>(revenue.inlines->at(0)).style.bold);
    // Labels are stored beside the text, not in it, which is why "Hiring" and "Training" appear
    // above without numbers.
    ASSERT_TRUE(wordTestParagraphAt(document, 0, 4).listLabel);
    EXPECT_EQ(wordTestParagraphAt(document, 0, 3).listLabel->text, u"1.");
    EXPECT_EQ(wordTestParagraphAt(document, 0, 4).listLabel->text, u"2.");
}

TEST(WordFixtures, LibreOfficeFootnotesFieldsListsAndSections)
{
    const std::optional<QByteArray> footnotes = wordFixture(QStringLiteral("footnotes.docx"));
    if (!footnotes)
        GTEST_SKIP() << "python3-docx or LibreOffice missing";
    const WordDocument noted = parseDocx(*footnotes);
    // The reference marks stand directly in the running text, as in "claim1". The notes follow the
    // body, each as its number, a tab and its text.
    EXPECT_EQ(wordDocumentText(noted).toStdString(),
              "Field notes\nFirst claim1 and second claim2.\nClosing line.\n"
              "1\tSource of the first claim.\n2\tSource of the second claim.");
    EXPECT_EQ(noted.footnotes->size(), 2u);

    const WordDocument fields = parseDocx(*wordFixture(QStringLiteral("fields.docx")));
    // The author field was saved with an empty result, which is what shows.
    EXPECT_EQ(wordDocumentText(fields).toStdString(), "Page 1 of 1.\nAuthor: ");

    const WordDocument lists = parseDocx(*wordFixture(QStringLiteral("lists.docx")));
    QStringList labels;
    for (qsizetype i = 0; i < 4; ++i) {
        const WordParagraph &item = wordTestParagraphAt(lists, 0, i);
        labels << (item.listLabel ? item.listLabel->text : QStringLiteral("-")) + u' ' + item.text;
    }
    // The two deeper items use their own format and do not disturb the outer count, which goes on
    // from "1." to "2.".
    EXPECT_EQ(labels, (QStringList{"1. Apples", "a) Green", "b) Red", "2. Pears"}));

    const WordDocument sections = parseDocx(*wordFixture(QStringLiteral("sections.docx")));
    // Each section starts its own sheet. Widths are in points at 72 to the inch: 612 is 8.5 inches
    // for portrait and 792 is 11 inches for landscape. The margin of 36 is half an inch. The third
    // sheet shows that the landscape size does not carry over.
    ASSERT_EQ(sections.sheets->size(), 3u);
    EXPECT_EQ(sections.sheets->at(0).page.width, 612);
    EXPECT_EQ(sections.sheets->at(1).page.width, 792);
    EXPECT_EQ(sections.sheets->at(1).page.marginTop, 36);
    EXPECT_EQ(sections.sheets->at(2).page.width, 612);
    EXPECT_EQ(fixtureTexts(sections),
              (QStringList{"Portrait page.", "Landscape page.", "Portrait again."}));
}

TEST(WordFixtures, TablesMergesAndPicturesOfPythonDocx)
{
    const std::optional<QByteArray> bytes = wordFixture(QStringLiteral("tables.docx"));
    if (!bytes)
        GTEST_SKIP() << "python3-docx or LibreOffice missing";
    const WordDocument document = parseDocx(*bytes);
    // U+FFFC, the object replacement character, stands in the text for each picture, so four
    // pictures give four of them.
    const QString object(QChar(0xFFFC));
    EXPECT_EQ(fixtureTexts(document),
              (QStringList{"Inventory", "<table>", "Pictures: " + object.repeated(4), "End."}));
    EXPECT_EQ(document.partialNote, std::nullopt);
    const auto &table = static_cast<const WordTable &>(*document.sheets->at(0).blocks->at(1));
    ASSERT_EQ(table.rows->size(), 3u);
    // Each entry reads column:columnSpan x rowSpan, then the text. The text is the last argument,
    // so a percent sign in it could not be taken for a place marker.
    QStringList cells;
    for (const WordTableRow &row : *table.rows)
        for (const WordTableCell &cell : *row.cells)
            cells << QStringLiteral("%1:%2x%3 %4")
                         .arg(cell.column)
                         .arg(cell.columnSpan)
                         .arg(cell.rowSpan)
                         .arg(static_cast<const WordParagraph &>(*cell.blocks->front()).text);
    // "Parts" spans two rows, so the third row has only two cells, but they keep columns 1 and 2
    // because the covered column still counts. "Stock" covers columns 1 and 2 of the first row.
    // That leaves seven cells instead of nine.
    EXPECT_EQ(cells, (QStringList{"0:1x1 Item", "1:2x1 Stock", "0:1x2 Parts", "1:1x1 40",
                                  "2:1x1 steel", "1:1x1 60", "2:1x1 brass"}));
    // The width is in points: 144 is two inches.
    EXPECT_EQ(table.columnWidths->at(0), 144.0);
    const WordParagraph &pictures = wordTestParagraphAt(document, 0, 2);
    QStringList sizes;
    for (const WordInline &item : *pictures.inlines)
        if (const auto *picture = std::get_if<WordImageRun>(&item))
            sizes << QStringLiteral("%1x%2 px, %3x%4 pt")
                         .arg(picture->image.pixelWidth)
                         .arg(picture->image.pixelHeight)
                         .arg(picture->image.width)
                         .arg(picture->image.height);
    // The point sizes come from the document. By the natural scale of 96 pixels to 72 points, 20
    // by 10 pixels would give 15 by 7.5 points instead.
    EXPECT_EQ(sizes, (QStringList{"20x10 px, 20x10 pt", "40x30 px, 40x30 pt", "16x16 px, 16x16 pt",
                                  "8x4 px, 8x4 pt"}));
}

TEST(WordFixtures, LibreOfficeHeaderRowsNestedTablesTextBoxesAndAnchoredPictures)
{
    const std::optional<QByteArray> bytes = wordFixture(QStringLiteral("drawings.docx"));
    if (!bytes)
        GTEST_SKIP() << "python3-docx or LibreOffice missing";
    const WordDocument document = parseDocx(*bytes);
    // The box's text comes once: its drawing and its VML fallback hold the same content. The
    // anchored picture is written at the start of its paragraph.
    EXPECT_EQ(fixtureTexts(document), (QStringList{"Schedule", "<table>", "Boxed", "Inside the box",
                                                   QString(QChar(0xFFFC)) + "Pictured", "Done."}));
    const auto &table = static_cast<const WordTable &>(*document.sheets->at(0).blocks->at(1));
    ASSERT_EQ(table.rows->size(), 3u);
    EXPECT_TRUE(table.rows->at(0).repeatHeader);
    EXPECT_FALSE(table.rows->at(1).repeatHeader);
    const WordTableCell &outer = table.rows->at(2).cells->at(1);
    // The kind is asserted before the cast below, because static_cast would accept a paragraph
    // here without complaint.
    ASSERT_EQ(outer.blocks->front()->kind(), WordBlockKind::table);
    const auto &inner = static_cast<const WordTable &>(*outer.blocks->front());
    EXPECT_EQ(inner.rows->at(0).cells->size(), 2u);
    // The anchored picture counts as an inline of its paragraph and comes before the text, so it
    // is the first one.
    const WordParagraph &pictured = wordTestParagraphAt(document, 0, 4);
    const auto &picture = std::get<WordImageRun>(pictured.inlines->front()).image;
    EXPECT_EQ(picture.pixelWidth, 30);
    EXPECT_NEAR(picture.width, 85.05, 0.01); // 3 cm
}

} // namespace
} // namespace orvo
