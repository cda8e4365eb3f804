/*
 * Checks how single shapes are read: positions, groups, geometry, outlines and fills, pictures,
 * tables and the inheritance of placeholders. Most tests write the XML of one slide over a layout
 * and a master, parse the whole package and look at the shapes by index. Shapes that are dropped
 * close the gap, so an index counts the shapes that were kept and not those written. The tests of
 * SlideInheritance skip the package and build the placeholder lists directly from XML.
 */
#include "services/viewer/slides/slide_shapes.h"

#include "services/viewer/slides/slide_parser.h"
#include "support/slide_test_package.h"

#include <gtest/gtest.h>

#include <cmath>

namespace orvo {
namespace {

using test::slideTestBox;
using test::SlideTestPackage;
using test::slideTestPlaceholder;
using test::slideTestSlide;
using test::slideTestText;
using test::slideTestXfrm;

const QByteArray kSlideMaster = "ppt/slideMasters/slideMaster1.xml";
const QByteArray kSlideLayout = "ppt/slideLayouts/slideLayout1.xml";

// One slide of these shapes, over a layout and a master of these placeholders.
Presentation slideShapesDeck(const QByteArray &shapes, const QByteArray &layoutShapes = {},
                             const QByteArray &masterShapes = {},
                             SlideTestPackage deck = SlideTestPackage())
{
    // The package is taken by value, so a caller can hand in one that already holds media and
    // relationships. The slide added here is then its first, ppt/slides/slide1.xml.
    deck.addMaster(kSlideMaster, slideTestSlide(masterShapes, {}, {}, {}, "sldMaster"));
    deck.addLayout(kSlideLayout, slideTestSlide(layoutShapes, {}, {}, {}, "sldLayout"),
                   kSlideMaster);
    deck.addSlide(slideTestSlide(shapes), kSlideLayout);
    return parsePptx(deck.bytes());
}

// Refers into the presentation's first slide, so the presentation has to be kept in a variable
// while the list is used.
const FrozenOfficeList<SlideShapeHandle> &slideShapesOf(const Presentation &presentation)
{
    return presentation.slides->at(0)->shapes;
}

template <typename T> const T &slideShapeAt(const Presentation &presentation, std::size_t index)
{
    // The cast to a reference throws when the shape is of another class, and at throws when it is
    // missing. Either one fails the test before a wrong record is read.
    return dynamic_cast<const T &>(*slideShapesOf(presentation)->at(index));
}

QString slideFirstText(const SlideTextBodyHandle &body)
{
    // "-" stands for no body or no paragraph, which keeps it apart from a paragraph that is empty.
    return body && !body->paragraphs->empty() ? body->paragraphs->at(0)->text : QString("-");
}

// With an empty xfrm the group has properties but no transform.
QByteArray slideGroup(const QByteArray &xfrm, const QByteArray &children)
{
    return "<grpSp><nvGrpSpPr><cNvPr id=\"9\" name=\"G\"/><cNvGrpSpPr/><nvPr/></nvGrpSpPr>"
           "<grpSpPr>" +
           xfrm + "</grpSpPr>" + children + "</grpSp>";
}

TEST(SlideShapeReader, PlaceholdersTakeTheirPositionFromTheLayoutElseTheMaster)
{
    // The layout has a position for the title but none for the body with index 1, so the body has
    // to go on to the master. The prompt text must not reach the slide.
    const QByteArray layout = slideTestPlaceholder("title", {}, slideTestXfrm(10, 20, 300, 40),
                                                   slideTestText({"Click to add title"})) +
                              slideTestPlaceholder("body", "1", {});
    const QByteArray master = slideTestPlaceholder("title", {}, slideTestXfrm(1, 1, 1, 1)) +
                              slideTestPlaceholder("body", {}, slideTestXfrm(30, 80, 600, 300)) +
                              slideTestPlaceholder("ftr", {}, {});
    // Four placeholders are written and three are kept. The footer has no position on the slide,
    // the layout or the master, so it is dropped and the second title moves to index 2.
    const Presentation presentation = slideShapesDeck(
        slideTestPlaceholder("title", {}, {}) + slideTestPlaceholder({}, "1", {}) +
            slideTestPlaceholder("ftr", {}, {}) +
            slideTestPlaceholder("title", {}, slideTestXfrm(5, 5, 50, 50), slideTestText({"Own"})),
        layout, master);
    ASSERT_EQ(slideShapesOf(presentation)->size(), 3u);
    const auto &title = slideShapeAt<SlideAutoShape>(presentation, 0);
    EXPECT_EQ(title.frame, (SlideRect{10, 20, 300, 40}));
    EXPECT_EQ(title.text, nullptr);
    EXPECT_FALSE(title.decoration);
    EXPECT_EQ(slideShapeAt<SlideAutoShape>(presentation, 1).frame, (SlideRect{30, 80, 600, 300}));
    EXPECT_EQ(slideFirstText(slideShapeAt<SlideAutoShape>(presentation, 2).text), u"Own");
}

TEST(SlideShapeReader, GroupsComposeTheirTransformsInnermostFirst)
{
    const QByteArray child = slideTestBox(40, 30, 20, 10);
    // Outer and child extents are equal, 1270000 EMU or 100 points, so the child keeps its frame.
    const QByteArray identity =
        slideGroup("<a:xfrm><a:off x=\"0\" y=\"0\"/><a:ext cx=\"1270000\" cy=\"1270000\"/>"
                   "<a:chOff x=\"0\" y=\"0\"/><a:chExt cx=\"1270000\" cy=\"1270000\"/></a:xfrm>",
                   child);
    // A child width of 0 offers nothing to divide by, so x keeps the scale 1. The height scales by
    // 1270000 / 635000 = 2, which turns y 30 into 60 and height 10 into 20.
    const QByteArray zeroWidth =
        slideGroup("<a:xfrm><a:off x=\"0\" y=\"0\"/><a:ext cx=\"2540000\" cy=\"1270000\"/>"
                   "<a:chOff x=\"0\" y=\"0\"/><a:chExt cx=\"0\" cy=\"635000\"/></a:xfrm>",
                   child);
    // Mirrored and turned a quarter: a child turned 30 degrees ends at 60, mirrored.
    const QByteArray turned = slideGroup(
        "<a:xfrm rot=\"5400000\" flipH=\"1\"><a:off x=\"0\" y=\"0\"/><a:ext cx=\"1270000\" "
        "cy=\"1270000\"/><a:chOff x=\"0\" y=\"0\"/><a:chExt cx=\"1270000\" cy=\"1270000\"/>"
        "</a:xfrm>",
        "<sp><spPr>" + slideTestXfrm(0, 0, 20, 10, "rot=\"1800000\"") + "</spPr></sp>");
    // Two groups that each halve and shift: the inner one maps first.
    const QByteArray nested = slideGroup(
        "<a:xfrm><a:off x=\"1270000\" y=\"0\"/><a:ext cx=\"635000\" cy=\"635000\"/>"
        "<a:chOff x=\"0\" y=\"0\"/><a:chExt cx=\"1270000\" cy=\"1270000\"/></a:xfrm>",
        slideGroup("<a:xfrm><a:off x=\"0\" y=\"635000\"/><a:ext cx=\"635000\" cy=\"635000\"/>"
                   "<a:chOff x=\"0\" y=\"0\"/><a:chExt cx=\"1270000\" cy=\"1270000\"/></a:xfrm>",
                   slideTestBox(0, 0, 100, 100)));
    // The last group has no transform and passes its child through unchanged.
    const Presentation presentation =
        slideShapesDeck(identity + zeroWidth + turned + nested + slideGroup({}, child));
    ASSERT_EQ(slideShapesOf(presentation)->size(), 5u);
    EXPECT_EQ(slideShapesOf(presentation)->at(0)->frame, (SlideRect{40, 30, 20, 10}));
    EXPECT_EQ(slideShapesOf(presentation)->at(1)->frame, (SlideRect{40, 60, 20, 20}));
    const SlideShape &mirrored = *slideShapesOf(presentation)->at(2);
    EXPECT_NEAR(mirrored.rotation, 60, 1e-9);
    EXPECT_TRUE(mirrored.flipH);
    EXPECT_FALSE(mirrored.flipV);
    const SlideRect inner = slideShapesOf(presentation)->at(3)->frame;
    EXPECT_NEAR(inner.x, 100, 1e-9);
    EXPECT_NEAR(inner.y, 25, 1e-9);
    EXPECT_NEAR(inner.width, 25, 1e-9);
    EXPECT_NEAR(inner.height, 25, 1e-9);
    EXPECT_EQ(slideShapesOf(presentation)->at(4)->frame, (SlideRect{40, 30, 20, 10}));
}

TEST(SlideShapeReader, DeepGroupsAndTooManyShapesAreCut)
{
    QByteArray deep = slideTestBox(0, 0, 1, 1, slideTestText({"17"}));
    // Builds from the inside out: each round wraps what exists in one more group and puts a box
    // with the number of its level in front. Sixteen levels are read, so the boxes "1" to "16"
    // remain and group 17 is dropped with its content.
    for (int level = 17; level >= 1; --level)
        deep = slideGroup({}, slideTestBox(0, 0, 1, 1, slideTestText({QByteArray::number(level)})) +
                                  deep);
    const Presentation grouped = slideShapesDeck(deep);
    ASSERT_EQ(slideShapesOf(grouped)->size(), 16u);
    EXPECT_EQ(slideFirstText(slideShapeAt<SlideAutoShape>(grouped, 15).text), u"16");
    EXPECT_EQ(grouped.partialNote, u"Some shapes are not shown");

    // A group counts as one element, and so does each shape inside it.
    SlideTestPackage stored;
    stored.stored = true;
    // The cap is 2000 elements: 1000 boxes, 1 group, 998 boxes and the box at 2. The boxes at 3
    // and 4 come too late. The group is counted but is no shape in the result, hence 1999 shapes.
    const Presentation many = slideShapesDeck(
        slideTestBox(0, 0, 1, 1).repeated(1000) +
            slideGroup({}, slideTestBox(0, 0, 1, 1).repeated(998) + slideTestBox(2, 2, 1, 1) +
                               slideTestBox(3, 3, 1, 1)) +
            slideTestBox(4, 4, 1, 1),
        {}, {}, stored);
    ASSERT_EQ(slideShapesOf(many)->size(), 1999u);
    EXPECT_EQ(slideShapesOf(many)->back()->frame.x, 2);
    EXPECT_EQ(many.partialNote, u"Some shapes are not shown");
}

TEST(SlideShapeReader, PresetsGiveGeometryOrAnUnsupportedShape)
{
    const auto preset = [](const QByteArray &geometry) {
        return slideTestBox(0, 0, 10, 10, slideTestText({"t"}), geometry);
    };
    // Puts a guide with another name first, so the reader has to pick "adj" by its name and not by
    // its place.
    const auto round = [](const QByteArray &formula) {
        return "<a:prstGeom prst=\"roundRect\"><a:avLst><a:gd name=\"other\" fmla=\"val 1\"/>"
               "<a:gd name=\"adj\" fmla=\"" +
               formula + "\"/></a:avLst></a:prstGeom>";
    };
    const Presentation presentation = slideShapesDeck(
        preset(round("val 50000")) + preset(round("val 80000")) + preset(round(" val 12500 ")) +
        preset("<a:prstGeom prst=\"roundRect\"/>") + preset(round("val x")) +
        preset("<a:prstGeom prst=\"ellipse\"/>") + preset("<a:prstGeom prst=\"triangle\"/>") +
        preset("<a:prstGeom prst=\"straightConnector1\"/>") + preset({}) +
        preset("<a:prstGeom prst=\"star5\"/>") + preset("<a:custGeom/>"));
    // The ratio is the value divided by 100,000 and at most 0.5: 12500 gives 0.125 and 80000 is
    // cut to 0.5. Blanks around the formula do no harm. A missing or unreadable value gives
    // 0.16667, which the other geometries carry too. A shape without geometry is a rectangle.
    const std::vector<std::pair<SlideGeometry, double>> expected = {
        {SlideGeometry::roundRect, 0.5},     {SlideGeometry::roundRect, 0.5},
        {SlideGeometry::roundRect, 0.125},   {SlideGeometry::roundRect, 0.16667},
        {SlideGeometry::roundRect, 0.16667}, {SlideGeometry::ellipse, 0.16667},
        {SlideGeometry::triangle, 0.16667},  {SlideGeometry::line, 0.16667},
        {SlideGeometry::rect, 0.16667}};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const auto &shape = slideShapeAt<SlideAutoShape>(presentation, i);
        EXPECT_EQ(shape.geometry, expected[i].first) << i;
        EXPECT_EQ(shape.cornerRatio, expected[i].second) << i;
    }
    // An unknown preset and a custom geometry become a labelled box, but the text inside is kept.
    for (const std::size_t i : {9u, 10u}) {
        const auto &box = slideShapeAt<SlideUnsupportedShape>(presentation, i);
        EXPECT_EQ(box.label, u"Shape");
        EXPECT_EQ(slideFirstText(box.text), u"t");
    }
}

TEST(SlideShapeReader, OutlinesAndFillsFollowTheFirstPropertiesThatHaveThem)
{
    // Two placeholders for the indexes of the line and fill references; the colours are fixed so
    // that a result shows its source: green for the style's line, blue for its fill.
    const QByteArray lineStyle = "<style><a:lnRef idx=\"%1\"><a:srgbClr val=\"00FF00\"/></a:lnRef>"
                                 "<a:fillRef idx=\"%2\"><a:srgbClr val=\"0000FF\"/></a:fillRef>"
                                 "<a:effectRef idx=\"0\"/><a:fontRef idx=\"minor\"/></style>";
    // The style travels in the argument that other tests use for the text body. The first arg call
    // replaces %1 and the second %2.
    const auto styled = [&](const QByteArray &properties, int ln, int fill) {
        return slideTestBox(0, 0, 10, 10, QString::fromUtf8(lineStyle).arg(ln).arg(fill).toUtf8(),
                            properties);
    };
    const Presentation presentation = slideShapesDeck(
        styled({}, 1, 0) + styled({}, 2, 1) + styled({}, 3, 1) + styled({}, 4, 1) +
        styled("<a:ln><a:solidFill><a:schemeClr val=\"phClr\"/></a:solidFill></a:ln>", 2, 1) +
        styled("<a:ln w=\"25400\"><a:prstDash val=\"dash\"/></a:ln>", 1, 1) +
        styled("<a:ln w=\"1\"><a:solidFill><a:srgbClr val=\"FF0000\"/></a:solidFill></a:ln>", 1,
               1) +
        styled("<a:noFill/><a:ln><a:noFill/></a:ln>", 1, 1) +
        styled("<a:gradFill><a:gsLst><a:gs pos=\"0\"><a:srgbClr val=\"112233\"/></a:gs></a:gsLst>"
               "</a:gradFill>",
               0, 1));
    // A line reference gives 0.5, 1 and 1.5 points for the indexes 1 to 3 and no line for 4. A
    // colour in a:ln that does not resolve means no line, not the style's. Without a colour in
    // a:ln the style's green is used with the own width, 25400 / 12700 = 2 points. A width of 1
    // EMU is raised to 0.25 points, and an explicit noFill beats the style.
    const std::vector<std::optional<SlideLine>> lines = {SlideLine{0xFF00FF00, 0.5, false},
                                                         SlideLine{0xFF00FF00, 1.0, false},
                                                         SlideLine{0xFF00FF00, 1.5, false},
                                                         std::nullopt,
                                                         std::nullopt,
                                                         SlideLine{0xFF00FF00, 2, true},
                                                         SlideLine{0xFFFF0000, 0.25, false},
                                                         std::nullopt,
                                                         std::nullopt};
    // Fill index 0 means no fill. The shape's own properties come before the style: noFill in the
    // eighth case and the first gradient stop in the last.
    const std::vector<std::optional<std::uint32_t>> fills = {
        std::nullopt, 0xFF0000FF, 0xFF0000FF,   0xFF0000FF, 0xFF0000FF,
        0xFF0000FF,   0xFF0000FF, std::nullopt, 0xFF112233};
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const auto &shape = slideShapeAt<SlideAutoShape>(presentation, i);
        EXPECT_EQ(shape.outline, lines[i]) << i;
        EXPECT_EQ(shape.fill, fills[i]) << i;
    }
}

