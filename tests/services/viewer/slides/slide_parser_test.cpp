/*
 * Builds small presentation packages in memory, reads them with parsePptx and compares the slides,
 * the partial note or the sentence of the rejection with what is expected. Most tests change one
 * part, relationship or attribute of a package and then check how much of the presentation
 * survives. Two deck structs hold the recurring set-ups, one with a decorated master and layout,
 * one with notes pages. The job tests at the end run the same reader on a worker under a manual
 * clock, and their fixture waits for the workers to finish before the next test starts.
 */
#include "services/viewer/slides/slide_parser.h"

#include "services/viewer/slides/slide_text.h"
#include "support/async.h"
#include "support/office_zip_writer.h"
#include "support/slide_test_package.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace orvo {
namespace {

using test::slideTestBox;
using test::SlideTestPackage;
using test::slideTestPart;
using test::slideTestPlaceholder;
using test::slideTestSlide;
using test::slideTestText;

// The sentence of the rejection, or "read" for a presentation.
QString slideRejection(const QByteArray &bytes)
{
    // Only SlideRejected is turned into text. An exception of another type leaves the helper and
    // fails the test, so it cannot pass for an expected sentence.
    try {
        parsePptx(bytes);
        return QStringLiteral("read");
    } catch (const SlideRejected &rejected) {
        return rejected.message();
    }
}

// Adds the slides in the order of the vector, so element i is slide i of the presentation as long
// as each entry resolves.
SlideTestPackage slideDeckOf(const std::vector<QByteArray> &slides)
{
    SlideTestPackage deck;
    for (const QByteArray &slide : slides)
        deck.addSlide(slide);
    return deck;
}

// The box holds a single paragraph, which is why slideText of such a slide can be compared with
// the bare text.
QByteArray slideOfText(const QByteArray &text)
{
    return slideTestSlide(slideTestBox(10, 10, 200, 50, slideTestText({text})));
}

// Two kinds of emptiness are told apart: a list without entries has "no slides", while a list
// whose entries all lead nowhere "could not be read".
TEST(ParsePptx, RejectsWhatIsNoPresentation)
{
    SlideTestPackage emptyList;
    emptyList.parts["ppt/presentation.xml"] = slideTestPart("presentation", "<sldIdLst/>");
    SlideTestPackage noList;
    noList.parts["ppt/presentation.xml"] = slideTestPart("presentation", "<sldSz cx=\"1\"/>");
    // The first entry names a relationship that was never added, the second has no r:id at all.
    // Neither leaves a slide to show.
    SlideTestPackage unresolved;
    unresolved.parts["ppt/presentation.xml"] = slideTestPart(
        "presentation", "<sldIdLst><sldId id=\"256\" r:id=\"rId7\"/><sldId id=\"257\"/>"
                        "</sldIdLst>");
    // The relationship resolves and its target holds slide XML, but the target lies among the
    // notes pages. It ends with the same sentence as an entry that resolves to nothing.
    SlideTestPackage wrongFolder;
    wrongFolder.parts["ppt/notesSlides/notes1.xml"] = slideOfText("x");
    wrongFolder.relate("ppt/presentation.xml", "rId1", "ppt/notesSlides/notes1.xml");
    wrongFolder.slideIds = {"<sldId id=\"256\" r:id=\"rId1\"/>"};
    // The slide itself is sound, so the refusal comes from the main part alone. Malformed XML in a
    // slide would only blank that slide, whereas here the whole reading stops.
    SlideTestPackage malformedMain = slideDeckOf({slideOfText("x")});
    malformedMain.parts["ppt/presentation.xml"] = "<presentation><sldIdLst>";
    // The package has a slide and a root relationship to it, but no presentation part, so there is
    // nothing that could list the slides.
    SlideTestPackage noMain;
    noMain.standardMain = false;
    noMain.parts["ppt/slides/slide1.xml"] = slideOfText("x");
    noMain.relationships[QByteArray()] =
        "<Relationship Id=\"rId1\" Type=\"t\" Target=\"ppt/slides/slide1.xml\"/>";

    const std::vector<std::pair<QByteArray, QString>> cases = {
        {noMain.bytes(), "This file is not a PowerPoint presentation."},
        {noList.bytes(), "This presentation has no slides."},
        {emptyList.bytes(), "This presentation has no slides."},
        {unresolved.bytes(), "This presentation could not be read."},
        {wrongFolder.bytes(), "This presentation could not be read."},
        {malformedMain.bytes(), "This Office package contains malformed XML."},
        {"not a zip file", "This Office package has an invalid size."},
    };
    for (const auto &[bytes, sentence] : cases)
        EXPECT_EQ(slideRejection(bytes), sentence) << sentence.toStdString();
}

TEST(ParsePptx, FindsThePresentationThroughTheRootRelationships)
{
    SlideTestPackage deck;
    // Without the standard main part the reader depends on the root relationships to find the
    // presentation in its unusual folder.
    deck.standardMain = false;
    deck.parts["deck/presentation.xml"] =
        slideTestPart("presentation", "<sldIdLst><sldId id=\"256\" r:id=\"rId1\"/></sldIdLst>");
    deck.parts["deck/slides/one.xml"] = slideOfText("elsewhere");
    deck.relate("deck/presentation.xml", "rId1", "deck/slides/one.xml");
    // Both relationships carry the same Type and the first leads to a part that is no
    // presentation. The reader has to look at the targets and go on past the first one.
    deck.relationships[QByteArray()] =
        "<Relationship Id=\"rId1\" Type=\"t\" Target=\"docProps/app.xml\"/>"
        "<Relationship Id=\"rId2\" Type=\"t\" Target=\"deck/presentation.xml\"/>";
    deck.parts["docProps/app.xml"] = "<Properties/>";
    const Presentation presentation = parsePptx(deck.bytes());
    ASSERT_EQ(presentation.slides->size(), 1u);
    EXPECT_EQ(slideText(*presentation.slides->at(0)), u"elsewhere");
}

TEST(ParsePptx, SlideSizeFallsBackAndIsClamped)
{
    // Sizes are in EMU, 12,700 to a point: 9144000 / 12700 = 720 and 6858000 / 12700 = 540. A
    // missing, zero or negative side gives 960 by 540. The last case is clamped at both ends:
    // 60000000 / 12700 is about 4724 and becomes 4032, and 100 / 12700 is far below 1 and becomes
    // 1.
    const std::vector<std::tuple<QByteArray, double, double>> cases = {
        {"", 960, 540},
        {"<sldSz cx=\"0\" cy=\"6858000\"/>", 960, 540},
        {"<sldSz cx=\"12192000\" cy=\"-5\"/>", 960, 540},
        {"<sldSz cx=\"12192000\"/>", 960, 540},
        {"<sldSz cx=\"12192000\" cy=\"6858000\"/>", 960, 540},
        {"<sldSz cx=\"9144000\" cy=\"6858000\"/>", 720, 540},
        {"<sldSz cx=\"60000000\" cy=\"100\"/>", 4032, 1},
    };
    for (const auto &[size, width, height] : cases) {
        SlideTestPackage deck = slideDeckOf({slideOfText("x")});
        deck.presentationChildren = size;
        const Presentation presentation = parsePptx(deck.bytes());
        EXPECT_EQ(presentation.width, width) << size.toStdString();
        EXPECT_EQ(presentation.height, height) << size.toStdString();
    }
}

TEST(ParsePptx, KeepsTheFirst300SlidesAndSkipsEntriesThatDoNotResolve)
{
    SlideTestPackage deck;
    const QByteArray part = deck.addSlide(slideOfText("same"));
    // Drops the entry that addSlide made but keeps its relationship rIdS1, which the entries below
    // share.
    deck.slideIds.clear();
    // 301 entries of one part, and one that names no relationship.
    deck.slideIds.push_back("<sldId id=\"9\" r:id=\"rIdMissing\"/>");
    // With the missing entry in front there are 302 entries. 300 slides are still returned, so an
    // entry that does not resolve uses up no place under the cap, and the last entry is the one
    // cut.
    for (int i = 0; i < 301; ++i)
        deck.slideIds.push_back("<sldId id=\"" + QByteArray::number(300 + i) +
                                "\" r:id=\"rIdS1\"/>");
    const Presentation presentation = parsePptx(deck.bytes());
    EXPECT_EQ(presentation.slides->size(), 300u);
    // Separate notes are joined with "; ", the unreadable slides before the cap.
    EXPECT_EQ(presentation.partialNote,
              u"Some slides could not be read; Showing the first 300 slides");
    // Two entries of one part give two slide records, so a slide's handle identifies its place in
    // the list and not its part.
    EXPECT_NE(presentation.slides->at(0), presentation.slides->at(1));
}

TEST(ParsePptx, StopsReadingSlidesWhenTheEventBudgetIsSpent)
{
    // Each slide costs about 99,500 events (comments, which build no nodes): 120 of them fit
    // into the 12,000,000 of a reading, the 121st does not.
    const QByteArray filler = QByteArray("<!---->").repeated(99'500);
    // 120 slides take 120 * 99,500 = 11,940,000 events. The remaining 60,000 must cover the other
    // elements and parts, and are too few for another slide. A change to the filler has to keep
    // both halves of this sum true.
    SlideTestPackage deck;
    deck.stored = true;
    deck.addSlide(slideTestSlide(filler));
    deck.slideIds.clear();
    // More entries than the cap of 300, so that the budget and not the cap decides where the
    // reading stops.
    for (int i = 0; i < 310; ++i)
        deck.slideIds.push_back("<sldId id=\"" + QByteArray::number(300 + i) +
                                "\" r:id=\"rIdS1\"/>");
    const Presentation presentation = parsePptx(deck.bytes());
    EXPECT_EQ(presentation.slides->size(), 120u);
    // Slides beyond the budget are not reported as unreadable, and the cap adds no second sentence
    // although 310 entries exceed it.
    EXPECT_EQ(presentation.partialNote, u"Showing the first 120 slides");
}

TEST(ParsePptx, AMalformedSlideIsABlankWhiteSlideInItsPlace)
{
    // A hidden red slide with text, cut short.
    QByteArray damaged = slideTestSlide(
        slideTestBox(0, 0, 10, 10, slideTestText({"lost"})), "show=\"0\"",
        "<bg><bgPr><a:solidFill><a:srgbClr val=\"FF0000\"/></a:solidFill></bgPr></bg>");
    // The cut removes the end of the document, so the error lies behind the show attribute, the
    // background and the text. The checks below prove that none of these is carried over from the
    // part read before the error.
    damaged.chop(10);
    SlideTestPackage deck = slideDeckOf({slideOfText("one"), damaged, slideOfText("three")});
    const Presentation presentation = parsePptx(deck.bytes());
    ASSERT_EQ(presentation.slides->size(), 3u);
    // The blank keeps its index, so the slides after it do not move up. An entry that does not
    // resolve is skipped instead and leaves no blank.
    const Slide &blank = *presentation.slides->at(1);
    EXPECT_TRUE(blank.shapes->empty());
    EXPECT_EQ(blank.background, 0xFFFFFFFFu);
    EXPECT_EQ(blank.backgroundImage, nullptr);
    EXPECT_TRUE(blank.notes->empty());
    EXPECT_FALSE(blank.hidden);
    EXPECT_EQ(slideText(*presentation.slides->at(2)), u"three");
    EXPECT_EQ(presentation.partialNote, u"Some slides could not be read");
}

TEST(ParsePptx, ShowHidesOnlyForOtherValuesThanOneAndTrue)
{
    // A missing attribute means shown. Any other value than "1" and "true" hides the slide, even
    // one that is no boolean, such as "off".
    const std::vector<std::pair<QByteArray, bool>> cases = {
        {"", false},          {"show=\"1\"", false},    {"show=\"true\"", false},
        {"show=\"0\"", true}, {"show=\"false\"", true}, {"show=\"off\"", true},
    };
    SlideTestPackage deck;
    for (const auto &[attribute, hidden] : cases)
        deck.addSlide(slideTestSlide({}, attribute));
    const Presentation presentation = parsePptx(deck.bytes());
    // Slide i belongs to case i because each case added exactly one slide.
    for (std::size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(presentation.slides->at(i)->hidden, cases[i].second) << cases[i].first.data();
}

// A master and a layout with one decoration each ("master", "layout") and one slide per case.
struct SlideDecoratedDeck {
    // The attributes go onto the root element of the layout, which lets a test switch off the
    // master's shapes there.
    explicit SlideDecoratedDeck(const QByteArray &layoutAttributes = {})
    {
        // The master's background is the scheme colour accent1, and its theme sets accent1 to
        // 112233. A slide that inherits the background therefore shows 0xFF112233.
        deck.addMaster(master,
                       slideTestSlide(slideTestBox(0, 0, 10, 10, slideTestText({"master"})), {},
                                      "<bg><bgPr><a:solidFill><a:schemeClr val=\"accent1\"/>"
                                      "</a:solidFill></bgPr></bg>",
                                      "<clrMap bg1=\"lt1\" tx1=\"dk1\" bg2=\"lt2\" tx2=\"dk2\"/>",
                                      "sldMaster"),
                       test::slideTestTheme("112233"));
        deck.addLayout(layout,
                       slideTestSlide(slideTestBox(0, 0, 10, 10, slideTestText({"layout"})),
                                      layoutAttributes, {}, {}, "sldLayout"),
                       master);
    }
    // The texts of the auto shapes in drawing order, with "*" behind decorations. Each auto shape
    // must have a text body with at least one paragraph, because neither is checked before it is
    // used.
    QStringList texts(const Slide &slide) const
    {
        QStringList found;
        for (const SlideShapeHandle &shape : *slide.shapes)
            if (shape->kind() == SlideShapeKind::autoShape)
                found << static_cast<const SlideAutoShape &>(*shape).text->paragraphs->at(0)->text +
                             (shape->decoration ? "*" : "");
        return found;
    }

    const QByteArray master = "ppt/slideMasters/slideMaster1.xml";
    const QByteArray layout = "ppt/slideLayouts/slideLayout1.xml";
    SlideTestPackage deck;
};

TEST(ParsePptx, DecorationsFollowShowMasterShapesOfTheSlideAndTheLayout)
{
    // The slide's own attribute decides about master and layout together: "0" removes both
    // decorations and "true" counts like a missing attribute. Decorations come before the slide's
    // own shapes, the master's first, so the own shapes are drawn on top.
    SlideDecoratedDeck shown;
    const QByteArray own = slideTestBox(0, 0, 10, 10, slideTestText({"own"}));
    shown.deck.addSlide(slideTestSlide(own), shown.layout);
    shown.deck.addSlide(slideTestSlide(own, "showMasterSp=\"0\""), shown.layout);
    shown.deck.addSlide(slideTestSlide(own, "showMasterSp=\"true\""), shown.layout);
    const Presentation presentation = parsePptx(shown.deck.bytes());
    EXPECT_EQ(shown.texts(*presentation.slides->at(0)), (QStringList{"master*", "layout*", "own"}));
    EXPECT_EQ(shown.texts(*presentation.slides->at(1)), (QStringList{"own"}));
    EXPECT_EQ(shown.texts(*presentation.slides->at(2)), (QStringList{"master*", "layout*", "own"}));
    // The same decoration records on every slide that shows them.
    EXPECT_EQ(presentation.slides->at(0)->shapes->at(0), presentation.slides->at(2)->shapes->at(0));

    // Set on the layout, the attribute removes only what the master contributes. The layout's own
    // decoration stays.
    SlideDecoratedDeck hiding("showMasterSp=\"0\"");
    hiding.deck.addSlide(slideTestSlide(own), hiding.layout);
    EXPECT_EQ(hiding.texts(*parsePptx(hiding.deck.bytes()).slides->at(0)),
              (QStringList{"layout*", "own"}));
}

TEST(ParsePptx, BackgroundsComeFromTheFirstPartThatHasOne)
{
    SlideDecoratedDeck decorated;
    // The master's accent1 background, with the master's theme.
    decorated.deck.addSlide(slideTestSlide({}), decorated.layout);
    // Empty bgPr: white, the master is not consulted.
    decorated.deck.addSlide(slideTestSlide({}, {}, "<bg><bgPr><a:effectLst/></bgPr></bg>"),
                            decorated.layout);
    // A background reference is read through its colour child, here accent1 of the master's theme.
    decorated.deck.addSlide(
        slideTestSlide({}, {},
                       "<bg><bgRef idx=\"1001\"><a:schemeClr val=\"accent1\"/></bgRef></bg>"),
        decorated.layout);
    // A gradient is reduced to one colour, that of its first stop.
    decorated.deck.addSlide(
        slideTestSlide({}, {},
                       "<bg><bgPr><a:gradFill><a:gsLst><a:gs pos=\"0\"><a:srgbClr val=\"00FF00\"/>"
                       "</a:gs><a:gs pos=\"1\"><a:srgbClr val=\"0000FF\"/></a:gs></a:gsLst>"
                       "</a:gradFill></bgPr></bg>"),
        decorated.layout);
    decorated.deck.addSlide(
        slideTestSlide({}, {},
                       "<bg><bgPr><a:pattFill><a:fgClr><a:srgbClr val=\"ABCDEF\"/></a:fgClr>"
                       "</a:pattFill></bgPr></bg>"),
        decorated.layout);
    // An explicit noFill counts as having a background: the slide is white and does not fall
    // through to the master's 112233.
    decorated.deck.addSlide(slideTestSlide({}, {}, "<bg><bgPr><a:noFill/></bgPr></bg>"),
                            decorated.layout);
    // The part name is kept because rIdP is looked up in the relationships of this very slide.
    const QByteArray picture = decorated.deck.addSlide(
        slideTestSlide({}, {},
                       "<bg><bgPr><a:blipFill><a:blip r:embed=\"rIdP\"/></a:blipFill>"
                       "</bgPr></bg>"),
        decorated.layout);
    decorated.deck.parts["ppt/media/back.png"] = test::slideTestPng(40, 30);
    decorated.deck.relate(picture, "rIdP", "ppt/media/back.png");
    const Presentation presentation = parsePptx(decorated.deck.bytes());
    // One colour per slide in the order added above. The picture slide has white as its colour,
    // with the image held separately in backgroundImage.
    const std::vector<std::uint32_t> expected = {0xFF112233, 0xFFFFFFFF, 0xFF112233, 0xFF00FF00,
                                                 0xFFABCDEF, 0xFFFFFFFF, 0xFFFFFFFF};
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(presentation.slides->at(i)->background, expected[i]) << i;
    ASSERT_NE(presentation.slides->at(6)->backgroundImage, nullptr);
    EXPECT_EQ(presentation.slides->at(6)->backgroundImage->pixelWidth, 40);
}

// The layout's element names bg2, and what bg2 means depends on the slide. One layout thus gives
// two colours here, so a colour resolved once per layout and reused would be wrong.
TEST(ParsePptx, ALayoutBackgroundResolvesWithTheSlidesColourMap)
{
    SlideTestPackage deck;
    const QByteArray master = "ppt/slideMasters/slideMaster1.xml";
    const QByteArray layout = "ppt/slideLayouts/slideLayout1.xml";
    deck.addMaster(master,
                   slideTestSlide({}, {}, {}, "<clrMap bg1=\"lt1\" tx1=\"dk1\"/>", "sldMaster"),
                   test::slideTestTheme("4472C4", "123456"));
    deck.addLayout(layout,
                   slideTestSlide({}, {},
                                  "<bg><bgPr><a:solidFill><a:schemeClr val=\"bg2\"/></a:solidFill>"
                                  "</bgPr></bg>",
                                  {}, "sldLayout"),
                   master);
    // The override sends bg2 to dk2, which the theme sets to 123456. The next slide has no
    // override and a master map without bg2, and gets 0xFFE7E6E6.
    deck.addSlide(slideTestSlide({}, {}, {},
                                 "<clrMapOvr><a:overrideClrMapping bg1=\"lt1\" tx1=\"dk1\" "
                                 "bg2=\"dk2\" tx2=\"lt2\"/></clrMapOvr>"),
                  layout);
    deck.addSlide(slideTestSlide({}), layout);
    const Presentation presentation = parsePptx(deck.bytes());
    EXPECT_EQ(presentation.slides->at(0)->background, 0xFF123456u);
    EXPECT_EQ(presentation.slides->at(1)->background, 0xFFE7E6E6u);
}

// A notes page of these shapes, related to a slide of its own.
struct SlideNotesDeck {
    SlideNotesDeck() { deck.stored = true; }
    void add(const QByteArray &notesShapes)
    {
        const QByteArray slide = deck.addSlide(slideTestSlide({}));
        // The count is read after addSlide has raised it, so the first page is notesSlide1.xml and
        // the fourth notesSlide4.xml. A test below relies on these names to replace a page.
        const QByteArray notes =
            "ppt/notesSlides/notesSlide" + QByteArray::number(deck.slideCount) + ".xml";
        deck.parts[notes] = slideTestSlide(notesShapes, {}, {}, {}, "notes");
        deck.relate(slide, "rIdN", notes);
    }
    static QByteArray body(const QByteArray &type, const std::vector<QByteArray> &paragraphs)
    {
        return slideTestPlaceholder(type, {}, {}, slideTestText(paragraphs));
    }

    SlideTestPackage deck;
};

// Only placeholders of type "body" supply notes. Their paragraphs are joined into one list in
// document order, also from inside groups, and an empty paragraph stays as an empty string.
TEST(ParsePptx, SpeakerNotesComeFromBodyPlaceholders)
{
    SlideNotesDeck notes;
    notes.add(SlideNotesDeck::body({}, {"untyped"}) + SlideNotesDeck::body("sldImg", {"image"}));
    notes.add(SlideNotesDeck::body("body", {"first", ""}) + "<grpSp>" +
              SlideNotesDeck::body("body", {"second"}) + "</grpSp>");
    // A break becomes a line feed and a field gives its stored text, while a run without text adds
    // nothing: "line", "\n" and "4".
    notes.add(slideTestPlaceholder(
        "body", {}, {},
        "<txBody><a:p><a:r><a:t>line</a:t></a:r><a:br/><a:fld type=\"slidenum\"><a:t>4</a:t>"
        "</a:fld><a:r/></a:p></txBody>"));
    const Presentation presentation = parsePptx(notes.deck.bytes());
    EXPECT_TRUE(presentation.slides->at(0)->notes->empty());
    EXPECT_EQ(*presentation.slides->at(1)->notes, (std::vector<QString>{"first", "", "second"}));
    EXPECT_EQ(*presentation.slides->at(2)->notes, (std::vector<QString>{"line\n4"}));
    EXPECT_EQ(presentation.partialNote, std::nullopt);
}

TEST(ParsePptx, LongNotesAreCutPerSlideAndAFailedNotesPageIsNoted)
{
    SlideNotesDeck notes;
    // 70,000 units are cut to 65,536 and the paragraph after them is dropped. The limit holds for
    // each slide by itself, as the complete "next" on the third slide shows.
    notes.add(SlideNotesDeck::body("body", {QByteArray(70'000, 'a'), "dropped"}));
    // The 65,536th unit is the first half of a pair: the cut moves before it.
    notes.add(SlideNotesDeck::body("body", {QByteArray(65'535, 'b') + "\xF0\x9F\x98\x80"}));
    notes.add(SlideNotesDeck::body("body", {"next"}));
    // Creates the fourth page with its relationship, so that the next line only has to replace the
    // content with XML that never closes.
    notes.add({});
    notes.deck.parts["ppt/notesSlides/notesSlide4.xml"] = "<notes><cSld>";
    const Presentation presentation = parsePptx(notes.deck.bytes());
    ASSERT_EQ(presentation.slides->at(0)->notes->size(), 1u);
    EXPECT_EQ(presentation.slides->at(0)->notes->at(0), QString(65'536, u'a'));
    EXPECT_EQ(*presentation.slides->at(1)->notes, (std::vector<QString>{QString(65'535, u'b')}));
    EXPECT_EQ(*presentation.slides->at(2)->notes, (std::vector<QString>{"next"}));
    EXPECT_TRUE(presentation.slides->at(3)->notes->empty());
    // Two pages are cut and one cannot be read, yet the note appears once.
    EXPECT_EQ(presentation.partialNote, u"Some speaker notes are not shown");
}

// Runs parse jobs against a clock that moves only when a test advances it, so that the time limit
// does not depend on the speed of the machine.
class SlideParseJobTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        // A job can be complete while its worker is still running, as after a time limit. Waiting
        // here keeps such a worker from reaching into the next test.
        EXPECT_TRUE(test::processEventsUntil([] { return liveViewerParseWorkers() == 0; }));
    }

    // The presentation's first slide text, or the sentence of the failure.
    QString outcome(const ViewerParseJob<PresentationHandle> &job)
    {
        // Lets events run until the job is complete. Giving up with a text of its own makes a
        // hanging job fail the comparison and not block in await.
        if (!test::processEventsUntil([&] { return job.isComplete(); }))
            return QStringLiteral("still running");
        try {
            return slideText(*test::await(job.future())->slides->at(0));
        } catch (const SlideRejected &rejected) {
            return rejected.message();
        } catch (const ViewerParseCancelled &) {
            return QStringLiteral("cancelled");
        }
    }

    // A member and not a local, so it outlives the jobs of a test body and still exists while
    // TearDown waits.
    ManualClock clock;
};

TEST_F(SlideParseJobTest, CompletesWithThePresentationOrTheReadersSentence)
{
    const ViewerParseJob<PresentationHandle> job =
        startSlideParseJob(slideDeckOf({slideOfText("hello")}).bytes(), clock);
    // Starting a job sets exactly one timer, its time limit, due in 10,000.
    EXPECT_EQ(clock.pendingDueIn(), (std::vector<std::int64_t>{10000}));
    EXPECT_EQ(outcome(job), u"hello");
    SlideTestPackage empty;
    empty.parts["ppt/presentation.xml"] = slideTestPart("presentation", "<sldIdLst/>");
    const ViewerParseJob<PresentationHandle> rejected = startSlideParseJob(empty.bytes(), clock);
    EXPECT_EQ(outcome(rejected), u"This presentation has no slides.");
}

TEST_F(SlideParseJobTest, OtherFailuresAndTheTimeLimitHaveTheirSentences)
{
    // A parser passed in by the test, standing for a failure the reader did not foresee. Its own
    // message must not reach the user; a general sentence takes its place.
    const auto failing = [](const QByteArray &) -> Presentation {
        throw std::runtime_error("unexpected");
    };
    EXPECT_EQ(outcome(startSlideParseJob(failing, "x", clock)),
              u"This presentation could not be read.");
    // 900,000 elements keep the worker busy, so the limit is reached before there is a result.
    const QByteArray busy =
        slideDeckOf({slideTestSlide(QByteArray("<x/>").repeated(900'000))}).bytes();
    const ViewerParseJob<PresentationHandle> job = startSlideParseJob(busy, clock);
    clock.advance(10'000);
    // Holds without events being processed: advancing the clock completes the job by itself and
    // does not wait for the worker. The failure arrives as SlideRejected, otherwise outcome would
    // say "cancelled".
    ASSERT_TRUE(job.isComplete());
    EXPECT_EQ(outcome(job), u"This presentation is too complex to preview");
}

} // namespace
} // namespace orvo
