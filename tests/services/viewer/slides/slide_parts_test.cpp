/*
 * Checks how a slide is put together from its layout, master and theme, and what remains when one
 * of these is damaged or the slide grows too large. The packages go through parsePptx as a whole,
 * and the tests then look at the shapes of the slides and at the partial note. Boxes get distinct
 * x values, so a list of x positions tells which part each shape came from and in which order. One
 * test also checks the counting of work that the limits of a slide rest on.
 */
#include "services/viewer/slides/slide_parts.h"

#include "services/viewer/slides/slide_parser.h"
#include "services/viewer/slides/slide_text.h"
#include "support/slide_test_package.h"

#include <gtest/gtest.h>

namespace orvo {
namespace {

using test::slideTestBox;
using test::SlideTestPackage;
using test::slideTestPlaceholder;
using test::slideTestSlide;
using test::slideTestText;
using test::slideTestXfrm;

const QByteArray kPartsMaster = "ppt/slideMasters/slideMaster1.xml";
const QByteArray kPartsLayout = "ppt/slideLayouts/slideLayout1.xml";

// Carries a full colour map, so scheme colours in a master's shapes can be resolved.
QByteArray slidePartsMaster(const QByteArray &shapes)
{
    return slideTestSlide(shapes, {}, {},
                          "<clrMap bg1=\"lt1\" tx1=\"dk1\" bg2=\"lt2\" tx2=\"dk2\"/>", "sldMaster");
}

QByteArray slidePartsLayout(const QByteArray &shapes)
{
    return slideTestSlide(shapes, {}, {}, {}, "sldLayout");
}

// The x of every shape of a slide, decorations marked with "*".
QStringList slidePartsPlaces(const Slide &slide)
{
    // A shape inherited as decoration reads like "1*", a shape of the slide itself like "9".
    QStringList places;
    for (const SlideShapeHandle &shape : *slide.shapes)
        places << QString::number(shape->frame.x) + (shape->decoration ? "*" : "");
    return places;
}

// 2000 + 2000 + 20 shapes exceed the cap of 4000 by 20. The slide's own 20 are counted first,
// which leaves 3980 places: 2000 for the master and 1980 for the layout. The indexes below check
// these borders: 1999 is the master's last, 2000 the layout's first, 3979 its last and 3980 the
// first own shape.
TEST(SlideShapesWithDecorations, DecorationsPastTheSlideCapsAreDroppedInOrder)
{
    SlideTestPackage deck;
    deck.stored = true;
    deck.addMaster(kPartsMaster, slidePartsMaster(slideTestBox(1, 0, 1, 1).repeated(2000)));
    deck.addLayout(kPartsLayout, slidePartsLayout(slideTestBox(2, 0, 1, 1).repeated(2000)),
                   kPartsMaster);
    deck.addSlide(slideTestSlide(slideTestBox(3, 0, 1, 1).repeated(20)), kPartsLayout);
    const Presentation presentation = parsePptx(deck.bytes());
    const Slide &slide = *presentation.slides->at(0);
    ASSERT_EQ(slide.shapes->size(), 4000u);
    EXPECT_EQ(slide.shapes->at(1999)->frame.x, 1);
    EXPECT_EQ(slide.shapes->at(2000)->frame.x, 2);
    EXPECT_EQ(slide.shapes->at(3979)->frame.x, 2);
    EXPECT_EQ(slide.shapes->at(3980)->frame.x, 3);
    EXPECT_FALSE(slide.shapes->at(3980)->decoration);
    EXPECT_EQ(presentation.partialNote, u"Some slide content is not shown");
}

TEST(SlideShapesWithDecorations, OwnTextIsKeptAndDecorationsStopAtTheFirstParagraph)
{
    SlideTestPackage deck;
    deck.stored = true;
    // The third box is the only one with text. The slide's own 2000 paragraphs use up that limit,
    // so this box does not fit, and the fourth is dropped with it although it has no text. Going
    // on after a gap would show a master with a piece missing from the middle.
    deck.addMaster(kPartsMaster,
                   slidePartsMaster(slideTestBox(1, 0, 1, 1) + slideTestBox(2, 0, 1, 1) +
                                    slideTestBox(3, 0, 1, 1, slideTestText({"logo"})) +
                                    slideTestBox(4, 0, 1, 1)));
    // No layout is named, yet the master's boxes appear: such a slide takes its decorations from
    // the presentation's master.
    deck.addSlide(slideTestSlide(
        slideTestBox(9, 0, 1, 1, slideTestText(std::vector<QByteArray>(2000, QByteArray("p"))))));
    const Presentation presentation = parsePptx(deck.bytes());
    EXPECT_EQ(slidePartsPlaces(*presentation.slides->at(0)), (QStringList{"1*", "2*", "9"}));
    EXPECT_EQ(presentation.partialNote, u"Some slide content is not shown");
}

TEST(SlideWork, CountsShapesTextAndCells)
{
    SlideTestPackage deck;
    deck.addSlide(slideTestSlide(
        slideTestBox(0, 0, 1, 1,
                     "<txBody><a:p><a:r><a:t>ab</a:t></a:r><a:br/><a:r><a:t>c</a:t></a:r></a:p>"
                     "<a:p/></txBody>") +
        "<pic><nvPicPr><cNvPr id=\"1\" name=\"p\"/><cNvPicPr/><nvPr/></nvPicPr><spPr>" +
        slideTestXfrm(0, 0, 1, 1) +
        "</spPr></pic><graphicFrame><nvGraphicFramePr><cNvPr id=\"2\" name=\"t\"/>"
        "<cNvGraphicFramePr/><nvPr/></nvGraphicFramePr>" +
        slideTestXfrm(0, 0, 1, 1) +
        "<a:graphic><a:graphicData uri=\"http://schemas.openxmlformats.org/drawingml/2006/table\">"
        "<a:tbl><a:tblGrid/><a:tr/><a:tr><a:tc><a:txBody><a:bodyPr/><a:p><a:r><a:t>xyz</a:t>"
        "</a:r></a:p></a:txBody></a:tc><a:tc/></a:tr></a:tbl></a:graphicData></a:graphic>"
        "</graphicFrame>"));
    const Presentation presentation = parsePptx(deck.bytes());
    const std::vector<SlideShapeHandle> shapes = *presentation.slides->at(0)->shapes;
    // Three shapes; three paragraphs, with the empty one and the one in the table cell; four runs,
    // with the break counted as one; and seven characters, 2 + 1 + 1 + 3, with the break as one
    // character. The last count is 3 although the table has two cells, so it is not the plain
    // number of cells.
    EXPECT_EQ(SlideWork::ofShapes(shapes), (SlideWork{3, 3, 4, 7, 3}));
    EXPECT_EQ(SlideWork::ofShapes({}), SlideWork{});
    EXPECT_EQ(SlideDecorations::none().work, SlideWork{});
    // The limits are inclusive: a slide exactly at all five still fits, and one unit too many in a
    // single count is enough to fail.
    EXPECT_TRUE((SlideWork{4000, 2000, 20000, 100000, 5000}).fits());
    EXPECT_FALSE((SlideWork{4000, 2000, 20000, 100000, 5001}).fits());
    EXPECT_FALSE((SlideWork{4001, 0, 0, 0, 0}).fits());
}

TEST(SlideParts, AFailedLayoutStillLeadsToItsMaster)
{
    SlideTestPackage deck;
    deck.addMaster(kPartsMaster, slidePartsMaster(slideTestBox(1, 0, 1, 1) +
                                                  slideTestPlaceholder(
                                                      "title", {}, slideTestXfrm(50, 60, 70, 80))));
    // A second master that is the presentation's default; the layout names the first.
    deck.addMaster("ppt/slideMasters/slideMaster2.xml", slidePartsMaster(slideTestBox(5, 0, 1, 1)));
    // Makes the second master the default. If the broken layout lost its link, the slide would
    // show "5*" instead of "1*".
    std::swap(deck.masterIds[0], deck.masterIds[1]);
    // Only the XML of the layout is broken. Its relationship to the first master is intact and is
    // enough to go on.
    deck.addLayout(kPartsLayout, "<sldLayout><cSld>", kPartsMaster);
    deck.addSlide(slideTestSlide(slideTestPlaceholder("title", {}, {}, slideTestText({"T"}))),
                  kPartsLayout);
    const Presentation presentation = parsePptx(deck.bytes());
    // The title has no position of its own and none from the layout, so 50 comes from the master's
    // title placeholder.
    EXPECT_EQ(slidePartsPlaces(*presentation.slides->at(0)), (QStringList{"1*", "50"}));
    EXPECT_EQ(presentation.partialNote, u"Some slide layouts are not shown");
}

TEST(SlideParts, FailedMastersAndThemesGivePlainerSubstitutes)
{
    SlideTestPackage deck;
    // The theme does not parse, but the master does. Its shapes stay and their scheme colours are
    // taken from a default theme.
    deck.addMaster(kPartsMaster,
                   slidePartsMaster(slideTestBox(0, 0, 1, 1, slideTestText({"m"}),
                                                 "<a:solidFill><a:schemeClr val=\"accent1\"/>"
                                                 "</a:solidFill>")),
                   "<a:theme><a:themeElements>");
    deck.addLayout(kPartsLayout, slidePartsLayout({}), kPartsMaster);
    // The second layout is sound but names a master that is malformed. The slides using it end up
    // without shapes: the readable first master does not step in, or its box would appear.
    deck.addLayout("ppt/slideLayouts/slideLayout2.xml", slidePartsLayout({}),
                   "ppt/slideMasters/slideMaster9.xml");
    deck.parts["ppt/slideMasters/slideMaster9.xml"] = "<sldMaster>";
    deck.addSlide(slideTestSlide({}), kPartsLayout);
    deck.addSlide(slideTestSlide({}), "ppt/slideLayouts/slideLayout2.xml");
    deck.addSlide(slideTestSlide({}), "ppt/slideLayouts/slideLayout2.xml");
    const Presentation presentation = parsePptx(deck.bytes());
    const Slide &themed = *presentation.slides->at(0);
    ASSERT_EQ(themed.shapes->size(), 1u);
    // The default theme's accent1.
    EXPECT_EQ(static_cast<const SlideAutoShape &>(*themed.shapes->at(0)).fill, 0xFF4472C4u);
    EXPECT_TRUE(presentation.slides->at(1)->shapes->empty());
    // Two slides depend on the broken master, but the sentence about masters appears once.
    EXPECT_EQ(presentation.partialNote,
              u"Theme colours and fonts are not shown; Some slide masters are not shown");
}

TEST(SlideParts, LayoutsAndMastersAreReadOnceForAllTheirSlides)
{
    SlideTestPackage deck;
    deck.addMaster(kPartsMaster, slidePartsMaster(slideTestBox(1, 0, 1, 1)),
                   test::slideTestTheme("010203"));
    // The placeholder gives its position to the slides and is not drawn itself. Only the plain box
    // at 2 becomes a decoration.
    deck.addLayout(kPartsLayout,
                   slidePartsLayout(slideTestPlaceholder("body", "1", slideTestXfrm(7, 0, 1, 1)) +
                                    slideTestBox(2, 0, 1, 1)),
                   kPartsMaster);
    for (int i = 0; i < 3; ++i)
        deck.addSlide(slideTestSlide(slideTestPlaceholder({}, "1", {})), kPartsLayout);
    const Presentation presentation = parsePptx(deck.bytes());
    for (const SlideHandle &slide : *presentation.slides) {
        EXPECT_EQ(slidePartsPlaces(*slide), (QStringList{"1*", "2*", "7"}));
        // Compares handles, not contents: the slides share the decoration records, so a change to
        // one record would show on all of them.
        EXPECT_EQ(slide->shapes->at(0), presentation.slides->at(0)->shapes->at(0));
        EXPECT_EQ(slide->shapes->at(1), presentation.slides->at(0)->shapes->at(1));
    }
    EXPECT_EQ(presentation.partialNote, std::nullopt);
}

} // namespace
} // namespace orvo