TEST(SlideShapeReader, PicturesMediaAndFrames)
{
    SlideTestPackage deck;
    // The media elements go into nvPr. They decide whether the result is a picture or a box with a
    // label.
    const auto picture = [](const QByteArray &nvPr, const QByteArray &blipFill,
                            const QByteArray &descr) {
        return "<pic><nvPicPr><cNvPr id=\"4\" name=\"P\" descr=\"" + descr +
               "\"/><cNvPicPr/><nvPr>" + nvPr + "</nvPr></nvPicPr><blipFill>" + blipFill +
               "</blipFill><spPr>" + slideTestXfrm(0, 0, 40, 30) + "</spPr></pic>";
    };
    const auto frame = [](const QByteArray &uri) {
        return "<graphicFrame><nvGraphicFramePr><cNvPr id=\"5\" name=\"F\"/><cNvGraphicFramePr/>"
               "<nvPr/></nvGraphicFramePr>" +
               slideTestXfrm(1, 2, 3, 4) + "<a:graphic><a:graphicData uri=\"" + uri +
               "\"/></a:graphic></graphicFrame>";
    };
    const QByteArray blip = "<a:blip r:embed=\"rIdP\"/>";
    // In the first picture 60% and 50% would crop away more than the whole width, so the crop is
    // ignored altogether. In the second a negative side becomes 0 and the others stay: 25000 is
    // 25% in thousandths, and "10%" is the other spelling.
    const Presentation presentation = slideShapesDeck(
        picture({}, blip + "<a:srcRect l=\"60%\" r=\"50%\"/>", "  A chart  ") +
            picture({}, blip + "<a:srcRect l=\"-10000\" t=\"25000\" r=\"10%\"/>", "") +
            picture("<a:videoFile r:link=\"rIdV\"/>", blip, "v") +
            picture("<p:extLst/><a:quickTimeFile r:link=\"rIdV\"/><a:videoFile/>", blip, "q") +
            frame("http://schemas.openxmlformats.org/drawingml/2006/chart") +
            frame("http://schemas.openxmlformats.org/drawingml/2006/diagram") +
            frame("http://schemas.openxmlformats.org/presentationml/2006/ole") +
            frame("http://schemas.openxmlformats.org/drawingml/2006/table"),
        {}, {}, [] {
            // Relates the image to slide1.xml before that slide exists. This works because the
            // helper adds its only slide under that name.
            SlideTestPackage deck;
            deck.parts["ppt/media/image1.png"] = test::slideTestPng(8, 6);
            deck.relate("ppt/slides/slide1.xml", "rIdP", "ppt/media/image1.png");
            return deck;
        }());
    const auto &first = slideShapeAt<SlidePicture>(presentation, 0);
    EXPECT_EQ(first.description, u"A chart");
    EXPECT_EQ(first.crop, SlideCrop{});
    ASSERT_NE(first.image, nullptr);
    EXPECT_EQ(first.image->pixelHeight, 6);
    const auto &second = slideShapeAt<SlidePicture>(presentation, 1);
    // An empty description is replaced by a general word, and blanks around a real one are
    // removed.
    EXPECT_EQ(second.description, u"Image");
    EXPECT_EQ(second.crop, (SlideCrop{0, 0.25, 0.1, 0}));
    // Both pictures embed the same part and share one image record, so the image is not held
    // twice.
    EXPECT_EQ(second.image, first.image);
    // The fourth item has an unrelated element first, then quickTimeFile and videoFile. The first
    // media element decides, which gives "Audio". A table frame without a table inside is shown as
    // "Object".
    const QStringList labels = {"Video", "Audio", "Chart", "Diagram", "Object", "Object"};
    for (qsizetype i = 0; i < labels.size(); ++i) {
        // The first two shapes are pictures, so the label i belongs to shape i + 2.
        const auto &box = slideShapeAt<SlideUnsupportedShape>(presentation, std::size_t(i + 2));
        EXPECT_EQ(box.label, labels[i]);
        EXPECT_EQ(box.text, nullptr);
    }
    EXPECT_EQ(slideShapesOf(presentation)->at(4)->frame, (SlideRect{1, 2, 3, 4}));
}

