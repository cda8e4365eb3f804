/*
 * Drives the full-screen slide show with keys, clicks and host calls, and checks the shown index,
 * the index it finishes with and the calls the host receives. The page asks its channel for full
 * screen, steps over hidden slides, and emits finished() with the slide it ended on. Full screen
 * is given back only if it was granted and the host has not left it already. The fake channel
 * answers from the event loop, so tests about full screen wait before they compare calls. The
 * active page and the channel's handler are shared between pages, and the newest page owns them.
 */
#include "ui/widgets/viewer/slides/slide_presenter.h"

#include "slide_deck_model.h"
#include "support/async.h"
#include "ui/widgets/viewer/slides/presentation_channel.h"
#include "ui/widgets/viewer/slides/slide_document_view.h"

#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

namespace orvo {
namespace {

using slidetest::deckOf;
using slidetest::numberedDeck;

// The host's side as a script: each call is recorded and answered when the test says, or at
// once with `answer`.
class SlideFakeChannel : public PresentationChannel {
public:
    void invoke(const QString &method, std::function<void(bool)> done) override
    {
        // Recorded before it is answered, so the list shows a call whose answer is still held
        // back.
        calls << method;
        // The test keeps the callback and runs it later, even after the page that passed it is
        // gone.
        if (method == QLatin1String("enterFullScreen") && holdEnter) {
            heldEnter = std::move(done);
            return;
        }
        // enterAnswer decides only about entering; every other call succeeds.
        const bool value = method == QLatin1String("enterFullScreen") ? enterAnswer : true;
        // Answers die with the host: none arrives after the test that made it.
        QTimer::singleShot(0, &life, [done = std::move(done), value] { done(value); });
    }
    // An empty function takes the handler away, and tests read the field to see whether a page did
    // so.
    void setCallHandler(std::function<void(const QString &)> handler) override
    {
        this->handler = std::move(handler);
    }
    void setPresentationWindow(QWidget *window) override { this->window = window; }
    // The host's "exitedFullScreen".
    void hostCall(const QString &method)
    {
        // Without a registered handler the host's call is dropped, as after the page's end.
        if (handler)
            handler(method);
    }

    // The context object of the answer timers: Qt drops a pending one when this is destroyed.
    QObject life;
    QStringList calls;
    bool enterAnswer = true;
    bool holdEnter = false;
    std::function<void(bool)> heldEnter;
    std::function<void(const QString &)> handler;
    // Turns null by itself when the page is destroyed, so it never dangles.
    QPointer<QWidget> window;
};

// Slides 1 to 8, slide 3 hidden.
PresentationHandle slidePresenterDeck()
{
    std::vector<slidetest::SlideParts> slides(8);
    for (int i = 0; i < 8; ++i)
        slides[std::size_t(i)].texts = {QStringLiteral("Slide %1").arg(i + 1)};
    slides[2].hidden = true;
    return deckOf(slides);
}

// A page at 800 × 600 with its channel, its palette and a spy that is connected before any input.
struct SlidePresenterRun {
    explicit SlidePresenterRun(int start, PresentationHandle deck = slidePresenterDeck())
        : page(std::move(deck), start, &palette, &channel),
          finished(&page, &SlidePresentationPage::finished)
    {
        page.resize(800, 600);
        page.show();
        QCoreApplication::processEvents();
    }
    void key(int key, bool repeat = false)
    {
        // Sent straight to the page and handled before the call returns, so the tests can check
        // the index at once and need no window focus. The repeat flag makes it look like a held
        // key.
        QKeyEvent event(QEvent::KeyPress, key, Qt::NoModifier, QString(), repeat);
        QCoreApplication::sendEvent(&page, &event);
    }
    std::optional<int> result() const
    {
        // The first index reported; a second finished() would not show here, so tests that care
        // count the signals.
        return finished.isEmpty() ? std::nullopt
                                  : std::optional<int>(finished.first().first().toInt());
    }

