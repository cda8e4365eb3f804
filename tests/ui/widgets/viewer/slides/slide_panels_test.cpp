/*
 * Tests the thumbnail list, the store that renders its pictures and the notes strip below the
 * slide. The list builds row buttons near the view, reports a chosen index through a callback and
 * moves its mark when setCurrent() is called. The store answers image() from what it has and draws
 * in the background after want(), telling of each finished picture with a signal. The strip turns
 * notes and highlight ranges into HTML labels. Much of this happens in the event loop, so the
 * tests process events before they look.
 */
#include "ui/widgets/viewer/slides/slide_panels.h"

#include "slide_deck_model.h"
#include "support/async.h"

#include <QAbstractButton>
#include <QLabel>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

namespace orvo {
namespace {

using slidetest::numberedDeck;

TEST(SlideThumbnails, SizesFollowTheSlideShape)
{
    struct Case {
        double width;
        double height;
        int thumb;
        int row;
    };
    // The thumb is 160 wide and its height is kept between 20 and 320: 540 × 160 / 720 = 120,
    // while 100 × 1000 would give 1600 and is held at 320. A slide without width gets the least
    // height. A row is the thumb plus 34.
    const Case cases[] = {
        {720, 540, 120, 154}, {960, 540, 90, 124}, {100, 1000, 320, 354},
        {1000, 10, 20, 54},   {0, 540, 20, 54},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
        EXPECT_EQ(slideThumbHeight(c.width, c.height), c.thumb);
        EXPECT_EQ(slideThumbRowHeight(c.width, c.height), c.row);
    }
    EXPECT_DOUBLE_EQ(slideThumbScale(720, 540), 160.0 / 720);
    EXPECT_DOUBLE_EQ(slideThumbScale(100, 1000), 0.32); // the height limit wins
    EXPECT_DOUBLE_EQ(slideThumbScale(0, 540), 0);
}

// A shown list with its picture store, which records the indexes that the list reports as chosen.
struct SlideThumbsShown {
    SlideThumbsShown(PresentationHandle deck, int current)
        : images(deck),
          list(
              deck, &images, current, [this](int i) { chosen.push_back(i); }, PaperPalette::paper())
    {
        list.resize(220, 600);
        list.show();
        // Handles the pending show and layout events, so that the tests find the first rows in
        // place.
        QCoreApplication::processEvents();
    }
    // Null when the row is not built, which is how a test sees that a row was dropped.
    QAbstractButton *row(int i) const
    {
        return list.findChild<QAbstractButton *>(QStringLiteral("slide-thumb-%1").arg(i));
    }
    // Holds because the rows share one height and start at the very top of the content.
    int rowTop(int i) const { return i * list.rowHeight(); }
    int value() const { return list.verticalScrollBar()->value(); }