// Columns are 127000 EMU or 10 points wide, rows 254000 or 20 points high. The cell text is
// repeated cellsPerRow times and may itself hold several cells, in which case a row has more cells
// than that number says.
QByteArray slideTable(int columns, int rows, int cellsPerRow, const QByteArray &cell = {})
{
    QByteArray xml = "<graphicFrame><nvGraphicFramePr><cNvPr id=\"6\" name=\"T\"/>"
                     "<cNvGraphicFramePr/><nvPr/></nvGraphicFramePr>" +
                     slideTestXfrm(0, 0, 500, 300) +
                     "<a:graphic><a:graphicData "
                     "uri=\"http://schemas.openxmlformats.org/drawingml/2006/table\"><a:tbl>"
                     "<a:tblGrid>" +
                     QByteArray("<a:gridCol w=\"127000\"/>").repeated(columns) + "</a:tblGrid>";
    const QByteArray tc = cell.isEmpty() ? QByteArray("<a:tc/>") : cell;
    xml += ("<a:tr h=\"254000\">" + tc.repeated(cellsPerRow) + "</a:tr>").repeated(rows);
    return xml + "</a:tbl></a:graphicData></a:graphic></graphicFrame>";
}

TEST(SlideShapeReader, TablesKeepTheirCellsWithinTheCaps)
{
    // 70 columns are cut to 63, in the grid and in the row alike, so a row does not have more
    // cells than there are widths.
    const Presentation wide = slideShapesDeck(slideTable(70, 1, 70));
    const auto &table = slideShapeAt<SlideTable>(wide, 0);
    EXPECT_EQ(table.columnWidths->size(), 63u);
    EXPECT_EQ(table.columnWidths->at(0), 10);
    ASSERT_EQ(table.rows->size(), 1u);
    EXPECT_EQ(table.rows->at(0).height, 20);
    EXPECT_EQ(table.rows->at(0).cells->size(), 63u);
    EXPECT_EQ(wide.partialNote, u"Some table cells are not shown");

    // 3,000 cells each: the second table keeps the 40 rows of 50 that fit the slide's 5,000.
    const Presentation two = slideShapesDeck(slideTable(50, 60, 50) + slideTable(50, 60, 50));
    // The cell limit is shared by the tables of a slide: the first takes 60 * 50 = 3,000 of 5,000,
    // and the remaining 2,000 are 40 rows of 50.
    EXPECT_EQ(slideShapeAt<SlideTable>(two, 0).rows->size(), 60u);
    EXPECT_EQ(slideShapeAt<SlideTable>(two, 1).rows->size(), 40u);
    EXPECT_EQ(two.partialNote, u"Some table cells are not shown");
    // 90 * 50 = 4,500 cells would fit the slide. Here the cut comes from a limit of 80 rows per
    // table.
    const Presentation one = slideShapesDeck(slideTable(50, 90, 50));
    EXPECT_EQ(slideShapeAt<SlideTable>(one, 0).rows->size(), 80u);
}