    // The page is given pointers to the channel and the palette, so they must be declared before
    // it and outlive it. The spy needs the page and comes last.
    SlideFakeChannel channel;
    SlidePaletteNotifier palette;
    SlidePresentationPage page;
    QSignalSpy finished;
};

TEST(SlidePresenter, StepsOverHiddenSlidesBothWays)
{
    SlidePresenterRun run(1);
    run.key(Qt::Key_Right);
    // Index 2 is hidden, so one step goes from 1 to 3, and the way back skips it as well.
    EXPECT_EQ(run.page.index(), 3);
    run.key(Qt::Key_Left);
    EXPECT_EQ(run.page.index(), 1);
    run.key(Qt::Key_Left);
    EXPECT_EQ(run.page.index(), 0);
    run.key(Qt::Key_Left); // nothing before the first slide
    EXPECT_EQ(run.page.index(), 0);
    // Stepping back at the first slide does not end the show, unlike stepping on at the last.
    EXPECT_EQ(run.result(), std::nullopt);
}

TEST(SlidePresenter, EveryKeyOfARemoteSteps)
{
    const int next[] = {Qt::Key_Right, Qt::Key_Space, Qt::Key_PageDown, Qt::Key_Return,
                        Qt::Key_Enter, Qt::Key_N,     Qt::Key_Down};
    const int previous[] = {Qt::Key_Left, Qt::Key_PageUp, Qt::Key_Backspace, Qt::Key_P, Qt::Key_Up};
    // A new page for each key starts at 4, whose neighbours 3 and 5 are both visible, so one key
    // must move by exactly one.
    for (const int key : next) {
        SCOPED_TRACE(key);
        SlidePresenterRun run(4);
        run.key(key);
        EXPECT_EQ(run.page.index(), 5);
    }
    for (const int key : previous) {
        SCOPED_TRACE(key);
        SlidePresenterRun run(4);
        run.key(key);
        EXPECT_EQ(run.page.index(), 3);
    }
    SlidePresenterRun run(4);
    run.key(Qt::Key_A);
    EXPECT_EQ(run.page.index(), 4);
}

TEST(SlidePresenter, AClickAndAHeldKeyStepOn)
{
    SlidePresenterRun run(0);
    QTest::mouseClick(&run.page, Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
    EXPECT_EQ(run.page.index(), 1);
    // Two repeated presses from index 1 lead over the hidden 2 to 3, then to 4.
    run.key(Qt::Key_Right, true);
    run.key(Qt::Key_Right, true);
    EXPECT_EQ(run.page.index(), 4);
}

TEST(SlidePresenter, EndsPastTheLastSlideOrOnEscape)
{
    SlidePresenterRun last(7);
    // Index 7 is the last slide. Going past it reports 7, not an index beyond the deck.
    last.key(Qt::Key_Right);
    EXPECT_EQ(last.result(), 7);
    last.key(Qt::Key_Right); // ending once only
    EXPECT_EQ(last.finished.count(), 1);

    SlidePresenterRun escape(6);
    // Escape ends with the slide on show, even though another follows.
    escape.key(Qt::Key_Escape);
    EXPECT_EQ(escape.result(), 6);
}

TEST(SlidePresenter, AHiddenStartSlideIsShown)
{
    // Hidden slides are left out when stepping, not when the show is started on one.
    SlidePresenterRun run(2);
    EXPECT_EQ(run.page.index(), 2);
    run.key(Qt::Key_Right);
    EXPECT_EQ(run.page.index(), 3);
}

TEST(SlidePresenter, ShowsTheSlideAloneScaledToTheWindow)
{
    SlidePresenterRun run(0);
    EXPECT_EQ(run.page.objectName(), u"slide-presentation");
    // The search is recursive, so a single hit means that the page has no buttons or labels
    // besides the canvas.
    const QList<QWidget *> children = run.page.findChildren<QWidget *>();
    ASSERT_EQ(children.size(), 1);
    EXPECT_EQ(children.first()->objectName(), u"slide-presentation-canvas");
    // 960 × 540 pt in 800 × 600: 800 × 450 with bars above and below.
    EXPECT_EQ(children.first()->geometry(), QRect(0, 75, 800, 450));
    // The scale is the smaller of 800 / 960 and 600 / 540. The slide is then 450 high, which
    // leaves 75 above it, so y = 20 is in the black bar and (790, 300) is on the slide near its
    // right edge.
    const QImage grab = run.page.grab().toImage();
    EXPECT_EQ(grab.pixel(400, 20), 0xFF000000u);
    EXPECT_EQ(grab.pixel(790, 300), 0xFFFFFFFFu);
    // A palette change while presenting shows at once.
    run.palette.set(PaperPalette::dark());
    EXPECT_EQ(run.page.grab().toImage().pixel(790, 300), PaperPalette::dark().fill(0xFFFFFFFF));
}

TEST(SlidePresenter, GivesBackTheFullScreenItWasGranted)
{
    struct Case {
        const char *name;
        bool granted;
        bool hostExits;
        QStringList calls;
    };
    // In the second case entering is refused, and in the third the host has already left full
    // screen. Both times a call to exitFullScreen would be one too many.
    const Case cases[] = {
        {"granted", true, false, {"enterFullScreen", "exitFullScreen"}},
        {"full screen by the user", false, false, {"enterFullScreen"}},
        {"left with the window controls", true, true, {"enterFullScreen"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SlideFakeChannel channel;
        channel.enterAnswer = c.granted;
        SlidePaletteNotifier palette;
        std::optional<int> last;
        {
            // The inner block destroys the page while channel and palette still live; the checks
            // after it are about what the page leaves behind.
            SlidePresentationPage page(numberedDeck(4), 1, &palette, &channel);
            QObject::connect(&page, &SlidePresentationPage::finished, [&](int i) { last = i; });
            page.show();
            EXPECT_EQ(SlidePresentationPage::active(), &page);
            EXPECT_EQ(channel.window, &page);
            // Without this wait the page would end before it knew whether full screen was granted.
            QTest::qWait(10); // the answer arrives
            if (c.hostExits)
                channel.hostCall(QStringLiteral("exitedFullScreen"));
            else
                QTest::keyClick(&page, Qt::Key_Escape);
            // The host's exit ends the show just as Escape does, with the same slide as its
            // result.
            EXPECT_EQ(last, 1);
        }
        EXPECT_EQ(SlidePresentationPage::active(), nullptr);
        EXPECT_FALSE(channel.handler);
        // Gives a late or unwanted call time to be recorded before the whole list is compared.
        QTest::qWait(10);
        EXPECT_EQ(channel.calls, c.calls);
    }
}

TEST(SlidePresenter, AnExitWaitsForTheEntersAnswer)
{
    SlideFakeChannel channel;
    channel.holdEnter = true;
    SlidePaletteNotifier palette;
    {
        // The page is destroyed while its question is still open. It cannot know yet whether there
        // is anything to give back, so only the enter call may be on record.
        SlidePresentationPage page(numberedDeck(2), 0, &palette, &channel);
        page.show();
        QCoreApplication::processEvents();
    }
    EXPECT_EQ(channel.calls, QStringList{QStringLiteral("enterFullScreen")});
    ASSERT_TRUE(channel.heldEnter);
    // The grant arrives after the page is gone. The callback therefore has to work without the
    // page and send the exit itself, or the window would stay in full screen.
    channel.heldEnter(true);
    QTest::qWait(10);
    EXPECT_EQ(channel.calls,
              (QStringList{QStringLiteral("enterFullScreen"), QStringLiteral("exitFullScreen")}));
}

TEST(SlidePresenter, ALaterPresenterKeepsItsHandler)
{
    SlideFakeChannel channel;
    SlidePaletteNotifier palette;
    // On the heap, so that it can be destroyed while the second page is still showing.
    auto first = std::make_unique<SlidePresentationPage>(numberedDeck(2), 0, &palette, &channel);
    first->show();
    SlidePresentationPage second(numberedDeck(2), 0, &palette, &channel);
    second.show();
    EXPECT_EQ(SlidePresentationPage::active(), &second);
    // The channel has room for one handler, and it is the second page's by now. The first page may
    // clear the handler and active() only while they are its own.
    first.reset();
    EXPECT_EQ(SlidePresentationPage::active(), &second);
    ASSERT_TRUE(channel.handler);
    QSignalSpy finished(&second, &SlidePresentationPage::finished);
    // Shows that the handler still in place leads to the second page and ends it.
    channel.hostCall(QStringLiteral("exitedFullScreen"));
    EXPECT_EQ(finished.count(), 1);
}

TEST(SlidePresenter, WithoutAHostTheSlidesStillShow)
{
    SlidePaletteNotifier palette;
    // A null channel is allowed: the page makes no host calls, and stepping works as usual.
    SlidePresentationPage page(numberedDeck(3), 0, &palette, nullptr);
    page.show();
    QTest::keyClick(&page, Qt::Key_Right);
    EXPECT_EQ(page.index(), 1);
}

TEST(SlidePresenter, ShowSlidePresentationAnswersTheLastSlide)
{
    SlideFakeChannel channel;
    SlidePaletteNotifier palette;
    QWidget viewer;
    viewer.show();
    bool done = false;
    int last = -1;
    // Arguments are copied into the coroutine's frame, while captures would stay in the lambda
    // object. done is set after last, so the index is ready once done is seen.
    const auto run = [](QPointer<QWidget> context, SlidePaletteNotifier *palette,
                        SlideFakeChannel *channel, int *last, bool *done) -> QCoro::Task<> {
        QCoro::Task<int> running =
            showSlidePresentation(context, palette, numberedDeck(5), 2, channel);
        *last = co_await std::move(running);
        *done = true;
    };
    // Not a capturing lambda: everything comes in as arguments.
    QCoro::Task<> task = run(&viewer, &palette, &channel, &last, &done);
    QPointer<SlidePresentationPage> page;
    // The page may be opened by a later event, so the test polls for it.
    ASSERT_TRUE(test::processEventsUntil([&] {
        page = SlidePresentationPage::active();
        return page != nullptr;
    }));
    EXPECT_TRUE(page->windowFlags().testFlag(Qt::FramelessWindowHint));
    EXPECT_TRUE(page->isWindow());
    // One step from index 2 to 3, then the end, so the awaited answer is 3.
    QTest::keyClick(page.data(), Qt::Key_Right);
    QTest::keyClick(page.data(), Qt::Key_Escape);
    ASSERT_TRUE(test::processEventsUntil([&] { return done; }));
    EXPECT_EQ(last, 3);
    // Nothing here deletes the page; the pointer turning null shows that the function cleans up
    // after itself.
    ASSERT_TRUE(test::processEventsUntil([&] { return page.isNull(); }));
}

} // namespace
} // namespace orvo
