/*
 * Drives SlideDocumentView with decks built in memory, either bare, with viewport sizes handed to
 * layoutStage, or inside a shown window where wheel events, keys and clicks reach real child
 * widgets found by object name. Searches, picture decodes, the end of a presentation and some
 * change signals arrive later, so the tests run the event loop before they check those. A fake
 * presenter stands in for the real one and ends when a test gives it an answer. Each test disposes
 * of its views, and the last two check what dispose() releases and silences.
 */
#include "ui/widgets/viewer/slides/slide_document_view.h"

#include "services/viewer/slides/slide_text.h"
#include "slide_deck_model.h"
#include "support/async.h"
#include "ui/widgets/viewer/slides/slide_images.h"
#include "ui/widgets/viewer/slides/slide_panels.h"
#include "ui/widgets/viewer/viewer_toolbar.h"

#include <QCoro/QCoroTimer>

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <gtest/gtest.h>

namespace orvo {
namespace {

using slidetest::deckOf;
using slidetest::numberedDeck;
using slidetest::SlideParts;

// The body needs a host to be built; opening in another application does nothing here.
class SlideDocTestHost : public ViewerHost {
public:
    void openInDefaultApp() override {}
};

// A presenter that records its starts and ends when the test says so.
struct SlideDocFakePresenter {
    int starts = 0;
    int startIndex = -1;
    // The slide index the presentation ends on. While it is empty the presentation goes on.
    std::optional<int> answer;

    // A QCoro task runs at once up to its first wait, so starts and startIndex are set by the time
    // the key or click handler returns. After that it looks for an answer every 5 ms and leaves
    // the event loop free in between. It holds a bare pointer, so the presenter has to outlive the
    // task; the tests declare it before the view.
    static QCoro::Task<int> run(SlideDocFakePresenter *self, int index)
    {
        ++self->starts;
        self->startIndex = index;
        while (!self->answer)
            co_await QCoro::sleepFor(std::chrono::milliseconds(5));
        co_return *self->answer;
    }
    SlidePresenterStarter starter()
    {
        // Ignores the window, the palette and the deck, and records only the index. The lambda
        // captures this, so the presenter must not be moved or copied away after starter() was
        // called.
        return [this](QPointer<QWidget>, QPointer<SlidePaletteNotifier>, PresentationHandle,
                      int index) { return run(this, index); };
    }
};

// The document view's body in a shown window.
struct SlideDocShown {
    // The view must outlive this object, which the tests ensure by declaring the view first.
    explicit SlideDocShown(SlideDocumentView &view, QSize size = {1100, 760})
    {
        auto *column = new QVBoxLayout(&window);
        column->setContentsMargins(0, 0, 0, 0);
        body = view.buildBody(&window, host);
        column->addWidget(body);
        window.resize(size);
        window.show();
        // Lets the pending show and layout events run, so that the stage has its real size before
        // a test sends input or reads the zoom.
        QCoreApplication::processEvents();
        stage = body->findChild<QScrollArea *>(QStringLiteral("slide-stage"));
    }
    // The angle is in eighths of a degree, as a mouse wheel reports it; pixels and a phase are
    // what a touchpad adds. sendEvent delivers at once, so a test can check the result on its next
    // line.
    void wheel(QPoint angle, QPoint pixels = {}, Qt::ScrollPhase phase = Qt::NoScrollPhase)
    {
        const QPointF at(50, 50);
        QWheelEvent event(at, stage->viewport()->mapToGlobal(at), pixels, angle, Qt::NoButton,
                          Qt::NoModifier, phase, false);
        QCoreApplication::sendEvent(stage->viewport(), &event);
    }
    // Wheel distances in px as the view counts them: one 120-unit notch is 50 px, down is +.
    void wheelPx(double px) { wheel(QPoint(0, -int(std::lround(px * 2.4)))); }