TEST(SlideShapeReader, TableCellsClampSpansAndReadMargins)
{
    // Spans are clamped to the table. The second cell asks for 9 rows in a table of one, and the
    // third for 5 columns from the last of three, so both become 1.
    const QByteArray cells =
        "<a:tc hMerge=\"1\"/><a:tc rowSpan=\"9\"><a:tcPr marL=\"0\" marT=\"127000\">"
        "<a:solidFill><a:srgbClr val=\"CCDDEE\"/></a:solidFill></a:tcPr></a:tc>"
        "<a:tc gridSpan=\"5\"><a:txBody><a:bodyPr/><a:p><a:r><a:t>last</a:t></a:r></a:p>"
        "</a:txBody></a:tc>";
    const Presentation presentation = slideShapesDeck(
        slideTable(3, 1, 1, cells) + slideTable(3, 2, 1, "<a:tc vMerge=\"true\"/>"));
    const SlideTableRow &row = slideShapeAt<SlideTable>(presentation, 0).rows->at(0);
    ASSERT_EQ(row.cells->size(), 3u);
    EXPECT_TRUE(row.cells->at(0).merged);
    // A cell without a text body still has a text record, with default insets and no paragraphs.
    // Code that draws cells can rely on it being there.
    EXPECT_EQ(row.cells->at(0).text->insets, SlideInsets{});
    EXPECT_TRUE(row.cells->at(0).text->paragraphs->empty());
    EXPECT_EQ(row.cells->at(1).rowSpan, 1);
    EXPECT_EQ(row.cells->at(1).fill, 0xFFCCDDEEu);
    EXPECT_EQ(row.cells->at(2).gridSpan, 1);
    EXPECT_EQ(slideFirstText(row.cells->at(2).text), u"last");
    EXPECT_EQ(row.cells->at(2).text->insets, SlideInsets{});
    // "true" marks a merged cell just as "1" does in the first table.
    const auto &second = slideShapeAt<SlideTable>(presentation, 1);
    EXPECT_TRUE(second.rows->at(1).cells->at(0).merged);
}

