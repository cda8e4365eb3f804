/*
 * Exercises the package side of slide reading against decks built in memory: which parts may be
 * parsed as XML, how relationships are followed and how pictures are loaded under limits. A
 * SlideTestPackage gathers parts and relations, its bytes are opened as an OfficePackage, and a
 * SlideParseContext built on that package serves the lookups. The context carries state between
 * calls, namely the XML event count, the pictures already tried and the notes about omitted
 * content, so the order of calls within a test matters. The last test runs the whole parser
 * instead.
 */
#include "services/viewer/slides/slide_context.h"

#include "services/viewer/slides/slide_images.h"
#include "services/viewer/slides/slide_parser.h"
#include "support/office_zip_writer.h"
#include "support/slide_test_package.h"

#include <gtest/gtest.h>

namespace orvo {
namespace {

using test::SlideTestPackage;
using test::slideTestPng;
using test::slideTestSlide;

TEST(SlidePartNames, FoldersAndTheXmlPartsThatMayBeParsed)
{
    // The folder is the last directory before the file name, so a/b/c/d.xml gives c and not a.
    const std::vector<std::pair<QString, QString>> folders = {{"ppt/slides/slide1.xml", "slides"},
                                                              {"slides/a.xml", "slides"},
                                                              {"a.xml", ""},
                                                              {"/x.xml", ""},
                                                              {"ppt/charts/chart1.xml", "charts"},
                                                              {"a/b/c/d.xml", "c"}};
    for (const auto &[name, folder] : folders)
        EXPECT_EQ(slidePartFolder(name), folder) << name.toStdString();
    // The extension matches in either case, but the folder must match exactly, so ppt/Slides is
    // refused. vbaProject.xml is refused although its folder is an accepted one.
    const std::vector<std::pair<QString, bool>> parts = {
        {"ppt/presentation.xml", true},
        {"other/presentation.xml", true},
        {"ppt/slides/slide1.XML", true},
        {"ppt/slideLayouts/l.xml", true},
        {"ppt/slideMasters/m.xml", true},
        {"ppt/theme/theme1.xml", true},
        {"ppt/notesSlides/n.xml", true},
        {"ppt/charts/chart1.xml", false},
        {"ppt/Slides/slide1.xml", false},
        {"ppt/slides/slide1.bin", false},
        {"ppt/slides/vbaProject.xml", false},
        {"ppt/diagrams/data1.xml", false},
        {"ppt/slides/_rels/slide1.xml.rels", false}};
    for (const auto &[name, allowed] : parts)
        EXPECT_EQ(isSlideXmlPart(name), allowed) << name.toStdString();
}

SlideParseContext slideContextOf(const SlideTestPackage &deck)
{
    return SlideParseContext(OfficePackage::open(deck.bytes(), pptxLimits));
}

TEST(SlideParseContext, ParsesOnlySlidePartsAndCountsEveryEvent)
{
    SlideTestPackage deck;
    deck.parts["ppt/charts/chart1.xml"] = "<chartSpace/>";
    // The end tag closes sld while cSld is still open, so parsing fails only after some elements
    // have been seen.
    deck.parts["ppt/slides/bad.xml"] = "<sld><cSld></sld>";
    deck.addSlide(slideTestSlide("<x/><y/>"));
    deck.relate("ppt/slides/slide1.xml", "rIdC", "ppt/charts/chart1.xml");
    SlideParseContext context(OfficePackage::open(deck.bytes(), pptxLimits));
    // Turns success and refusal into text, so that a refusal is compared by its message. An
    // exception of another type escapes and fails the test.
    const auto refusal = [&](const QString &name) {
        try {
            context.xml(name);
            return QStringLiteral("parsed");
        } catch (const OfficePackageRejected &rejected) {
            return rejected.message();
        }
    };
    // A part that exists but may not be parsed gives the same message as an absent one, and it is
    // turned away before any event is counted.
    EXPECT_EQ(refusal("ppt/charts/chart1.xml"), u"This Office file is missing required content.");
    // The relation exists, yet the lookup gives nothing for a chart, and asking adds no events
    // either.
    EXPECT_EQ(context.relatedPart("ppt/slides/slide1.xml", "charts"), std::nullopt);
    EXPECT_EQ(context.xmlEvents(), 0);
    EXPECT_EQ(refusal("ppt/slides/slide1.xml"), u"parsed");
    const std::int64_t events = context.xmlEvents();
    EXPECT_GT(events, 6);
    EXPECT_EQ(refusal("ppt/slides/bad.xml"), u"This Office package contains malformed XML.");
    // Events seen before the fault still count, so broken parts use up the count as well.
    EXPECT_GT(context.xmlEvents(), events);
    EXPECT_EQ(refusal("ppt/slides/none.xml"), u"This Office file is missing required content.");
}

TEST(SlideParseContext, UnreadableRelationshipsAreAnEmptyMapAndANote)
{
    SlideTestPackage deck;
    deck.addSlide(slideTestSlide({}));
    deck.relationships["ppt/slides/slide1.xml"] = "<Relationship Id=\"rId1\"";
    SlideParseContext context = slideContextOf(deck);
    EXPECT_TRUE(context.relationshipsOf("ppt/slides/slide1.xml").empty());
    EXPECT_EQ(context.notes.note(), u"Some slide content is not shown");
    // The damage stays with the one slide: the presentation's own relationships still load through
    // the same context.
    ASSERT_EQ(context.relationshipsOf("ppt/presentation.xml").size(), 1u);
    EXPECT_EQ(context.relationshipsOf("ppt/presentation.xml")[0].second, u"ppt/slides/slide1.xml");
}

TEST(SlideParseContext, PicturesAreReadOnceAndSharedAndFailuresAreKept)
{
    SlideTestPackage deck;
    deck.addSlide(slideTestSlide({}));
    deck.addSlide(slideTestSlide({}));
    deck.parts["ppt/media/a.png"] = slideTestPng(4, 3);
    deck.parts["ppt/media/broken.png"] = "not a picture";
    // These are the same valid bytes as a.png but outside the media folder, so the refusal below
    // can only come from the location.
    deck.parts["ppt/embeddings/x.png"] = slideTestPng(4, 3);
    for (const QByteArray slide : {"ppt/slides/slide1.xml", "ppt/slides/slide2.xml"}) {
        deck.relate(slide, "rIdA", "ppt/media/a.png");
        deck.relate(slide, "rIdB", "ppt/media/broken.png");
        deck.relate(slide, "rIdE", "ppt/embeddings/x.png");
    }
    SlideParseContext context = slideContextOf(deck);
    const SlideImageHandle first = context.imageFor("ppt/slides/slide1.xml", QString("rIdA"));
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->pixelWidth, 4);
    EXPECT_EQ(first->bytes, slideTestPng(4, 3));
    // Both slides name the same part, so the second lookup returns the first object rather than
    // another copy.
    EXPECT_EQ(context.imageFor("ppt/slides/slide2.xml", QString("rIdA")), first);
    EXPECT_EQ(context.imageFor("ppt/slides/slide1.xml", QString("rIdB")), nullptr);
    // Both slides' relationships have been used by now, so a higher count after the next call
    // would mean that the broken picture was read again. The failure is remembered by part, which
    // is why it also holds when asked through the other slide.
    const std::int64_t read = context.package().bytesRead();
    EXPECT_EQ(context.imageFor("ppt/slides/slide2.xml", QString("rIdB")), nullptr);
    EXPECT_EQ(context.package().bytesRead(), read);
    EXPECT_EQ(context.imageFor("ppt/slides/slide1.xml", QString("rIdE")), nullptr);
    EXPECT_EQ(context.imageFor("ppt/slides/slide1.xml", QString("rIdX")), nullptr);
    EXPECT_EQ(context.imageFor("ppt/slides/slide1.xml", std::nullopt), nullptr);
    EXPECT_EQ(context.notes.note(), u"Some images are not shown");
}

TEST(SlideParseContext, PicturesPastTheCountAndSizeCapsAreRefused)
{
    SlideTestPackage deck;
    deck.stored = true;
    deck.addSlide(slideTestSlide({}));
    const QByteArray slide = "ppt/slides/slide1.xml";
    // One picture more than the 1000 that are accepted, each with its own width so that the parts
    // differ.
    for (int i = 0; i < 1001; ++i) {
        const QByteArray name = "ppt/media/p" + QByteArray::number(i) + ".png";
        deck.parts[name] = slideTestPng(1 + i, 1);
        deck.relate(slide, "rId" + QByteArray::number(i), name);
    }
    deck.parts["ppt/media/big.png"] = slideTestPng(10, 10, 21 * 1024 * 1024);
    deck.relate(slide, "rIdBig", "ppt/media/big.png");
    SlideParseContext context = slideContextOf(deck);
    EXPECT_NE(context.imageFor(slide, QString("rId0")), nullptr);
    // A refusal for size does not use up a place: rId0 and rId1 to rId999 still make 1000 accepted
    // pictures before rId1000 fails.
    EXPECT_EQ(context.imageFor(slide, QString("rIdBig")), nullptr);
    EXPECT_EQ(context.notes.note(), u"Some images are not shown");
    for (int i = 1; i < 1000; ++i)
        ASSERT_NE(context.imageFor(slide, "rId" + QString::number(i)), nullptr) << i;
    EXPECT_EQ(context.imageFor(slide, QString("rId1000")), nullptr);
}

TEST(SlideParseContext, PicturesPastTheTotalBytesAreRefused)
{
    // Eight pictures of exactly 20 MiB reach the 160 MiB of a reading; a ninth of a few bytes
    // passes it. The filler compresses like a photograph would not, but within the package's
    // ratio.
    test::ZipTestArchive archive;
    SlideTestPackage deck;
    deck.addSlide(slideTestSlide({}));
    const QByteArray slide = "ppt/slides/slide1.xml";
    QByteArray filler(20 * 1024 * 1024, '\0');
    std::uint32_t state = 7;
    // Each byte takes two pseudo-random bits and so has one of four values, which deflate cannot
    // shrink much below a quarter. Plain zeros would shrink by hundreds of times. The unsigned
    // state wraps in a defined way, so each run gets the same bytes.
    for (char &byte : filler) {
        state = state * 1103515245u + 12345u;
        byte = char((state >> 16) & 0x03);
    }
    // Only the relations go into the deck. The pictures are put straight into the archive below,
    // where eight entries share one block compressed a single time.
    for (int i = 0; i < 9; ++i) {
        const QByteArray name = "ppt/media/p" + QByteArray::number(i) + ".png";
        deck.relate(slide, "rId" + QByteArray::number(i), name);
    }
    const QByteArray header = slideTestPng(100, 100);
    // The header replaces the first bytes of the filler instead of adding to them, which keeps the
    // size at exactly 20 MiB. One more byte per picture would push the eighth past the total.
    const QByteArray large = header + filler.mid(header.size());
    for (const auto &[name, text] : deck.parts) {
        test::ZipTestEntry entry;
        entry.name = name;
        entry.data = text;
        archive.entries.push_back(entry);
    }
    const QByteArray compressed = test::rawDeflate(large, 1);
    for (int i = 0; i < 9; ++i) {
        test::ZipTestEntry entry;
        entry.name = "ppt/media/p" + QByteArray::number(i) + ".png";
        // The ninth is the small header alone, so its own size cannot be why it is refused.
        entry.data = i < 8 ? large : header;
        if (i < 8)
            entry.rawData = compressed;
        archive.entries.push_back(entry);
    }
    // The deck's own parts, relationships included, from its writer.
    OfficePackage written = OfficePackage::open(deck.bytes(), pptxLimits);
    for (const OfficeZipEntry &part : written.directory()) {
        // Parts already copied from the deck are skipped, since a second entry under the same name
        // would make the archive ambiguous.
        if (deck.parts.count(part.name.toUtf8()))
            continue;
        test::ZipTestEntry entry;
        entry.name = part.name.toUtf8();
        entry.data = written.read(part.name);
        archive.entries.push_back(entry);
    }
    SlideParseContext context(OfficePackage::open(test::writeZip(archive), pptxLimits));
    for (int i = 0; i < 8; ++i)
        ASSERT_NE(context.imageFor(slide, "rId" + QString::number(i)), nullptr) << i;
    // Reaching the total exactly is still allowed: 8 × 20 MiB = 160 MiB leaves no note.
    EXPECT_EQ(context.notes.note(), std::nullopt);
    EXPECT_EQ(context.imageFor(slide, QString("rId8")), nullptr);
    EXPECT_EQ(context.notes.note(), u"Some images are not shown");
}

TEST(ReadSlideImage, RefusesPicturesPastTheirSides)
{
    const auto jpeg = [](int width, int height) {
        // The length is passed because the data contains zero bytes, at which a plain C string
        // would end.
        QByteArray bytes("\xff\xd8\xff\xc0\x00\x11\x08", 7);
        // Height goes before width, each as two bytes with the high one first, so 8001 becomes 1F
        // 41.
        for (const int side : {height, width}) {
            bytes += char(side >> 8);
            bytes += char(side & 0xFF);
        }
        return bytes + QByteArray("\x03\x01\x22\x00\x02\x11\x01\x03\x11\x01\xff\xd9", 12);
    };
    // Two limits are at work. 20000 × 3000 is only 60 million pixels and still fails, on a side
    // above 16384. 8000 × 8000 is exactly 64 million and passes, while 8001 × 8001, about 64.02
    // million, fails although both sides are well below 16384.
    const std::vector<std::tuple<QByteArray, int, int>> cases = {
        {slideTestPng(16384, 3906), 16384, 3906},
        {slideTestPng(20000, 3000), 0, 0},
        {slideTestPng(3000, 16385), 0, 0},
        {jpeg(8000, 8000), 8000, 8000},
        {jpeg(8001, 8001), 0, 0},
        {"GIF89a", 0, 0},
    };
    for (const auto &[bytes, width, height] : cases) {
        const SlideImageHandle image = readSlideImage(bytes);
        // A refused picture counts as 0 by 0, which lets one table hold both outcomes.
        EXPECT_EQ(image ? image->pixelWidth : 0, width);
        EXPECT_EQ(image ? image->pixelHeight : 0, height);
    }
}

TEST(ParsePptx, PictureShapesStayWhenTheirPicturesAreRefused)
{
    SlideTestPackage deck;
    const QByteArray picture =
        "<pic><nvPicPr><cNvPr id=\"4\" name=\"P\" descr=\"Logo\"/><cNvPicPr/><nvPr/></nvPicPr>"
        "<blipFill><a:blip r:embed=\"rIdP\"/></blipFill><spPr>" +
        test::slideTestXfrm(1, 2, 3, 4) + "</spPr></pic>";
    deck.addSlide(slideTestSlide(picture));
    deck.parts["ppt/media/wide.png"] = slideTestPng(20000, 3000);
    deck.relate("ppt/slides/slide1.xml", "rIdP", "ppt/media/wide.png");
    const Presentation presentation = parsePptx(deck.bytes());
    ASSERT_EQ(presentation.slides->at(0)->shapes->size(), 1u);
    // A cast to a reference throws when the shape has another type, so this line checks the type
    // as well.
    const auto &shape =
        dynamic_cast<const SlidePicture &>(*presentation.slides->at(0)->shapes->at(0));
    // Only the image is lost. The shape keeps its place and description, and the note reports the
    // omission.
    EXPECT_EQ(shape.image, nullptr);
    EXPECT_EQ(shape.description, u"Logo");
    EXPECT_EQ(shape.frame, (SlideRect{1, 2, 3, 4}));
    EXPECT_EQ(presentation.partialNote, u"Some images are not shown");
}

} // namespace
} // namespace orvo
