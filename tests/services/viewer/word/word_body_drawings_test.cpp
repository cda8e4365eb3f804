/*
 * Builds small Word packages in memory, parses them and checks how pictures, charts and text boxes
 * appear in the result. Helper functions assemble the XML from the inside out: content goes into a
 * run, runs into a paragraph, paragraphs into a package body with its media parts and
 * relationships. A picture becomes an image run if its bytes can be used, and otherwise a labelled
 * placeholder of a known size. Text boxes do not become inlines; their paragraphs follow the
 * paragraph that anchors them. The last tests of each group reach the limits on pictures and
 * blocks.
 */
#include "services/viewer/word/word_body_state.h"

#include "services/viewer/word/word_parser.h"
#include "support/word_test_package.h"

#include <gtest/gtest.h>

namespace orvo {
namespace {

using test::WordTestPackage;
using test::wordTestParagraphAt;

// Builds just the start of a PNG, enough to carry its dimensions and with no image data. The
// explicit length of 16 keeps the zero bytes inside the literal: 8 of signature, 4 of chunk length
// and 4 of chunk name.
QByteArray pngBytes(std::uint32_t width, std::uint32_t height)
{
    QByteArray out("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16);
    // PNG stores numbers with the high byte first, so a width of 200 is written as 00 00 00 C8.
    for (const std::uint32_t value : {width, height})
        for (int shift = 24; shift >= 0; shift -= 8)
            out.append(char((value >> shift) & 0xFF));
    return out + QByteArray(8, '\0');
}

// Without an extent the XML states no size, so the parser has to find one itself. The id is a
// relationship id and must match one declared in the package.
QByteArray
inlinePicture(const QByteArray &id, const QByteArray &extent = {},
              const QByteArray &uri = "http://schemas.openxmlformats.org/drawingml/2006/picture")
{
    return "<w:drawing><wp:inline>" + extent +
           "<wp:docPr id=\"1\" descr=\"A chart of sales\"/><a:graphic><a:graphicData uri=\"" + uri +
           "\"><pic:pic><pic:blipFill><a:blip r:embed=\"" + id +
           "\"/></pic:blipFill></pic:pic></a:graphicData></a:graphic></wp:inline></w:drawing>";
}

QByteArray drawingParagraph(const QByteArray &runs)
{
    return "<w:p>" + runs + "</w:p>";
}

// Writes the properties element only when there are properties, and puts it before the content, as
// the format requires.
QByteArray drawingRun(const QByteArray &content, const QByteArray &properties = {})
{
    return "<w:r>" + (properties.isEmpty() ? QByteArray() : "<w:rPr>" + properties + "</w:rPr>") +
           content + "</w:r>";
}

// Shared package for the picture tests: "rP" is a usable PNG, "rT" a TIFF, and "rM" a PNG whose
// folder is spelled "Media". "rC" and "rE" point to chart parts that are not added here; a test
// that uses them has to supply them.
WordTestPackage pictureDocument(const QByteArray &body)
{
    WordTestPackage package;
    package.body = body;
    package.extraParts = {{"word/media/image1.png", pngBytes(200, 100)},
                          {"word/media/image2.tif", QByteArray("II*\0\x08\0\0\0", 8)},
                          {"word/Media/image3.png", pngBytes(2, 2)}};
    package.extraRelationships = "<Relationship Id=\"rP\" Target=\"media/image1.png\"/>"
                                 "<Relationship Id=\"rT\" Target=\"media/image2.tif\"/>"
                                 "<Relationship Id=\"rM\" Target=\"Media/image3.png\"/>"
                                 "<Relationship Id=\"rC\" Target=\"charts/chart1.xml\"/>"
                                 "<Relationship Id=\"rE\" Target=\"charts/chart2.xml\"/>";
    return package;
}

// Looks only in the first sheet. The returned reference points into the document, which must
// outlive it; an index past the end throws.
const WordInline &inlineAt(const WordDocument &document, std::size_t block, std::size_t index)
{
    return wordTestParagraphAt(document, 0, block).inlines->at(index);
}

TEST(WordDrawings, PicturesAreSizedAndSharedThroughTheMediaCache)
{
    const QByteArray extent = "<wp:extent cx=\"914400\" cy=\"457200\"/>";
    const WordDocument document =
        parseDocx(pictureDocument(drawingParagraph(drawingRun(inlinePicture("rP", extent))) +
                                  drawingParagraph(drawingRun("<w:t>a</w:t>") +
                                                   drawingRun(inlinePicture("rP"))))
                      .bytes());
    const WordParagraph &only = wordTestParagraphAt(document, 0, 0);
    // The picture takes up one character of the paragraph's text, the object replacement
    // character.
    EXPECT_EQ(only.text, QString(QChar(0xFFFC)));
    const WordImage &sized = std::get<WordImageRun>(inlineAt(document, 0, 0)).image;
    // The extent is in EMU, 914,400 to the inch and so 12,700 to the point: 914,400 gives 72
    // points and 457,200 gives 36. The pixel width below still comes from the PNG header.
    EXPECT_EQ(sized.width, 72.0);
    EXPECT_EQ(sized.height, 36.0);
    EXPECT_EQ(sized.pixelWidth, 200);
    EXPECT_EQ(sized.description, u"A chart of sales"_qs);
    // Index 1, because the text run "a" comes first in this paragraph.
    const WordImage &natural = std::get<WordImageRun>(inlineAt(document, 1, 1)).image;
    // With no extent, pixels count as 1/96 inch, or 0.75 point: 200 × 0.75 = 150 and 100 × 0.75 =
    // 75.
    EXPECT_EQ(natural.width, 150.0);
    EXPECT_EQ(natural.height, 75.0);
    EXPECT_EQ(natural.bytes.constData(), sized.bytes.constData()); // read once, held once
    EXPECT_EQ(document.partialNote, std::nullopt);
}

TEST(WordDrawings, PlaceholdersAndWhatAddsNothing)
{
    const QByteArray chart = "<w:drawing><wp:anchor><wp:extent cx=\"1270000\" cy=\"635000\"/>"
                             "<a:graphic><a:graphicData uri=\"http://x/chart\"><c:chart r:id=\"";
    const QByteArray chartEnd = "\"/></a:graphicData></a:graphic></wp:anchor></w:drawing>";
    // The first paragraph holds six drawings that each end as a placeholder. The second holds two
    // that must leave nothing: a picture in a hidden run, and one between the begin and end of a
    // field with no separator, which makes it part of the field's instruction and not its result.
    WordTestPackage package = pictureDocument(
        drawingParagraph(
            drawingRun(inlinePicture("rT", "<wp:extent cx=\"127000\" cy=\"254000\"/>")) +
            drawingRun(
                "<w:drawing><wp:inline><a:graphic><a:graphicData uri=\"x/picture\">"
                "<a:blip r:link=\"rL\"/></a:graphicData></a:graphic></wp:inline></w:drawing>") +
            drawingRun(inlinePicture("rP", {}, "http://x/diagram")) +
            drawingRun(chart + "rC" + chartEnd) + drawingRun(chart + "rE" + chartEnd) +
            drawingRun(inlinePicture("rM"))) +
        drawingParagraph(drawingRun(inlinePicture("rP"), "<w:vanish/>") +
                         drawingRun("<w:fldChar w:fldCharType=\"begin\"/>") +
                         drawingRun(inlinePicture("rP")) +
                         drawingRun("<w:fldChar w:fldCharType=\"end\"/>")));
    // Longer than the label allows: 300 letters go in and 200 are expected after "Chart: ".
    const QByteArray title = QByteArray("T").repeated(300);
    package.extraParts.push_back(
        {"word/charts/chart1.xml",
         "<c:chartSpace xmlns:c=\"c\" "
         "xmlns:a=\"a\"><c:chart><c:title><c:tx><c:rich><a:p><a:r><a:t>" +
             title + "</a:t></a:r></a:p></c:rich></c:tx></c:title></c:chart></c:chartSpace>"});
    package.extraParts.push_back(
        {"word/charts/chart2.xml",
         "<c:chartSpace xmlns:c=\"c\"><c:chart><c:valAx><c:title><c:v>axis</c:v></c:title>"
         "</c:valAx></c:chart></c:chartSpace>"});
    const WordDocument document = parseDocx(package.bytes());
    // Throws if the inline is not a placeholder, so each use also checks the kind of run.
    const auto label = [&](std::size_t index) {
        return std::get<WordPlaceholderRun>(inlineAt(document, 0, index));
    };
    EXPECT_EQ(label(0).label, u"Image");
    // The stated size is kept for a placeholder too: 127,000 / 12,700 = 10 points, and 254,000
    // gives 20.
    EXPECT_EQ(label(0).width, 10.0);
    EXPECT_EQ(label(0).height, 20.0);
    EXPECT_EQ(label(1).label, u"Linked image");
    // This drawing states no extent and has no pixels to measure, so the width falls back to 72
    // points.
    EXPECT_EQ(label(1).width, 72.0);
    // The embedded id leads to a usable PNG, but the graphic's URI names a diagram, and the URI
    // decides.
    EXPECT_EQ(label(2).label, u"Diagram");
    EXPECT_EQ(label(3).label, QStringLiteral("Chart: ") + QString(200, u'T'));
    EXPECT_EQ(label(3).width, 100.0);
    // The second chart has a title only on its value axis, which must not be taken for the title
    // of the chart.
    EXPECT_EQ(label(4).label, u"Chart");
    ASSERT_EQ(wordTestParagraphAt(document, 0, 0).inlines->size(), 6u);
    EXPECT_EQ(label(5).label, u"Image"); // "Media" is no picture folder
    EXPECT_TRUE(wordTestParagraphAt(document, 0, 1).inlines->empty());
    // Placeholders for unsupported content add no note, unlike the ones caused by the picture
    // limit in the tests below.
    EXPECT_EQ(document.partialNote, std::nullopt);
}

TEST(WordDrawings, VmlSizes)
{
    const auto vml = [](const QByteArray &style) {
        return drawingRun("<w:pict><v:shape" + style +
                          "><v:imagedata r:id=\"rP\"/></v:shape></w:pict>");
    };
    const WordDocument document = parseDocx(
        pictureDocument(drawingParagraph(vml({}) + vml(" style=\"width:1in;height:36pt\"") +
                                         vml(" style=\"width:2cm; height : 150px\"")))
            .bytes());
    const auto size = [&](std::size_t index) {
        const WordImage &image = std::get<WordImageRun>(inlineAt(document, 0, index)).image;
        return std::pair(image.width, image.height);
    };
    // With no style, the older VML form falls back to 72 by 72 points, and not to the 150 by 75
    // that the pixels would give.
    EXPECT_EQ(size(0), std::pair(72.0, 72.0));
    EXPECT_EQ(size(1), std::pair(72.0, 36.0));
    // Centimetres are not converted: 2cm would be about 56.7 points, but the width falls back to
    // 72. The height is read despite the spaces around the colon: 150 × 0.75 = 112.5.
    EXPECT_EQ(size(2), std::pair(72.0, 112.5));
    // Spaces around the value and the case of the unit do not matter: 2 pixels × 0.75 = 1.5
    // points. A bare number or a percentage has no fixed size and gives no value.
    EXPECT_EQ(wordCssPoints(u" 2PX "), 1.5);
    EXPECT_EQ(wordCssPoints(u"12"), std::nullopt);
    EXPECT_EQ(wordCssPoints(u"50%"), std::nullopt);
    EXPECT_EQ(wordEmuPoints(u"-5"), 0.0);
    EXPECT_EQ(wordEmuPoints(std::nullopt), 0.0);
    // Exponents are accepted, and the result is capped: 1e12 / 12,700 would be about 78.7 million
    // points, but 4,320 is the most returned. Negative and missing values above give 0.
    EXPECT_EQ(wordEmuPoints(u"1e12"), 4320.0);
}

TEST(WordDrawings, The501stPictureIsAPlaceholderWithANote)
{
    // All 501 drawings use the same picture, so the limit counts uses and not distinct files.
    WordTestPackage package =
        pictureDocument(drawingParagraph(drawingRun(inlinePicture("rP")).repeated(501)));
    package.stored = true;
    const WordDocument document = parseDocx(package.bytes());
    const WordParagraph &paragraph = wordTestParagraphAt(document, 0, 0);
    ASSERT_EQ(paragraph.inlines->size(), 501u);
    // Index 499 is the 500th picture, the last one within the limit.
    EXPECT_TRUE(std::holds_alternative<WordImageRun>(paragraph.inlines->at(499)));
    const auto &last = std::get<WordPlaceholderRun>(paragraph.inlines->at(500));
    EXPECT_EQ(last.label, u"Image");
    EXPECT_EQ(last.width, 72.0);
    EXPECT_EQ(document.partialNote, u"Some images are not shown");
}

TEST(WordDrawings, SixHundredDistinctPicturesKeepTheFirstFiveHundred)
{
    WordTestPackage package;
    for (int i = 1; i <= 600; ++i) {
        // Each picture gets its own width, 10 + i, so that a mix-up between pictures can be seen
        // in the result.
        const QByteArray number = QByteArray::number(i);
        package.extraParts.emplace_back("word/media/p" + number + ".png",
                                        pngBytes(std::uint32_t(10 + i), 20));
        package.extraRelationships +=
            "<Relationship Id=\"r" + number + "\" Target=\"media/p" + number + ".png\"/>";
        package.body += drawingParagraph(drawingRun(inlinePicture("r" + number)));
    }
    package.stored = true;
    const WordDocument document = parseDocx(package.bytes());
    int pictures = 0;
    int placeholders = 0;
    for (std::size_t block = 0; block < 600; ++block) {
        const WordInline &only = inlineAt(document, block, 0);
        if (const auto *image = std::get_if<WordImageRun>(&only)) {
            ++pictures;
            // Each keeps its own picture, in document order.
            EXPECT_EQ(image->image.pixelWidth, int(11 + block));
        } else if (std::holds_alternative<WordPlaceholderRun>(only)) {
            ++placeholders;
            // Placeholders may appear only after the first 500 blocks, so the limit keeps the
            // earliest pictures.
            EXPECT_GE(block, 500u);
        }
    }
    // The two totals add up to 600, so no block held any other kind of inline.
    EXPECT_EQ(pictures, 500);
    EXPECT_EQ(placeholders, 100);
    EXPECT_EQ(document.partialNote, u"Some images are not shown");
}

// Wraps the box in a run, because a text box sits inside a paragraph. The content must itself be
// whole paragraphs or tables.
QByteArray textBox(const QByteArray &content)
{
    return drawingRun("<w:pict><v:shape><v:textbox><w:txbxContent>" + content +
                      "</w:txbxContent></v:textbox></v:shape></w:pict>");
}

// The extra argument takes further runs for the same paragraph, usually a text box, which is how
// the cases below nest one box in another.
QByteArray boxParagraph(const QByteArray &text, const QByteArray &more = {})
{
    return drawingParagraph(drawingRun("<w:t>" + text + "</w:t>") + more);
}

TEST(WordTextBoxes, ContentFollowsTheAnchoringParagraph)
{
    const QByteArray heading = "<w:pPr><w:outlineLvl w:val=\"0\"/></w:pPr>";
    const QByteArray headingInBox = "<w:p>" + heading + "<w:r><w:t>Boxed</w:t></w:r></w:p>";
    const QByteArray table = "<w:tbl><w:tblGrid><w:gridCol w:w=\"2000\"/></w:tblGrid>"
                             "<w:tr><w:tc><w:p><w:r><w:t>cell</w:t></w:r></w:p></w:tc></w:tr>"
                             "</w:tbl>";
    // The expected texts list the blocks of the sheet in order, with a table shown as "<table>".
    struct Case {
        const char *name;
        QByteArray body;
        QStringList texts;
    };
    // Two rows need care. Text on both sides of a box joins into one paragraph, "xy", and the box
    // content comes after it, not between. Box content outside any paragraph has no anchor and is
    // dropped, while the paragraph after it is kept.
    const std::vector<Case> cases = {
        {"after the anchor",
         boxParagraph("before") + boxParagraph("anchor", textBox(boxParagraph("inside"))) +
             boxParagraph("after"),
         {"before", "anchor", "inside", "after"}},
        {"two levels read, the third skipped",
         boxParagraph("a",
                      textBox(boxParagraph(
                          "one", textBox(boxParagraph("two", textBox(boxParagraph("three"))))))),
         {"a", "one", "two"}},
        {"a table in a box", boxParagraph("a", textBox(table)), {"a", "<table>"}},
        {"an empty box", boxParagraph("a", textBox({})) + boxParagraph("b"), {"a", "b"}},
        {"text after the box in the same paragraph",
         drawingParagraph(drawingRun("<w:t>x</w:t>") + textBox(boxParagraph("in")) +
                          drawingRun("<w:t>y</w:t>")),
         {"xy", "in"}},
        {"outside a paragraph",
         "<w:txbxContent>" + boxParagraph("lost") + "</w:txbxContent>" + boxParagraph("kept"),
         {"kept"}},
        {"a heading style in a box", boxParagraph("a", textBox(headingInBox)), {"a", "Boxed"}},
    };
    for (const Case &item : cases) {
        WordTestPackage package;
        package.body = item.body;
        const WordDocument document = parseDocx(package.bytes());
        ASSERT_EQ(document.sheets->size(), 1u) << item.name;
        EXPECT_EQ(test::wordSheetTexts(document).front(), item.texts) << item.name;
        // Checked for every row, but the one that matters is the boxed paragraph with an outline
        // level: its text is shown, yet it must not join the document's headings.
        EXPECT_TRUE(document.headings->empty()) << item.name;
    }
}

TEST(WordTextBoxes, ABoxCutOffByTheBlockCapKeepsWhatWasRead)
{
    // A box of 30,000 paragraphs reaches the document's block cap inside the box; the anchoring
    // paragraph, still open then, is not shown, as any paragraph open at the cap.
    WordTestPackage package;
    package.stored = true;
    package.body = boxParagraph("a", textBox(boxParagraph("p").repeated(30'000)));
    const WordDocument document = parseDocx(package.bytes());
    const QStringList texts = test::wordSheetTexts(document).front();
    // Boxed paragraphs count towards the cap like any others: 20,000 of the 30,000 are kept. A
    // completed anchor would stand before its box, so the first text being "p" confirms that it is
    // absent.
    EXPECT_EQ(texts.size(), 20'000);
    EXPECT_EQ(texts.front(), u"p");
    EXPECT_FALSE(texts.contains(u"a"_qs));
    EXPECT_EQ(document.partialNote, u"Showing the first 20,000 paragraphs");
}

} // namespace
} // namespace orvo