    // Declared before the window, so it is destroyed after the window and the body built with it.
    SlideDocTestHost host;
    QWidget window;
    QWidget *body = nullptr;
    QScrollArea *stage = nullptr;
};

TEST(SlideDocumentView, FitsThePageOrTheWidthWithinItsZoomRange)
{
    SlideDocumentView view(numberedDeck(3));
    struct Case {
        SlideFit fit;
        QSize viewport;
        double zoom;
    };
    // The slide is 960 × 540 points, 1280 × 720 px at zoom 1, and 48 px are kept free in each
    // direction: (688 − 48) / 1280 = 0.5 and (408 − 48) / 720 = 0.5. Fitting the page takes the
    // smaller of the two ratios. The last two cases run into the limits 0.1 and 4.
    const Case cases[] = {
        {SlideFit::page, {1328, 800}, 1.0},         {SlideFit::width, {1328, 800}, 1.0},
        {SlideFit::width, {688, 800}, 0.5},         {SlideFit::page, {688, 800}, 0.5},
        {SlideFit::page, {1328, 408}, 0.5},         {SlideFit::page, {40, 40}, 0.1},
        {SlideFit::width, {100'000, 100'000}, 4.0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.viewport.width() << "x" << c.viewport.height());
        view.layoutStage(c.viewport);
        c.fit == SlideFit::page ? view.fitPage() : view.fitWidth();
        EXPECT_DOUBLE_EQ(view.zoom(), c.zoom);
    }
    view.dispose();
}

TEST(SlideDocumentView, AZoomOfTheUserOutlivesResizesUntilAFitIsChosen)
{
    SlideDocumentView view(numberedDeck(3));
    view.layoutStage({1328, 800});
    view.setZoom(2);
    // Under a fit this smaller viewport would lower the zoom; after setZoom the fit is none and
    // the 2 stays.
    view.layoutStage({688, 500});
    EXPECT_DOUBLE_EQ(view.zoom(), 2.0);
    EXPECT_EQ(view.fit(), SlideFit::none);
    // Values beyond the range are clamped to its end, not refused.
    view.setZoom(9);
    EXPECT_DOUBLE_EQ(view.zoom(), 4.0);
    view.fitPage();
    view.layoutStage({1328, 800});
    EXPECT_DOUBLE_EQ(view.zoom(), 1.0);

    // A fit changed by a resize reaches the shell only after the frame.
    QCoreApplication::processEvents();
    QSignalSpy changes(&view, &ViewerView::changed);
    view.layoutStage({688, 800});
    EXPECT_DOUBLE_EQ(view.zoom(), 0.5);
    EXPECT_EQ(changes.count(), 0);
    QCoreApplication::processEvents();
    EXPECT_EQ(changes.count(), 1);
    view.dispose();
}

TEST(SlideDocumentView, PagesWithinTheDeck)
{
    SlideDocumentView single(numberedDeck(1));
    // A deck of one slide has nothing to page through, so it reports neither a count nor a page.
    EXPECT_EQ(single.pageCount(), std::nullopt);
    EXPECT_EQ(single.page(), std::nullopt);
    single.dispose();

    SlideDocumentView view(numberedDeck(5));
    EXPECT_EQ(view.pageCount(), 5);
    EXPECT_EQ(view.page(), 1);
    QSignalSpy changes(&view, &ViewerView::changed);
    // Pages count from 1 and indexes from 0. Pages outside the deck are clamped: 999 becomes page
    // 5, index 4, and 0 becomes page 1, index 0. Each of these two jumps signals one change.
    view.goToPage(999);
    EXPECT_EQ(view.currentIndex(), 4);
    EXPECT_EQ(view.page(), 5);
    view.goToPage(0);
    EXPECT_EQ(view.currentIndex(), 0);
    EXPECT_EQ(changes.count(), 2);
    view.goToPage(1); // already shown
    EXPECT_EQ(changes.count(), 2);
    view.dispose();
    // After dispose() the jump is ignored and the index stays where it was.
    view.goToPage(3);
    EXPECT_EQ(view.currentIndex(), 0);
}

TEST(SlideDocumentView, TheWheelStepsOncePerFortyPixelsOfOneDirection)
{
    SlideDocumentView view(numberedDeck(5));
    SlideDocShown shown(view);
    ASSERT_TRUE(shown.stage);
    // The wheel turns slides only while the slide fits in height, so the steps below depend on
    // this.
    ASSERT_TRUE(view.fitsVertically());
    // Thirty down and thirty up must not add up to 60. The next 30 stay below the 40 needed, and
    // only the 30 after them bring the step.
    shown.wheelPx(30);
    shown.wheelPx(-30);
    EXPECT_EQ(view.currentIndex(), 0);
    shown.wheelPx(30);
    EXPECT_EQ(view.currentIndex(), 0);
    shown.wheelPx(30);
    EXPECT_EQ(view.currentIndex(), 1);
    // A step clears the count completely: the 20 px beyond the 40 are not carried into the next
    // step.
    EXPECT_DOUBLE_EQ(view.wheelAccumulator(), 0);
    // One notch is 50 px, more than 40, so it is enough for a step by itself.
    shown.wheel(QPoint(0, 120)); // one notch up
    EXPECT_EQ(view.currentIndex(), 0);
    shown.wheel(QPoint(0, 120)); // nothing before the first slide
    EXPECT_EQ(view.currentIndex(), 0);

    // A zoomed slide that no longer fits scrolls instead.
    view.setZoom(4);
    // The enlarged canvas has to be laid out first; until then the scroll bar may have no range to
    // move in.
    QCoreApplication::processEvents();
    ASSERT_FALSE(view.fitsVertically());
    shown.wheel(QPoint(0, -240));
    EXPECT_EQ(view.currentIndex(), 0);
    EXPECT_GT(shown.stage->verticalScrollBar()->value(), 0);
    view.dispose();
}

// A gesture runs from ScrollBegin to ScrollEnd and its distances are summed, so 30 is too little
// and 30 + 40 = 70 takes the step. Negative y leads to the next slide.
TEST(SlideDocumentView, ATouchpadGestureStepsAtMostOnce)
{
    SlideDocumentView view(numberedDeck(5));
    SlideDocShown shown(view);
    shown.wheel({}, {}, Qt::ScrollBegin);
    shown.wheel({}, QPoint(5, -30), Qt::ScrollUpdate);
    EXPECT_EQ(view.currentIndex(), 0);
    shown.wheel({}, QPoint(5, -40), Qt::ScrollUpdate); // total (10, -70)
    EXPECT_EQ(view.currentIndex(), 1);
    // Another 1000 px and the momentum after it belong to a gesture that has already stepped, so
    // they must not turn more slides.
    for (int i = 0; i < 10; ++i)
        shown.wheel({}, QPoint(0, -100), Qt::ScrollUpdate);
    shown.wheel({}, QPoint(0, -100), Qt::ScrollMomentum);
    shown.wheel({}, {}, Qt::ScrollEnd);
    EXPECT_EQ(view.currentIndex(), 1);

    // A sideways gesture and a new gesture backwards.
    shown.wheel({}, {}, Qt::ScrollBegin);
    // Seventy px down were enough before, but here the 90 px sideways outweigh them, so the
    // gesture does not count as vertical.
    shown.wheel({}, QPoint(-90, -70), Qt::ScrollUpdate);
    EXPECT_EQ(view.currentIndex(), 1);
    shown.wheel({}, {}, Qt::ScrollEnd);
    shown.wheel({}, {}, Qt::ScrollBegin);
    // The new ScrollBegin allows a step again, this time backwards.
    shown.wheel({}, QPoint(0, 65), Qt::ScrollUpdate);
    EXPECT_EQ(view.currentIndex(), 0);
    view.dispose();
}

TEST(SlideDocumentView, FiveStartsThePresenterOnlyBareShownAndOnce)
{
    SlideDocFakePresenter presenter;
    SlideDocumentView view(numberedDeck(8), presenter.starter());
    QKeyEvent bare(QEvent::KeyPress, Qt::Key_F5, Qt::NoModifier);
    // Without a body there is no window to present from, so the key is left to others.
    EXPECT_EQ(view.handleKey(&bare), ViewerKeyResult::ignored); // no body yet
    SlideDocShown shown(view);
    for (const Qt::KeyboardModifier modifier :
         {Qt::ControlModifier, Qt::AltModifier, Qt::ShiftModifier, Qt::MetaModifier}) {
        QKeyEvent held(QEvent::KeyPress, Qt::Key_F5, modifier);
        EXPECT_EQ(view.handleKey(&held), ViewerKeyResult::ignored);
    }
    EXPECT_EQ(presenter.starts, 0);
    view.goToPage(3);
    EXPECT_EQ(view.handleKey(&bare), ViewerKeyResult::handled);
    EXPECT_EQ(presenter.starts, 1);
    EXPECT_EQ(presenter.startIndex, 2);
    EXPECT_TRUE(view.presenting());
    // A second press during a presentation must not start another one.
    view.handleKey(&bare);
    EXPECT_EQ(presenter.starts, 1);

    // The presenter ended on slide 7: the view shows it.
    presenter.answer = 6;
    // Runs the event loop so that the waiting presenter sees its answer and the view takes over
    // the index it returns.
    ASSERT_TRUE(test::processEventsUntil([&] { return !view.presenting(); }));
    EXPECT_EQ(view.currentIndex(), 6);
    view.dispose();
}

TEST(SlideDocumentView, TheToolsCopyAndPresent)
{
    SlideDocFakePresenter presenter;
    const auto deck = deckOf({{{"Agenda"}}, {{"Revenue", "Costs"}}});
    SlideDocumentView view(deck, presenter.starter());
    SlideDocShown shown(view);
    const QList<QWidget *> tools = view.toolbarExtras();
    ASSERT_EQ(tools.size(), 2);
    EXPECT_EQ(tools[0]->toolTip(), u"Present (F5)");
    EXPECT_EQ(tools[1]->toolTip(), u"Copy slide text");
    EXPECT_EQ(tools[1]->accessibleName(), u"Copy slide text");
    EXPECT_EQ(view.toolbarExtras(), tools); // the same buttons on every rebuild
    EXPECT_EQ(view.sidebarTabs().size(), 1);
    EXPECT_EQ(view.sidebarTabs().first().label, u"Slides");

    view.goToPage(2);
    // Emptied first, so that text left from earlier cannot satisfy the check.
    QApplication::clipboard()->clear();
    QKeyEvent copy(QEvent::KeyPress, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(view.handleKey(&copy), ViewerKeyResult::handled);
    EXPECT_EQ(QApplication::clipboard()->text(), slideText(*(*deck->slides)[1]));
    // The modifiers must match exactly: with Shift added the key is no longer the view's.
    QKeyEvent shifted(QEvent::KeyPress, Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(view.handleKey(&shifted), ViewerKeyResult::ignored);

    static_cast<QAbstractButton *>(tools[0])->click();
    EXPECT_EQ(presenter.starts, 1);
    presenter.answer = 1;
    ASSERT_TRUE(test::processEventsUntil([&] { return !view.presenting(); }));
    view.dispose();
    // No toolbar takes the buttons over in this test, so it deletes them itself, once the view has
    // been disposed of.
    delete tools[0];
    delete tools[1];
}

TEST(SlideDocumentView, TheStageReadsAsTheSlidesText)
{
    const auto deck = deckOf({{{"Agenda"}}, {{"Revenue up 12%"}}});
    SlideDocumentView view(deck);
    SlideDocShown shown(view);
    auto *canvas = shown.body->findChild<QWidget *>(QStringLiteral("slide-stage-canvas"));
    ASSERT_TRUE(canvas);
    view.goToPage(2);
    EXPECT_EQ(canvas->accessibleName(), u"Slide 2 of 2");
    EXPECT_EQ(canvas->accessibleDescription(), u"Revenue up 12%");
    // Lets the keyboard reach the slide by Tab as well as by a click.
    EXPECT_EQ(canvas->focusPolicy(), Qt::StrongFocus);
    // The stage keeps both scroll bars; the canvas is the slide at zoom × 4/3 px per point.
    EXPECT_EQ(shown.stage->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    EXPECT_EQ(shown.stage->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    // At zoom 1 this is 1280 px. The tolerance of 1 allows for the canvas having a whole number of
    // pixels.
    EXPECT_NEAR(canvas->width(), 960 * view.zoom() * 4 / 3, 1);
    view.dispose();
}

TEST(SlideDocumentView, TheEdgeShowsOnTheDarkStageOnly)
{
    SlideDocumentView view(numberedDeck(2));
    SlideDocShown shown(view);
    auto *edge = shown.body->findChild<QWidget *>(QStringLiteral("slide-stage-edge"));
    ASSERT_TRUE(edge);
    EXPECT_FALSE(edge->isVisible());
    QSignalSpy changes(&view, &ViewerView::changed);
    view.setPaperMode(PaperMode::dark);
    EXPECT_EQ(changes.count(), 1);
    // Setting the mode already in use must not signal again.
    view.setPaperMode(PaperMode::dark);
    EXPECT_EQ(changes.count(), 1);
    EXPECT_TRUE(edge->isVisible());
    EXPECT_EQ(view.paperMode(), PaperMode::dark);
    const QImage grab = edge->grab().toImage();
    // Samples the outermost column at half height, where the left edge line runs.
    EXPECT_EQ(grab.pixel(0, grab.height() / 2), 0xFF34353Bu);
    view.dispose();
}

TEST(SlideDocumentView, TheNotesStripShowsTheTrimmedNotes)
{
    // Blank paragraphs are dropped from both ends only: the first two and the last go, while the
    // empty one between the texts stays as a gap.
    SlideParts withNotes{{QStringLiteral("Agenda")},
                         {QString(), QStringLiteral("  "), QStringLiteral("Welcome"), QString(),
                          QStringLiteral("Introduce the team"), QStringLiteral(" ")}};
    // Nothing remains of these notes after trimming, so the strip is hidden on this slide, unlike
    // a closed strip, which keeps its header.
    SlideParts blankNotes{{QStringLiteral("Costs")}, {QStringLiteral(" "), QString()}};
    SlideDocumentView view(deckOf({withNotes, blankNotes}));
    SlideDocShown shown(view);
    auto *strip = shown.body->findChild<SlideNotesStrip *>(QStringLiteral("slide-notes-strip"));
    ASSERT_TRUE(strip);
    EXPECT_TRUE(strip->isVisible());
    EXPECT_EQ(strip->inputs().notes, (QStringList{QStringLiteral("Welcome"), QString(),
                                                  QStringLiteral("Introduce the team")}));
    // The position of the first shown paragraph in the slide's own list: two blank ones come
    // before "Welcome".
    EXPECT_EQ(view.shownNotes().second, 2);
    EXPECT_TRUE(strip->findChild<QLabel *>(QStringLiteral("slide-notes-title")));
    EXPECT_EQ(strip->findChild<QLabel *>(QStringLiteral("slide-notes-title"))->text(),
              u"Speaker notes");
    auto *toggle = strip->findChild<QAbstractButton *>(QStringLiteral("slide-notes-toggle"));
    auto *notes = strip->findChild<QWidget *>(QStringLiteral("slide-notes"));
    ASSERT_TRUE(toggle && notes);
    EXPECT_EQ(toggle->toolTip(), u"Hide speaker notes");
    EXPECT_TRUE(notes->isVisible());
    EXPECT_LE(notes->maximumHeight(), 160);
    QTest::mouseClick(toggle, Qt::LeftButton);
    EXPECT_FALSE(view.notesOpen());
    EXPECT_EQ(toggle->toolTip(), u"Show speaker notes");
    EXPECT_FALSE(notes->isVisible());
    EXPECT_TRUE(strip->isVisible()); // the header stays

    view.goToPage(2);
    EXPECT_FALSE(strip->isVisible());
    view.dispose();
}

TEST(SlideDocumentView, FindMovesToTheMatchAndOpensTheNotes)
{
    SlideParts third{{QStringLiteral("Hiring")}, {QStringLiteral("Mention the Berlin office")}};
    SlideDocumentView view(deckOf({{{"Intro"}}, {{"Plan"}}, third}));
    SlideDocShown shown(view);
    // Closed beforehand, so that the later check proves the search opened the notes.
    view.toggleNotes();
    ASSERT_FALSE(view.notesOpen());
    view.find(QStringLiteral("berlin"));
    EXPECT_EQ(view.matchCount(), 0); // held back while typing
    // The search starts after a short delay, then moves to the third slide, whose only match is in
    // its notes. It ignores case: "berlin" finds "Berlin".
    ASSERT_TRUE(test::processEventsUntil([&] { return view.matchCount() == 1; }));
    EXPECT_EQ(view.currentIndex(), 2);
    EXPECT_TRUE(view.notesOpen());
    auto *strip = shown.body->findChild<SlideNotesStrip *>(QStringLiteral("slide-notes-strip"));
    ASSERT_TRUE(strip);
    // The current match: orange behind black text.
    EXPECT_EQ(strip->noteHtml(0),
              u"Mention the <span style=\"background-color:#ff9e3d;color:#000000\">Berlin</span>"
              " office");

    view.find(QStringLiteral("  "));
    EXPECT_EQ(view.matchCount(), 0); // a blank query runs at once
    EXPECT_EQ(view.currentMatch(), -1);
    // With the search cleared, the note loses its highlight without waiting for the event loop.
    EXPECT_EQ(strip->noteHtml(0), u"Mention the Berlin office");
    view.dispose();
}

// Two slides share one picture, so dispose() meets the same picture twice and must still leave the
// cache as it was.
TEST(SlideDocumentView, DisposeEvictsEverySizeOfEachPicture)
{
    const auto picture = slidetest::stripes({0xFF2E75B6, 0xFFED7D31}, 64, 48);
    SlideParts parts{{QStringLiteral("Photo")}};
    parts.picture = picture;
    SlideDocumentView view(deckOf({parts, parts}));
    WordImageCache &cache = WordImageCache::shared();
    // The cache is shared by the whole process and may already hold other pictures, so the test
    // compares with this count and not with zero.
    const std::size_t before = cache.entries();
    for (const int bucket : kSlideDecodeBuckets)
        cache.image(slideSizedProvider(*picture, slideImageDecodeSize(64, 48, bucket)));
    // Requests return nothing until the decode is done, so this keeps asking while events are
    // processed.
    ASSERT_TRUE(test::processEventsUntil([&] {
        return cache.image(slideSizedProvider(*picture, slideImageDecodeSize(64, 48, 256)))
            .has_value();
    }));
    // The picture is small, so every bucket decodes at its own 64 × 48: one entry.
    ASSERT_GT(cache.entries(), before);
    view.dispose();
    EXPECT_EQ(cache.entries(), before);
    // evict() returns false when it finds nothing to remove, which shows for every size that the
    // entry has gone.
    for (const int bucket : kSlideDecodeBuckets)
        EXPECT_FALSE(
            cache.evict(slideSizedProvider(*picture, slideImageDecodeSize(64, 48, bucket))));
}

TEST(SlideDocumentView, NothingHappensAfterDispose)
{
    SlideDocumentView view(numberedDeck(3));
    // Attached before dispose(), so a signal sent by dispose() itself would be counted too.
    QSignalSpy changes(&view, &ViewerView::changed);
    view.dispose();
    view.setZoom(2);
    view.fitWidth();
    view.setPaperMode(PaperMode::dark);
    view.find(QStringLiteral("Slide"));
    // Long enough for a delayed search or a postponed change signal to show up if dispose() had
    // not stopped it.
    QTest::qWait(200);
    EXPECT_EQ(changes.count(), 0);
    EXPECT_EQ(view.matchCount(), 0);
    EXPECT_TRUE(view.toolbarExtras().isEmpty());
}

} // namespace
} // namespace orvo