TEST(SlideShapeReader, TableCellMarginsBecomeTheTextInsets)
{
    const QByteArray cell = "<a:tc rowSpan=\"2\" gridSpan=\"2\"><a:txBody><a:bodyPr/><a:p><a:r>"
                            "<a:t>m</a:t></a:r></a:p></a:txBody><a:tcPr marL=\"0\" "
                            "marT=\"127000\" marR=\"-5\" marB=\"999999999999\"/></a:tc>";
    const Presentation presentation = slideShapesDeck(slideTable(3, 2, 1, cell));
    const SlideTableCell &first =
        slideShapeAt<SlideTable>(presentation, 0).rows->at(0).cells->at(0);
    // Left, top, right and bottom: 127000 / 12700 = 10, the negative margin becomes 0, and the
    // huge one is clamped to 4032. It is also too large for 32 bits, so the value must not wrap
    // before the clamp.
    EXPECT_EQ(first.text->insets, (SlideInsets{0, 10, 0, 4032}));
    EXPECT_EQ(first.rowSpan, 2);
    EXPECT_EQ(first.gridSpan, 2);
    // The same cell asks for two rows in the last row, where only one is left.
    EXPECT_EQ(slideShapeAt<SlideTable>(presentation, 0).rows->at(1).cells->at(0).rowSpan, 1);
}