    // The order matters: the list is given a pointer to images and its callback writes to chosen,
    // so both are made before it and destroyed after it.
    SlideThumbnailImages images;
    std::vector<int> chosen;
    SlideThumbnails list;
};

TEST(SlideThumbnails, RowsAreNamedButtonsThatChoose)
{
    std::vector<slidetest::SlideParts> slides(4);
    for (int i = 0; i < 4; ++i)
        slides[std::size_t(i)].texts = {QStringLiteral("Slide %1").arg(i + 1)};
    slides[2].hidden = true;
    SlideThumbsShown shown(slidetest::deckOf(slides, 720, 540), 1);
    EXPECT_EQ(shown.list.rowHeight(), 154);
    QAbstractButton *hidden = shown.row(2);
    ASSERT_TRUE(hidden);
    EXPECT_EQ(hidden->accessibleName(), u"Slide 3");
    EXPECT_EQ(hidden->accessibleDescription(), u"Hidden");
    EXPECT_FALSE(hidden->isChecked());
    EXPECT_TRUE(shown.row(1)->isChecked());
    EXPECT_EQ(hidden->height(), 154);
    auto *frame = hidden->findChild<QWidget *>(QStringLiteral("slide-thumb-frame"));
    ASSERT_TRUE(frame);
    // The 160 × 120 thumb with a border of 2 pixels on each side.
    EXPECT_EQ(frame->size(), QSize(164, 124));

    // The click, Return and Space each report index 2 once. Reporting does not move the mark; that
    // takes setCurrent(), so the owner decides what is current.
    QTest::mouseClick(hidden, Qt::LeftButton);
    hidden->setFocus();
    QTest::keyClick(hidden, Qt::Key_Return);
    QTest::keyClick(hidden, Qt::Key_Space);
    EXPECT_EQ(shown.chosen, (std::vector<int>{2, 2, 2}));
    EXPECT_FALSE(hidden->isChecked()); // only the current slide is checked

    shown.list.setCurrent(2);
    EXPECT_TRUE(hidden->isChecked());
    EXPECT_FALSE(shown.row(1)->isChecked());
}

TEST(SlideThumbnails, TheFrameMarksTheCurrentSlide)
{
    SlideThumbsShown shown(numberedDeck(3, 720, 540), 0);
    const auto frameImage = [&](int i) {
        return shown.row(i)
            ->findChild<QWidget *>(QStringLiteral("slide-thumb-frame"))
            ->grab()
            .toImage();
    };
    const QImage current = frameImage(0);
    // Columns 0 and 1 at half height are the left border. The current slide fills both with its
    // colour, while another slide has a thinner line in column 1 only.
    EXPECT_EQ(current.pixel(0, 60), 0xFFFF895Eu);
    EXPECT_EQ(current.pixel(1, 60), 0xFFFF895Eu);
    const QImage other = frameImage(1);
    EXPECT_EQ(other.pixel(1, 60), 0xFF2B2C31u);
    EXPECT_NE(other.pixel(0, 60), 0xFF2B2C31u);
}

TEST(SlideThumbnails, OnlyRowsNearTheViewExist)
{
    SlideThumbsShown shown(numberedDeck(200, 720, 540), 0);
    const int built = shown.list.builtCount();
    // A 600-pixel view fits almost four rows of 154, so more than three have to exist, yet far
    // fewer than the 200 slides.
    EXPECT_GT(built, 3);
    EXPECT_LT(built, 20);
    // Puts row 150 at the top of the view, which brings row 151 into it and leaves row 3 far
    // behind.
    shown.list.verticalScrollBar()->setValue(150 * 154);
    EXPECT_FALSE(shown.row(3)); // (a row with the keyboard focus stays)
    EXPECT_TRUE(shown.row(151));
    EXPECT_LT(shown.list.builtCount(), 20);
}

TEST(SlideThumbnails, TheCurrentRowComesIntoViewJumpingFirstThenGliding)
{
    SlideThumbsShown shown(numberedDeck(100, 720, 540), 39);
    const int viewport = shown.list.viewport()->height();
    // The first scroll may come after the show events, so the test waits for it.
    ASSERT_TRUE(test::processEventsUntil([&] { return shown.value() > 0; }));
    // Jumped, no animation: row 40 (index 39) is centred.
    EXPECT_EQ(shown.value(), shown.rowTop(39) - (viewport - 154) / 2);
    EXPECT_EQ(shown.list.animationTarget(), std::nullopt);

    // If the viewport is 600 high, the view starts at 39 × 154 - 223 = 5783 and ends at 6383. Row
    // 40 ends at 6314 and is inside; row 42 starts at 6468 and is not.
    shown.list.setCurrent(40); // still in view: nothing moves
    QCoreApplication::processEvents();
    EXPECT_EQ(shown.list.animationTarget(), std::nullopt);
    shown.list.setCurrent(42); // just below the view: a glide
    QCoreApplication::processEvents();
    ASSERT_TRUE(shown.list.animationTarget().has_value());
    EXPECT_EQ(*shown.list.animationTarget(), shown.rowTop(42) - (viewport - 154) / 2);
    // The glide has to end first, or the next step would be judged from a moving position.
    ASSERT_TRUE(test::processEventsUntil([&] { return !shown.list.animationTarget(); }));

    shown.list.setCurrent(1); // far away: a jump
    QCoreApplication::processEvents();
    EXPECT_EQ(shown.list.animationTarget(), std::nullopt);
    // Centring row 1 would need a negative scroll value, so it stops at 0.
    EXPECT_EQ(shown.value(), 0);
}

TEST(SlideThumbnails, PicturesAreDrawnOffTheUiThreadAndKept)
{
    const auto picture = slidetest::stripes({0xFF2E75B6}, 32, 32);
    std::vector<slidetest::SlideParts> slides(2);
    slides[0].picture = picture;
    const auto deck = slidetest::deckOf(slides, 960, 540);
    SlideThumbnailImages images(deck);
    std::vector<int> rendered;
    QObject::connect(&images, &SlideThumbnailImages::rendered,
                     [&](int index) { rendered.push_back(index); });
    // image() looks up without drawing, so it has no answer before want().
    EXPECT_EQ(images.image(0, PaperPalette::paper(), 1), std::nullopt);
    images.want({0, 1}, PaperPalette::paper(), 1);
    ASSERT_TRUE(test::processEventsUntil([&] { return rendered.size() == 2; }));
    const std::optional<QImage> first = images.image(0, PaperPalette::paper(), 1);
    ASSERT_TRUE(first);
    // 960 × 540 at a scale of 160 / 960.
    EXPECT_EQ(first->size(), QSize(160, 90));
    EXPECT_EQ(first->pixel(5, 5), 0xFFFFFFFFu);    // the white slide
    EXPECT_EQ(first->pixel(150, 80), 0xFF2E75B6u); // the picture at the lower right
    // Dark thumbnails are other pictures; the paper ones stay.
    images.want({0}, PaperPalette::dark(), 1);
    ASSERT_TRUE(test::processEventsUntil([&] { return rendered.size() == 3; }));
    EXPECT_NE(images.image(0, PaperPalette::dark(), 1)->pixel(5, 5), 0xFFFFFFFFu);
    EXPECT_TRUE(images.image(0, PaperPalette::paper(), 1));
    images.want({0, 1}, PaperPalette::paper(), 1); // all there: nothing drawn again
    // Gives a needless second drawing time to be reported; the count would then pass 3.
    QTest::qWait(30);
    EXPECT_EQ(rendered.size(), 3u);
}

TEST(SlideNotesStrip, HighlightsCutTheNoteIntoPieces)
{
    SlideNotesStrip strip;
    SlideNotesInputs inputs;
    inputs.notes = {QStringLiteral("a < b and b"), QStringLiteral("plain")};
    // Ranges count characters of the raw note, so it must be cut before it is escaped: "<" becomes
    // four characters, and range 10 to 11 would otherwise miss the last "b".
    inputs.highlights = [](int note) {
        return note == 0 ? std::vector<WordHighlight>{{0, 1, false}, {10, 11, true}}
                         : std::vector<WordHighlight>{};
    };
    strip.setInputs(inputs);
    EXPECT_EQ(strip.noteHtml(0),
              u"<span style=\"background-color:#ffe58a;color:#000000\">a</span> &lt; b and "
              "<span style=\"background-color:#ff9e3d;color:#000000\">b</span>");
    EXPECT_EQ(strip.noteHtml(1), u"plain");
    EXPECT_EQ(
        strip.findChildren<QLabel *>(QRegularExpression(QStringLiteral("^slide-note-"))).size(), 2);
    inputs.notes = {QStringLiteral("one")};
    // An empty function is valid and means no highlights.
    inputs.highlights = {};
    strip.setInputs(inputs);
    // No events are processed after setInputs(), so an old label that was still a child and
    // waiting for deletion would be counted here.
    EXPECT_EQ(
        strip.findChildren<QLabel *>(QRegularExpression(QStringLiteral("^slide-note-"))).size(), 1);
}

} // namespace
} // namespace orvo
