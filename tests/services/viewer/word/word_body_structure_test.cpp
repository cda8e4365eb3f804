/*
 * Checks what surrounds the text of a Word document: sections and their pages, page breaks,
 * headings, headers and footers, footnotes and fields. Small XML builders put together a body,
 * parseDocx reads the package, and the tests look at the sheets, blocks and notes that come out.
 * Much of it concerns state that outlives a single run or paragraph, such as an open field, the
 * list counters or the numbers given to footnotes. Several cases sit right at a limit, with a
 * neighbour just inside it where that tells the two apart.
 */
#include "services/viewer/word/word_body_reader.h"

#include "services/viewer/word/word_parser.h"
#include "services/viewer/word/word_text.h"
#include "support/word_test_package.h"

#include <gtest/gtest.h>

namespace orvo {
namespace {

using test::wordSheetTexts;
using test::WordTestPackage;
using test::wordTestParagraph;
using test::wordTestParagraphAt;

// The same element serves two places: at the end of the body it describes the last section, and
// inside a paragraph's properties it ends a section there.
QByteArray sectionXml(const QByteArray &children)
{
    return "<w:sectPr>" + children + "</w:sectPr>";
}

// A paragraph that ends a section with these properties.
QByteArray sectionParagraph(const QByteArray &text, const QByteArray &section)
{
    return "<w:p><w:pPr>" + sectionXml(section) + "</w:pPr><w:r><w:t>" + text +
           "</w:t></w:r></w:p>";
}

// Sizes go in as twips and come out as points, at 20 twips to the point: 12240 becomes 612.
QByteArray pageSize(int widthTwips, int heightTwips)
{
    return "<w:pgSz w:w=\"" + QByteArray::number(widthTwips) + "\" w:h=\"" +
           QByteArray::number(heightTwips) + "\"/>";
}

// Parses a package with nothing but a body set. Tests with footnotes, numbering or extra parts
// build their own package.
WordDocument structureDocument(const QByteArray &body)
{
    WordTestPackage package;
    package.body = body;
    return parseDocx(package.bytes());
}

// One width per sheet, in points. As the sections are given different widths, the list shows both
// how many sheets there are and which section each took its page from.
std::vector<double> sheetWidths(const WordDocument &document)
{
    std::vector<double> widths;
    for (const WordSheet &sheet : *document.sheets)
        widths.push_back(sheet.page.width);
    return widths;
}

TEST(WordSections, TheBodySectionGivesTheOnlySheetItsPage)
{
    const WordDocument document = structureDocument(
        wordTestParagraph("a") +
        sectionXml(pageSize(12240, 15840) + "<w:pgMar w:top=\"720\" w:end=\"360\" w:left=\"x\" "
                                            "w:header=\"100\"/>"));
    ASSERT_EQ(document.sheets->size(), 1u);
    const WordPage page = document.sheets->front().page;
    // 12240 twips give 612 points, 720 give 36 and 100 give 5. The w:end attribute sets the right
    // margin, 360 twips being 18 points. The left value "x" is not a number, so that margin falls
    // back to 72.
    EXPECT_EQ(page.width, 612);
    EXPECT_EQ(page.marginTop, 36);
    EXPECT_EQ(page.marginRight, 18);
    EXPECT_EQ(page.marginLeft, 72);
    EXPECT_EQ(page.headerDistance, 5);
}

TEST(WordSections, PagesAreClampedToWhatAPageCanBe)
{
    // A page of zero size is raised to 144 points each way rather than refused.
    const WordDocument tiny =
        structureDocument(wordTestParagraph("a") + sectionXml(pageSize(0, 0)));
    EXPECT_EQ(tiny.sheets->front().page.width, 144);
    EXPECT_EQ(tiny.sheets->front().page.height, 144);
    const WordDocument margins = structureDocument(
        wordTestParagraph("a") + sectionXml(pageSize(12240, 15840) + "<w:pgMar w:top=\"20000\"/>"));
    // 20000 twips would be 1000 points, more than the page's height of 792, so the margin is held
    // at 360.
    EXPECT_EQ(margins.sheets->front().page.marginTop, 360);
}

TEST(WordSections, ContinuousSectionsShareTheSheet)
{
    const QByteArray first = sectionParagraph("one", pageSize(10000, 15840));
    // A section's properties come at its end, but its w:type says how it starts. In the first case
    // the second section is continuous, so it stays on the sheet of width 500 and its own 600 is
    // never used. Without a type it opens a new sheet. In the last case the middle section's 550
    // disappears in the same way, while the third section gets its sheet.
    const std::pair<QByteArray, std::vector<double>> cases[] = {
        {first + wordTestParagraph("two") +
             sectionXml("<w:type w:val=\"continuous\"/>" + pageSize(12000, 15840)),
         {500}},
        {first + wordTestParagraph("two") + sectionXml(pageSize(12000, 15840)), {500, 600}},
        {first +
             sectionParagraph("two", "<w:type w:val=\"continuous\"/>" + pageSize(11000, 15840)) +
             wordTestParagraph("three") + sectionXml(pageSize(12000, 15840)),
         {500, 600}},
    };
    for (const auto &[body, widths] : cases)
        EXPECT_EQ(sheetWidths(structureDocument(body)), widths) << body.toStdString();
    const WordDocument three = structureDocument(cases[2].first);
    // The widths alone would not show where the middle section's text went: it must join the first
    // sheet.
    EXPECT_EQ(wordSheetTexts(three), (std::vector<QStringList>{{"one", "two"}, {"three"}}));
}

TEST(WordSections, ChoosesTheFirstSectionsHeaderAndTheLastNamedFooter)
{
    WordTestPackage package;
    package.extraParts = {
        {"word/header1.xml", test::wordTestPart("hdr", wordTestParagraph("second header"))},
        {"word/header2.xml", test::wordTestPart("hdr", wordTestParagraph("first page"))},
        {"word/footer1.xml", test::wordTestPart("ftr", wordTestParagraph("footer F"))}};
    package.extraRelationships = "<Relationship Id=\"rIdH1\" Target=\"header1.xml\"/>"
                                 "<Relationship Id=\"rIdH2\" Target=\"header2.xml\"/>"
                                 "<Relationship Id=\"rIdF\" Target=\"footer1.xml\"/>";
    package.body =
        sectionParagraph("one", "<w:headerReference w:type=\"first\" r:id=\"rIdH2\"/>"
                                "<w:footerReference w:type=\"default\" r:id=\"rIdF\"/>") +
        wordTestParagraph("two") +
        sectionXml("<w:headerReference w:type=\"default\" r:id=\"rIdH1\"/>");
    const WordDocument document = parseDocx(package.bytes());
    // The first section names only a first-page header, which is not shown, and the default header
    // of the second section does not step in for it.
    EXPECT_TRUE(document.header->empty());
    // The last section names no footer, so the one named earlier still applies.
    ASSERT_EQ(document.footer->size(), 1u);
    EXPECT_EQ(static_cast<const WordParagraph &>(*document.footer->front()).text, u"footer F");
    // The document's plain text leaves the footer out.
    EXPECT_EQ(wordDocumentText(document), u"one\ntwo");
}

TEST(WordSheets, PageBreaksCutTheBodyIntoSheets)
{
    const QByteArray pageBreak = "<w:r><w:br w:type=\"page\"/></w:r>";
    // A break inside a paragraph splits it. At the start it moves the paragraph and leaves no
    // empty piece behind, but two in a row leave a middle sheet with one empty paragraph. A break
    // at the very end of the body opens no further sheet. The w:pageBreakBefore property starts a
    // new sheet as well, unless its value is 0.
    const std::pair<QByteArray, std::vector<QStringList>> cases[] = {
        {"<w:p><w:r><w:t>a</w:t></w:r>" + pageBreak + "<w:r><w:t>b</w:t></w:r></w:p>",
         {{"a"}, {"b"}}},
        {wordTestParagraph("a") + "<w:p>" + pageBreak + "<w:r><w:t>b</w:t></w:r></w:p>",
         {{"a"}, {"b"}}},
        {wordTestParagraph("a") + "<w:p>" + pageBreak + pageBreak + "<w:r><w:t>b</w:t></w:r></w:p>",
         {{"a"}, {""}, {"b"}}},
        {wordTestParagraph("a") + "<w:p><w:r><w:t>end</w:t></w:r>" + pageBreak + "</w:p>",
         {{"a", "end"}}},
        {wordTestParagraph("a") + wordTestParagraph("b", {}, "<w:pageBreakBefore/>") +
             wordTestParagraph("c", {}, "<w:pageBreakBefore w:val=\"0\"/>"),
         {{"a"}, {"b", "c"}}},
    };
    for (const auto &[body, sheets] : cases)
        EXPECT_EQ(wordSheetTexts(structureDocument(body)), sheets) << body.toStdString();
    const WordDocument twoBreaks = structureDocument(cases[2].first);
    // The filler on the middle sheet is the shared empty paragraph itself, not a new one that
    // looks the same.
    EXPECT_EQ(twoBreaks.sheets->at(1).blocks->front(), WordParagraph::empty());
}

TEST(WordSheets, ABreakAtTheStartMovesTheWholeParagraphWithLabelAndHeading)
{
    WordTestPackage package;
    package.numbering =
        "<w:abstractNum w:abstractNumId=\"0\"><w:lvl w:ilvl=\"0\"><w:lvlText w:val=\"%1.\"/>"
        "</w:lvl></w:abstractNum><w:num w:numId=\"1\"><w:abstractNumId w:val=\"0\"/></w:num>";
    package.body = wordTestParagraph("intro") +
                   "<w:p><w:pPr><w:pStyle w:val=\"Heading1\"/><w:numPr><w:numId w:val=\"1\"/>"
                   "</w:numPr></w:pPr><w:r><w:br w:type=\"page\"/><w:t>Chapter</w:t></w:r></w:p>";
    const WordDocument document = parseDocx(package.bytes());
    ASSERT_EQ(document.sheets->size(), 2u);
    // No text comes before the break, so nothing may stay on the first sheet: the label and the
    // heading entry have to travel with the text.
    const WordParagraph &moved = wordTestParagraphAt(document, 1, 0);
    EXPECT_EQ(moved.text, u"Chapter");
    ASSERT_TRUE(moved.listLabel);
    EXPECT_EQ(moved.listLabel->text, u"1.");
    // A heading entry holds the level, the text, the sheet index and the block index on that
    // sheet. This one is level 1, on the second sheet, as its first block.
    EXPECT_EQ(*document.headings, (std::vector<WordHeading>{{1, "Chapter", 1, 0}}));
}

TEST(WordSheets, AHeadingCutByABreakKeepsItsEntryOnTheFirstSheet)
{
    const WordDocument document =
        structureDocument(wordTestParagraph("x") +
                          "<w:p><w:pPr><w:outlineLvl w:val=\"1\"/></w:pPr><w:r><w:t>  Part one "
                          " </w:t><w:br w:type=\"page\"/><w:t>rest</w:t></w:r></w:p>" +
                          wordTestParagraph("Closing", {}, "<w:pStyle w:val=\"Title\"/>"));
    // The outer spaces stay in the paragraph's text but are trimmed from the heading entry.
    EXPECT_EQ(wordSheetTexts(document),
              (std::vector<QStringList>{{"x", "  Part one  "}, {"rest", "Closing"}}));
    // The outline level counts from zero in the XML, so 1 becomes level 2. The entry points to the
    // piece before the break and takes only that piece's text, so "rest" adds no second entry. The
    // Title style gives level 0.
    EXPECT_EQ(*document.headings,
              (std::vector<WordHeading>{{2, "Part one", 0, 1}, {0, "Closing", 1, 1}}));
}

TEST(WordSheets, HeadingTextIsCutToTwoHundredUnits)
{
    const WordDocument document = structureDocument(wordTestParagraph(
        QByteArray(199, 'h') + "\xF0\x9F\x98\x80" + "tail", {}, "<w:pStyle w:val=\"Heading2\"/>"));
    ASSERT_EQ(document.headings->size(), 1u);
    // The 200th unit would be the first half of the emoji's pair, so the cut moves back to 199.
    EXPECT_EQ(document.headings->front().text, QString(199, u'h'));
}

// Ids 2 and 5 are ordinary notes, and they differ from the numbers shown so that the two cannot be
// confused. The two separator entries are not real notes, and note 9 exists but has no content.
WordTestPackage footnotePackage(const QByteArray &body)
{
    WordTestPackage package;
    package.footnotes =
        "<w:footnote w:type=\"separator\" w:id=\"-1\"><w:p><w:r><w:separator/></w:r></w:p>"
        "</w:footnote><w:footnote w:type=\"continuationSeparator\" w:id=\"0\"><w:p><w:r>"
        "<w:t>cont</w:t></w:r></w:p></w:footnote>"
        "<w:footnote w:id=\"2\"><w:p><w:r><w:footnoteRef/></w:r><w:r><w:t xml:space=\"preserve\">"
        " two</w:t></w:r></w:p></w:footnote>"
        "<w:footnote w:id=\"5\"><w:p><w:r><w:rPr><w:vertAlign w:val=\"superscript\"/></w:rPr>"
        "<w:footnoteRef/></w:r><w:r><w:t xml:space=\"preserve\"> five</w:t></w:r></w:p>"
        "</w:footnote><w:footnote w:id=\"9\"/>";
    package.body = body;
    return package;
}

QByteArray noteReference(const char *id)
{
    // The first literal is wrapped in a QByteArray because two plain character pointers cannot be
    // added.
    return QByteArray("<w:r><w:footnoteReference w:id=\"") + id + "\"/></w:r>";
}

TEST(WordFootnotes, AreNumberedAndOrderedByFirstReference)
{
    const WordDocument document =
        parseDocx(footnotePackage("<w:p><w:r><w:t>a</w:t></w:r>" + noteReference("5") +
                                  noteReference("2") + noteReference("5") + noteReference("0") +
                                  noteReference("77") + noteReference("9") + "</w:p>")
                      .bytes());
    // Traced by id: 5 gets 1, 2 gets 2, and 5 again shows 1. The separator 0 and the unknown 77
    // show nothing and use up no number, so the empty note 9 gets 3.
    EXPECT_EQ(wordTestParagraphAt(document, 0, 0).text, u"a1213");
    // Note 9 has a number in the text but no entry of its own, as it holds no paragraph.
    ASSERT_EQ(document.footnotes->size(), 2u);
    EXPECT_EQ(wordDocumentText(document), u"a1213\n1 five\n2 two");
    const auto &five =
        static_cast<const WordParagraph &>(*document.footnotes->at(0).blocks->front());
    // The number that replaces w:footnoteRef keeps the formatting of the run it stood in.
    EXPECT_EQ(std::get<WordTextRun>(five.inlines->front()).style.verticalAlign,
              WordVerticalAlign::superscript);
    // References that lead nowhere are not reported as missing content.
    EXPECT_EQ(document.partialNote, std::nullopt);
}

TEST(WordFootnotes, AreNotReadWithoutAReference)
{
    // Stories share the list counters, so a footnote body that was read would number the
    // header's list item 2.
    const QByteArray listItem = "<w:numPr><w:numId w:val=\"1\"/></w:numPr>";
    WordTestPackage package =
        footnotePackage(wordTestParagraph("no notes") +
                        sectionXml("<w:headerReference w:type=\"default\" r:id=\"rIdH\"/>"));
    package.footnotes +=
        "<w:footnote w:id=\"3\">" + wordTestParagraph("item", {}, listItem) + "</w:footnote>";
    package.numbering =
        "<w:abstractNum w:abstractNumId=\"0\"><w:lvl w:ilvl=\"0\"><w:lvlText w:val=\"%1.\"/>"
        "</w:lvl></w:abstractNum><w:num w:numId=\"1\"><w:abstractNumId w:val=\"0\"/></w:num>";
    package.extraParts = {
        {"word/header1.xml", test::wordTestPart("hdr", wordTestParagraph("head", {}, listItem))}};
    package.extraRelationships = "<Relationship Id=\"rIdH\" Target=\"header1.xml\"/>";
    const WordDocument document = parseDocx(package.bytes());
    EXPECT_TRUE(document.footnotes->empty());
    ASSERT_EQ(document.header->size(), 1u);
    const auto &head = static_cast<const WordParagraph &>(*document.header->front());
    ASSERT_TRUE(head.listLabel);
    EXPECT_EQ(head.listLabel->text, u"1.");
}

// A field with the given parts: "b"egin, "i"nstruction, "s"eparate, "r"esult, "e"nd.
QByteArray fieldRuns(const char *parts)
{
    QByteArray xml;
    for (const char *part = parts; *part; ++part) {
        // The instruction part also holds an ordinary w:t with "code". Skipping w:instrText is
        // therefore not enough: the reader has to know that it is between begin and separate.
        switch (*part) {
        case 'b':
            xml += "<w:r><w:fldChar w:fldCharType=\"begin\"/></w:r>";
            break;
        case 'i':
            xml += "<w:r><w:instrText> PAGE </w:instrText><w:t>code</w:t></w:r>";
            break;
        case 's':
            xml += "<w:r><w:fldChar w:fldCharType=\"separate\"/></w:r>";
            break;
        case 'r':
            xml += "<w:r><w:t>7</w:t></w:r>";
            break;
        case 'e':
            xml += "<w:r><w:fldChar w:fldCharType=\"end\"/></w:r>";
            break;
        }
    }
    return xml;
}

TEST(WordFields, ShowTheStoredResultOnly)
{
    // A result shows only after a separate mark, so "bire" loses its 7. In the two nested cases
    // the inner field sits in the outer one's instruction: whatever it yields is hidden, its end
    // must not close the outer field, and only the outer 7 remains. An end with no begin is
    // ignored.
    const std::pair<const char *, const char *> cases[] = {
        {"bisre", "p7q"},
        {"bire", "pq"},
        {"bibisresre", "p7q"},
        {"bibire"
         "sre",
         "p7q"},
        {"e", "pq"},
    };
    for (const auto &[parts, text] : cases) {
        const WordDocument document = structureDocument(
            "<w:p><w:r><w:t>p</w:t></w:r>" + fieldRuns(parts) + "<w:r><w:t>q</w:t></w:r></w:p>");
        EXPECT_EQ(wordTestParagraphAt(document, 0, 0).text, QString::fromUtf8(text)) << parts;
        EXPECT_EQ(document.partialNote, std::nullopt) << parts;
    }
}

TEST(WordFields, AnInstructionOverSeventeenParagraphEndsIsGivenUp)
{
    // The field's own paragraph is the first end passed and the 16 hidden ones bring it to 17. At
    // that point the field is dropped, and the next paragraph shows again.
    QByteArray body = "<w:p>" + fieldRuns("bi") + "</w:p>";
    for (int i = 0; i < 16; ++i)
        body += wordTestParagraph("hidden");
    body += wordTestParagraph("shown");
    const WordDocument document = structureDocument(body);
    QStringList texts = wordSheetTexts(document).front();
    // The hidden paragraphs still give blocks with empty text, which would only clutter the
    // comparison. A null QString equals an empty one, so this removes them.
    texts.removeAll(QString());
    EXPECT_EQ(texts, QStringList{"shown"});
    EXPECT_EQ(document.partialNote, u"Some text is not shown");

    // One end fewer, 1 + 15 = 16, and the field is still open. It can then close normally and show
    // its stored result.
    QByteArray sixteen = "<w:p>" + fieldRuns("bi") + "</w:p>";
    for (int i = 0; i < 15; ++i)
        sixteen += wordTestParagraph("hidden");
    sixteen += "<w:p>" + fieldRuns("sre") + "<w:r><w:t>after</w:t></w:r></w:p>";
    QStringList closed = wordSheetTexts(structureDocument(sixteen)).front();
    closed.removeAll(QString());
    EXPECT_EQ(closed, QStringList{"7after"});
}

TEST(WordFields, FieldsNestedPastThirtyTwoShowNothingUntilTheyClose)
{
    QByteArray open;
    QByteArray close;
    // Each opened field is already past its separate mark, so depth alone can hide the text
    // inside.
    for (int i = 0; i < 33; ++i) {
        open += fieldRuns("bis");
        close += fieldRuns("e");
    }
    // "deep" lies in the 33rd field, one over the limit, and is hidden. One end brings the depth
    // back to 32, so "back" shows. The mid() call drops the end already written, which leaves
    // exactly 32 to close the others.
    const WordDocument document =
        structureDocument("<w:p>" + open + "<w:r><w:t>deep</w:t></w:r>" + fieldRuns("e") +
                          "<w:r><w:t>back</w:t></w:r>" + close.mid(fieldRuns("e").size()) +
                          "<w:r><w:t>out</w:t></w:r></w:p>");
    EXPECT_EQ(wordTestParagraphAt(document, 0, 0).text, u"backout");
}

TEST(WordFields, AFieldLeftOpenInAFootnoteEndsWithIt)
{
    WordTestPackage package;
    package.footnotes = "<w:footnote w:id=\"1\"><w:p>" + fieldRuns("bi") +
                        "</w:p></w:footnote>"
                        "<w:footnote w:id=\"2\"><w:p><w:r><w:footnoteRef/><w:t xml:space="
                        "\"preserve\"> two</w:t></w:r></w:p></w:footnote>";
    package.body = "<w:p>" + noteReference("1") + noteReference("2") + "</w:p>";
    const WordDocument document = parseDocx(package.bytes());
    // The first note's field hides its instruction and never closes, so that note is an empty
    // line. If the open field carried over, the second note's " two" would be hidden too.
    EXPECT_EQ(wordDocumentText(document), u"12\n\n2 two");
    // A field that ends with its footnote is not reported, unlike one given up after too many
    // paragraphs.
    EXPECT_EQ(document.partialNote, std::nullopt);
}

} // namespace
} // namespace orvo