// The placeholders of a layout or master tree, from XML.
SlidePlaceholdersHandle slidePlaceholders(const QByteArray &shapes)
{
    // The shapes need a common root to parse as one document. The budget is large enough for these
    // lists and the callback ignores the count it is given.
    const SlideXmlNode tree =
        SlideXmlNode::parse(QString::fromUtf8("<spTree>" + shapes + "</spTree>"),
                            XmlBudget{100000, 128, 100000, 65536}, [](std::int64_t) {});
    return std::make_shared<const SlidePlaceholders>(SlidePlaceholder::collect(&tree));
}

TEST(SlideInheritance, MatchesByIndexThenByClass)
{
    SlideInheritance inheritance;
    // Index 3 occurs twice, and the first placeholder with it wins. The footer is found inside its
    // group, but the one in the connector is not collected, which leaves six entries and puts the
    // footer at 5.
    inheritance.layoutPlaceholders = slidePlaceholders(
        slideTestPlaceholder("title", {}) + slideTestPlaceholder("body", "3") +
        slideTestPlaceholder("obj", "4") + slideTestPlaceholder("dt", "10") +
        slideTestPlaceholder("pic", "3") + "<grpSp>" + slideTestPlaceholder("ftr", "11") +
        "</grpSp><cxnSp><nvCxnSpPr><nvPr><ph type=\"sldNum\"/></nvPr></nvCxnSpPr></cxnSp>");
    inheritance.masterPlaceholders =
        slidePlaceholders(slideTestPlaceholder("title", {}) + slideTestPlaceholder("body", {}) +
                          slideTestPlaceholder("dt", {}) + slideTestPlaceholder("ftr", {}));
    // The cases compare addresses, so these references must point into the same lists that match
    // searches.
    const auto &layout = inheritance.layoutPlaceholders->list();
    const auto &master = inheritance.masterPlaceholders->list();
    ASSERT_EQ(layout.size(), 6u);
    EXPECT_EQ(layout[5].type, u"ftr");
    EXPECT_EQ(layout[1].index, 3);

    struct Case {
        QString type;
        std::optional<std::int64_t> index;
        const SlidePlaceholder *layout;
        const SlidePlaceholder *master;
    };
    // An index match beats the type: "obj" with 10 finds the date placeholder, and the search in
    // the master then follows the type found there, not "obj". An unknown index such as 99 falls
    // back to the class, where obj and subTitle count as body and ctrTitle as title. A slide
    // number has no partner in either list and gives two nulls.
    const std::vector<Case> cases = {
        {"obj", 3, &layout[1], &master[1]},
        {"subTitle", std::nullopt, &layout[1], &master[1]},
        {"ctrTitle", std::nullopt, &layout[0], &master[0]},
        {"obj", 10, &layout[3], &master[2]},
        {"obj", 99, &layout[1], &master[1]},
        {"sldNum", std::nullopt, nullptr, nullptr},
        {"ftr", std::nullopt, &layout[5], &master[3]},
    };
    for (const Case &c : cases) {
        const auto [foundLayout, foundMaster] = inheritance.match(c.type, c.index);
        EXPECT_EQ(foundLayout, c.layout) << c.type.toStdString();
        EXPECT_EQ(foundMaster, c.master) << c.type.toStdString();
    }
}

