#include "services/viewer/slides/slide_parser.h"

#include "services/viewer/slides/slide_text.h"
#include "support/slide_test_package.h"
#include "support/xml_mutations.h"

#include <gtest/gtest.h>

#include <random>

namespace orvo {
namespace {

using test::slideTestBox;
using test::SlideTestPackage;
using test::slideTestPlaceholder;
using test::slideTestSlide;
using test::slideTestText;
using test::slideTestXfrm;

// A deck whose parts reach most of the reader's branches.
SlideTestPackage slideMutationBase()
{
    const QByteArray master = "ppt/slideMasters/slideMaster1.xml";
    const QByteArray layout = "ppt/slideLayouts/slideLayout1.xml";
    SlideTestPackage deck;
    deck.presentationChildren =
        "<sldSz cx=\"9144000\" cy=\"6858000\"/><defaultTextStyle><a:lvl1pPr><a:defRPr sz=\"1800\"/>"
        "</a:lvl1pPr></defaultTextStyle>";
    deck.addMaster(
        master,
        slideTestSlide(slideTestBox(0, 0, 960, 10) +
                           slideTestPlaceholder("title", {}, slideTestXfrm(40, 30, 880, 70)) +
                           slideTestPlaceholder("body", "1", slideTestXfrm(40, 120, 880, 360)),
                       {}, "<bg><bgRef idx=\"1001\"><a:schemeClr val=\"bg1\"/></bgRef></bg>",
                       "<clrMap bg1=\"lt1\" tx1=\"dk1\" bg2=\"lt2\" tx2=\"dk2\"/><txStyles>"
                       "<titleStyle><a:lvl1pPr><a:defRPr sz=\"3600\"/></a:lvl1pPr></titleStyle>"
                       "<bodyStyle><a:lvl1pPr><a:buChar char=\"-\"/></a:lvl1pPr></bodyStyle>"
                       "</txStyles>",
                       "sldMaster"),
        test::slideTestTheme());
    deck.addLayout(layout,
                   slideTestSlide(slideTestPlaceholder("title", {}, {}, slideTestText({"Sample"})) +
                                      "<grpSp><grpSpPr>" + slideTestXfrm(0, 0, 10, 10) +
                                      "</grpSpPr>" + slideTestBox(1, 1, 2, 2) + "</grpSp>",
                                  {}, {}, "<clrMapOvr><a:masterClrMapping/></clrMapOvr>",
                                  "sldLayout"),
                   master);
    const QByteArray shapes =
        slideTestPlaceholder("title", {}, {}, slideTestText({"Title"})) +
        slideTestPlaceholder({}, "1", {},
                             "<txBody><a:bodyPr/><a:p><a:pPr lvl=\"1\"/><a:r><a:rPr b=\"1\"/>"
                             "<a:t>Point</a:t></a:r><a:br/><a:fld><a:t>3</a:t></a:fld></a:p>"
                             "</txBody>") +
        "<grpSp><grpSpPr><a:xfrm rot=\"5400000\" flipH=\"1\"><a:off x=\"0\" y=\"0\"/>"
        "<a:ext cx=\"127000\" cy=\"127000\"/><a:chOff x=\"0\" y=\"0\"/><a:chExt cx=\"254000\" "
        "cy=\"254000\"/></a:xfrm></grpSpPr>" +
        slideTestBox(1, 1, 5, 5, {},
                     "<a:prstGeom prst=\"roundRect\"><a:avLst><a:gd name=\"adj\" "
                     "fmla=\"val 20000\"/></a:avLst></a:prstGeom><a:ln w=\"12700\">"
                     "<a:solidFill><a:srgbClr val=\"FF0000\"/></a:solidFill></a:ln>") +
        "</grpSp><cxnSp><spPr>" + slideTestXfrm(0, 0, 9, 9) +
        "</spPr><style><a:lnRef idx=\"2\"><a:schemeClr val=\"accent1\"/></a:lnRef></style></cxnSp>"
        "<pic><nvPicPr><cNvPr id=\"7\" name=\"p\" descr=\"d\"/><cNvPicPr/><nvPr/></nvPicPr>"
        "<blipFill><a:blip r:embed=\"rIdP\"/><a:srcRect l=\"10%\"/></blipFill><spPr>" +
        slideTestXfrm(1, 1, 1, 1) +
        "</spPr></pic><graphicFrame><nvGraphicFramePr><cNvPr id=\"8\" name=\"t\"/>"
        "<cNvGraphicFramePr/><nvPr/></nvGraphicFramePr>" +
        slideTestXfrm(0, 0, 100, 40) +
        "<a:graphic><a:graphicData uri=\"http://schemas.openxmlformats.org/drawingml/2006/table\">"
        "<a:tbl><a:tblGrid><a:gridCol w=\"635000\"/><a:gridCol w=\"635000\"/></a:tblGrid><a:tr "
        "h=\"254000\"><a:tc gridSpan=\"2\"><a:txBody><a:bodyPr/><a:p><a:r><a:t>c</a:t></a:r></a:p>"
        "</a:txBody><a:tcPr marL=\"0\"><a:solidFill><a:srgbClr val=\"EEEEEE\"/></a:solidFill>"
        "</a:tcPr></a:tc><a:tc hMerge=\"1\"/></a:tr></a:tbl></a:graphicData></a:graphic>"
        "</graphicFrame><mc:AlternateContent><mc:Choice Requires=\"x\"><sp/></mc:Choice>"
        "<mc:Fallback>" +
        slideTestBox(3, 3, 3, 3, slideTestText({"fallback"})) +
        "</mc:Fallback></mc:AlternateContent>";
    const QByteArray slide = deck.addSlide(
        slideTestSlide(shapes, "show=\"1\"",
                       "<bg><bgPr><a:blipFill><a:blip r:embed=\"rIdP\"/></a:blipFill></bgPr></bg>"),
        layout);
    deck.addSlide(slideTestSlide(slideTestBox(0, 0, 5, 5, slideTestText({"second"}))), layout);
    deck.parts["ppt/media/image1.png"] = test::slideTestPng(20, 10);
    deck.relate(slide, "rIdP", "ppt/media/image1.png");
    deck.parts["ppt/notesSlides/notesSlide1.xml"] = slideTestSlide(
        slideTestPlaceholder("body", "1", {}, slideTestText({"note one", "note two"})), {}, {}, {},
        "notes");
    deck.relate(slide, "rIdN", "ppt/notesSlides/notesSlide1.xml");
    return deck;
}

QByteArray slideMutated(QByteArray text, std::mt19937_64 &rng)
{
    return test::mutatedXml(std::move(text), rng, "<>/=\"'&;:#x_ 0-9", 40);
}

// Damaged parts are read or refused with a sentence; nothing else escapes and nothing crashes
// (the suite runs under the sanitizers), and every presentation that is returned reads whole.
TEST(SlideMutation, DamagedPartsAreReadOrRefused)
{
    const SlideTestPackage base = slideMutationBase();
    std::vector<QByteArray> names;
    for (const auto &[name, text] : base.parts)
        names.push_back(name);
    const Presentation clean = parsePptx(base.bytes());
    ASSERT_EQ(clean.slides->size(), 2u);
    ASSERT_EQ(clean.partialNote, std::nullopt);

    std::mt19937_64 rng(61);
    int refused = 0;
    int read = 0;
    for (int round = 0; round < 400; ++round) {
        SlideTestPackage package = base;
        if (round % 5 == 4) {
            auto relationships = package.relationships.begin();
            std::advance(relationships, std::ptrdiff_t(rng() % package.relationships.size()));
            relationships->second = slideMutated(relationships->second, rng);
        } else {
            QByteArray &part = package.parts[names[std::size_t(rng() % names.size())]];
            part = slideMutated(part, rng);
        }
        QByteArray bytes = package.bytes();
        if (round % 9 == 8)
            bytes = slideMutated(bytes, rng);
        try {
            const Presentation presentation = parsePptx(bytes);
            for (const SlideHandle &slide : *presentation.slides) {
                slideText(*slide);
                slideParagraphs(*slide);
            }
            ++read;
        } catch (const SlideRejected &rejected) {
            EXPECT_FALSE(rejected.message().isEmpty());
            ++refused;
        }
    }
    // Both outcomes occur, so the mutations reach past the package and the main part.
    EXPECT_GT(read, 100);
    EXPECT_GT(refused, 10);
}

} // namespace
} // namespace orvo
