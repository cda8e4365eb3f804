/*
 * Runs the slide parser over whole generated decks and compares the resulting presentation with
 * known content. The decks come from a fixture directory, and without one the tests are skipped
 * rather than failed. Two tests call parsePptx directly and look closely at text, positions,
 * styles and sharing. The last sends each deck through the background job and checks the outcome,
 * the time taken and that no worker stays alive.
 */
#include "services/viewer/slides/slide_parser.h"

#include "services/viewer/slides/slide_text.h"
#include "support/async.h"
#include "support/slide_fixture_dir.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <chrono>

namespace orvo {
namespace {

// The script and cache paths are macros set by the build. An empty result means that the decks
// cannot be had on this machine, and callers must check for it before using the directory.
std::optional<QString> slideFixtureDir()
{
    return test::slideFixtureDir(ORVO_SLIDE_FIXTURE_SCRIPT, ORVO_SLIDE_FIXTURE_CACHE);
}

// A file that cannot be opened gives empty bytes and no error here, so the failure only shows in
// what the caller does with them.
QByteArray slideFixture(const QString &dir, const QString &name)
{
    QFile file(dir + u'/' + name);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

std::vector<QString> slideTexts(const Presentation &presentation)
{
    std::vector<QString> texts;
    for (const SlideHandle &slide : *presentation.slides)
        texts.push_back(slideText(*slide));
    return texts;
}

std::size_t slideDecorationCount(const Slide &slide)
{
    std::size_t count = 0;
    for (const SlideShapeHandle &shape : *slide.shapes)
        count += shape->decoration ? 1 : 0;
    return count;
}

TEST(SlideFixtures, OurWritersDeckWithMasterLayoutsTablesPicturesAndNotes)
{
    const std::optional<QString> dir = slideFixtureDir();
    if (!dir)
        GTEST_SKIP() << "LibreOffice Impress missing";
    const Presentation deck = parsePptx(slideFixture(*dir, "quarterly.pptx"));
    EXPECT_EQ(deck.width, 960);
    EXPECT_EQ(deck.height, 540);
    // Text boxes are separated by line breaks, and table cells by tabs with one row per line. The
    // hidden slide is part of the list too.
    EXPECT_EQ(slideTexts(deck),
              (std::vector<QString>{"Quarterly review\nSecond quarter",
                                    "Highlights\nRevenue up 12%\nTwo new offices",
                                    "Numbers\nR1C1\tR1C2\tR1C3\nR2C1\tR2C2\tR2C3\nR3C1\tR3C2\tR3C3",
                                    "Section", "Grouped\nPair", "Hidden backup"}));
    EXPECT_EQ(deck.partialNote, std::nullopt);
    const auto &slides = *deck.slides;
    EXPECT_EQ(*slides[0]->notes,
              (std::vector<QString>{"Welcome everyone.", "Introduce the team."}));
    EXPECT_EQ(*slides[1]->notes, (std::vector<QString>{"Mention the Berlin office."}));
    // The master's bar and badge behind every slide but the section, whose layout hides them;
    // the second layout adds its own line.
    EXPECT_EQ(slideDecorationCount(*slides[0]), 2u);
    // These counts also explain the fixed indexes below, because decorations come before a slide's
    // own shapes: the title of the first slide sits at 2, after two decorations, and the body of
    // the second at 4, after three decorations and its title.
    EXPECT_EQ(slideDecorationCount(*slides[1]), 3u);
    EXPECT_EQ(slideDecorationCount(*slides[3]), 0u);
    EXPECT_TRUE(slides[5]->hidden);
    EXPECT_FALSE(slides[4]->hidden);
    EXPECT_EQ(slides[0]->background, 0xFFFFFFFFu);

    // The title takes the layout's centred position and the master's title style.
    const auto &title = dynamic_cast<const SlideAutoShape &>(*slides[0]->shapes->at(2));
    EXPECT_EQ(title.frame, (SlideRect{80, 180, 800, 100}));
    const SlideRunStyle &titleRun = title.text->paragraphs->at(0)->runs->at(0).style;
    EXPECT_EQ(titleRun.size, 36);
    EXPECT_TRUE(titleRun.bold);
    EXPECT_EQ(titleRun.color, 0xFF1F2A44u);
    // Body paragraphs carry the master's bullet.
    const auto &body = dynamic_cast<const SlideAutoShape &>(*slides[1]->shapes->at(4));
    EXPECT_EQ(body.frame, (SlideRect{40, 120, 880, 360}));
    // The bullet is optional, so the test must stop here if it is absent, before the next line
    // reads through it.
    ASSERT_TRUE(body.text->paragraphs->at(0)->bullet);
    EXPECT_EQ(body.text->paragraphs->at(0)->bullet->label, u"•");
    // One picture part, one object, on both slides that show it.
    const auto &picture = dynamic_cast<const SlidePicture &>(*slides[1]->shapes->at(5));
    ASSERT_NE(picture.image, nullptr);
    EXPECT_EQ(picture.image->pixelWidth, 64);
    EXPECT_EQ(picture.description, u"Chart picture");
    const auto &again = dynamic_cast<const SlidePicture &>(*slides[4]->shapes->back());
    // Compares handles, so a second copy of the same picture would fail even with identical bytes.
    EXPECT_EQ(again.image, picture.image);
    EXPECT_EQ(again.description, u"Image");
    // The group halves its children.
    const SlideRect grouped = slides[4]->shapes->at(2)->frame;
    EXPECT_EQ(grouped, (SlideRect{600, 20, 100, 30}));
    const auto &table = dynamic_cast<const SlideTable &>(*slides[2]->shapes->at(4));
    EXPECT_EQ(table.rows->size(), 3u);
    EXPECT_EQ(table.columnWidths->size(), 3u);
}

TEST(SlideFixtures, LibreOfficeImpressTitlesOutlinesShapesAndNotes)
{
    const std::optional<QString> dir = slideFixtureDir();
    if (!dir)
        GTEST_SKIP() << "LibreOffice Impress missing";
    const Presentation deck = parsePptx(slideFixture(*dir, "impress-outline.pptx"));
    ASSERT_EQ(deck.slides->size(), 2u);
    EXPECT_NEAR(deck.width, 720, 0.5);
    EXPECT_EQ(slideText(*deck.slides->at(0)), u"Launch plan\nDesign review\nBeta in May");
    // Impress writes the notes of this source as a plain text box, not as the notes page's body
    // placeholder, and only the placeholder holds speaker notes.
    EXPECT_TRUE(deck.slides->at(0)->notes->empty());
    EXPECT_EQ(slideText(*deck.slides->at(1)), u"Circle\nLeft\nRight\nItem\tCost\nPaper\t12");
    // Decorations are left out so that the list holds only the slide's own shapes, in their order:
    // three shapes with text and then the table.
    std::vector<SlideShapeKind> kinds;
    for (const SlideShapeHandle &shape : *deck.slides->at(1)->shapes)
        if (!shape->decoration)
            kinds.push_back(shape->kind());
    EXPECT_EQ(kinds,
              (std::vector<SlideShapeKind>{SlideShapeKind::autoShape, SlideShapeKind::autoShape,
                                           SlideShapeKind::autoShape, SlideShapeKind::table}));
    EXPECT_EQ(deck.partialNote, std::nullopt);
}

// One string covers both outcomes, so a deck that is read and a deck that is refused fit in the
// same table.
struct SlideCorpusCase {
    QString file;
    QString outcome; // the rejection, or the slide count and the note
};

// Waits for the job and describes its result: six slides without a note become "6 -", and a
// refusal becomes its message. Only SlideRejected is caught, so another exception fails the test.
QString slideOutcome(const ViewerParseJob<PresentationHandle> &job)
{
    try {
        const PresentationHandle presentation = test::await(job.future());
        return QString::number(presentation->slides->size()) + u' ' +
               presentation->partialNote.value_or(QStringLiteral("-"));
    } catch (const SlideRejected &rejected) {
        return rejected.message();
    }
}

// Every generated deck through the viewer's job, under its real ten-second limit.
TEST(SlideFixtures, EveryGeneratedDeckIsReadOrRefusedInTime)
{
    const std::optional<QString> dir = slideFixtureDir();
    if (!dir)
        GTEST_SKIP() << "LibreOffice Impress missing";
    // The place of a fault decides the outcome. A forbidden declaration in the main part refuses
    // the whole deck, while the same fault in a slide still gives a presentation with a note. Two
    // notes are joined by a semicolon, as for cap-tables.pptx.
    const std::vector<SlideCorpusCase> cases = {
        {"cap-groups.pptx", "1 Some shapes are not shown"},
        {"cap-notes.pptx", "2 Some speaker notes are not shown"},
        {"cap-pictures.pptx", "6 Some images are not shown"},
        {"cap-shapes.pptx", "1 Some shapes are not shown"},
        {"cap-slides.pptx", "300 Showing the first 300 slides"},
        {"cap-tables.pptx", "1 Some table cells are not shown; Some slide content is not shown"},
        {"cap-text.pptx", "1 Some slide content is not shown"},
        {"depth-129.pptx", "2 Some slides could not be read"},
        {"doctype-main.pptx", "This Office package contains unsafe XML declarations."},
        {"doctype-slide.pptx", "2 Some slides could not be read"},
        {"impress-outline.pptx", "2 -"},
        {"quarterly.pptx", "6 -"},
        {"zip-bomb.pptx", "This Office package expands beyond the preview limit."},
    };
    QStringList found = QDir(*dir).entryList({QStringLiteral("*.pptx")}, QDir::Files, QDir::Name);
    QStringList listed;
    for (const SlideCorpusCase &c : cases)
        listed << c.file;
    // The directory is listed by name, so the table must hold each deck in that same order. A new
    // deck without its row fails here.
    EXPECT_EQ(found, listed);
    for (const SlideCorpusCase &c : cases) {
        // The clock starts before the file is read, so reading and waiting count towards the ten
        // seconds as well.
        const auto started = std::chrono::steady_clock::now();
        const ViewerParseJob<PresentationHandle> job =
            startSlideParseJob(slideFixture(*dir, c.file));
        // Events are processed while waiting. The 15 seconds exceed the job's own limit, so a job
        // that times out can still report this as its outcome, and a job that never completes
        // stops the test before slideOutcome waits on it.
        ASSERT_TRUE(test::processEventsUntil([&] { return job.isComplete(); }, 15'000))
            << c.file.toStdString();
        EXPECT_EQ(slideOutcome(job).toStdString(), c.outcome.toStdString()) << c.file.toStdString();
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10))
            << c.file.toStdString();
    }
    // The worker count is polled with events running, since a finished job does not have to mean
    // that its worker has already gone.
    EXPECT_TRUE(test::processEventsUntil([] { return liveViewerParseWorkers() == 0; }));
}

} // namespace
} // namespace orvo