TEST(SlideInheritance, CategoryStylesByPlaceholderType)
{
    SlideInheritance inheritance;
    // The three styles are equal in content, nine empty levels each, but separate objects. Only
    // the comparison of handles tells which one was chosen.
    inheritance.textStyles.titleStyle = std::make_shared<const SlideListStyle>(
        std::vector<SlideParaPropsHandle>(9, SlideParaProps::empty()));
    inheritance.textStyles.bodyStyle = std::make_shared<const SlideListStyle>(
        std::vector<SlideParaPropsHandle>(9, SlideParaProps::empty()));
    inheritance.textStyles.otherStyle = std::make_shared<const SlideListStyle>(
        std::vector<SlideParaPropsHandle>(9, SlideParaProps::empty()));
    const SlideTextStyles &styles = inheritance.textStyles;
    // No type at all means the other style, as do footers, dates and slide images. An unknown type
    // is treated as body text.
    const std::vector<std::pair<std::optional<QString>, SlideListStyleHandle>> cases = {
        {std::nullopt, styles.otherStyle}, {"ftr", styles.otherStyle},
        {"dt", styles.otherStyle},         {"sldImg", styles.otherStyle},
        {"ctrTitle", styles.titleStyle},   {"title", styles.titleStyle},
        {"subTitle", styles.bodyStyle},    {"obj", styles.bodyStyle},
        {"unknown", styles.bodyStyle}};
    for (const auto &[type, style] : cases)
        EXPECT_EQ(inheritance.categoryStyle(type), style) << type.value_or("none").toStdString();
}

TEST(SlideShapeReader, PlaceholderTextInheritsListStylesAndFontColours)
{
    // The master's title style is 40 pt, the layout's list style makes it blue and its style's
    // font reference green; the slide's own run is bold.
    const QByteArray masterXml = slideTestSlide(
        slideTestPlaceholder("title", {}, slideTestXfrm(0, 0, 100, 20)), {}, {},
        "<clrMap bg1=\"lt1\" tx1=\"dk1\" bg2=\"lt2\" tx2=\"dk2\"/><txStyles><titleStyle>"
        "<a:lvl1pPr><a:defRPr sz=\"4000\"/></a:lvl1pPr></titleStyle><bodyStyle><a:lvl1pPr>"
        "<a:defRPr sz=\"2400\"/></a:lvl1pPr></bodyStyle><otherStyle><a:lvl1pPr>"
        "<a:defRPr sz=\"1000\"/></a:lvl1pPr></otherStyle></txStyles>",
        "sldMaster");
    const QByteArray layoutXml = slideTestSlide(
        slideTestPlaceholder("title", {}, {},
                             "<style><a:lnRef idx=\"0\"/><a:fillRef idx=\"0\"/>"
                             "<a:effectRef idx=\"0\"/><a:fontRef idx=\"major\"><a:srgbClr "
                             "val=\"00AA00\"/></a:fontRef></style><txBody><a:bodyPr "
                             "anchor=\"ctr\"/><a:lstStyle><a:lvl1pPr><a:defRPr><a:solidFill>"
                             "<a:srgbClr val=\"0000FF\"/></a:solidFill></a:defRPr></a:lvl1pPr>"
                             "</a:lstStyle><a:p><a:r><a:t>Sample</a:t></a:r></a:p></txBody>"),
        {}, {}, {}, "sldLayout");
    SlideTestPackage deck;
    deck.addMaster(kSlideMaster, masterXml);
    deck.addLayout(kSlideLayout, layoutXml, kSlideMaster);
    deck.addSlide(
        slideTestSlide(
            slideTestPlaceholder("title", {}, {},
                                 "<txBody><a:bodyPr/><a:p><a:r><a:rPr b=\"1\"/>"
                                 "<a:t>Own</a:t></a:r></a:p></txBody>") +
            slideTestPlaceholder("ftr", {}, slideTestXfrm(0, 0, 1, 1), slideTestText({"foot"})) +
            slideTestBox(0, 0, 1, 1, slideTestText({"plain"}))),
        kSlideLayout);
    const Presentation presentation = parsePptx(deck.bytes());
    // The resolved style of the first run in the first paragraph. Inheritance has been worked out
    // by then, so no list style has to be consulted here.
    const auto style = [&](std::size_t shape) {
        return slideShapeAt<SlideAutoShape>(presentation, shape)
            .text->paragraphs->at(0)
            ->runs->at(0)
            .style;
    };
    // Sizes are given in hundredths of a point, so 4000 is 40. The size comes from the master, the
    // colour from the layout and the bold from the slide's own run.
    EXPECT_EQ(style(0).size, 40);
    // The style's font colour is laid over the layout's list style.
    EXPECT_EQ(style(0).color, 0xFF00AA00u);
    EXPECT_TRUE(style(0).bold);
    // The slide's own bodyPr has no anchor, so the layout's applies, although the layout's sample
    // text is not taken over.
    EXPECT_EQ(slideShapeAt<SlideAutoShape>(presentation, 0).text->anchor, SlideAnchor::center);
    // The footer and the plain box both use the other style, whose 1000 is 10 points. The box
    // names no colour of its own and comes out black.
    EXPECT_EQ(style(1).size, 10);
    EXPECT_EQ(style(2).size, 10);
    EXPECT_EQ(style(2).color, 0xFF000000u);
}

} // namespace
} // namespace orvo
