/*
 * Plays generated video through the screen renderers and checks which sizes they announce, which
 * pixels they draw and when they let go of both. Video flows from a small GStreamer pipeline into
 * the sink a renderer's feed makes for a stream id, and the renderer draws only the stream passed
 * to show(), so the rig and show() must use the same number. Frames and announcements come back
 * through the Qt event loop, so the tests wait by running events with a time limit. The last test
 * needs no pipeline: it reports video sizes to the platform renderer by direct calls.
 */
#include "screen_renderers.h"

#include "gst_support.h"
#include "webrtc_screen.h"

#include "support/async.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QImage>
#include <QWidget>

namespace orvo {
namespace {

using test::processEventsUntil;

// Decoded video as the peer's decode branch hands it on: a test pattern into a feed's element.
class FeedRig {
public:
    // The pipeline is playing by the time the constructor returns, so frames can reach the feed
    // before the renderer is told to show the stream.
    FeedRig(ScreenVideoFeed &feed, std::uint64_t streamId, int width, int height,
            const char *pattern = "white")
    {
        ensureWebRtcScreenStack();
        m_pipeline = gst::makeCountedPipeline("renderer-rig");
        // Turns the floating reference of a new element into one the rig owns and keeps until its
        // destructor hands the pipeline over for tear-down.
        gst_object_ref_sink(m_pipeline);
        GstElement *source = gst::makeElement("videotestsrc");
        GstElement *filter = gst::makeElement("capsfilter");
        // A live source paces its frames by the clock, so 30 a second come out instead of as many
        // as the sink can swallow.
        g_object_set(source, "is-live", TRUE, nullptr);
        // The pattern is an enum property; this call looks the value up by its text name, where
        // g_object_set would need the number.
        gst_util_set_object_arg(G_OBJECT(source), "pattern", pattern);
        GstCaps *caps = gst_caps_new_simple("video/x-raw", "width", G_TYPE_INT, width, "height",
                                            G_TYPE_INT, height, "framerate", GST_TYPE_FRACTION,
                                            30, 1, nullptr);
        g_object_set(filter, "caps", caps, nullptr);
        // The filter took its own reference to the caps when the property was set, so the local
        // one is dropped here.
        gst_caps_unref(caps);
        GstElement *sink = feed.makeSink(streamId);
        // The bin takes over the floating elements, the feed's sink included, and they must share
        // a bin before they can be linked.
        gst_bin_add_many(GST_BIN(m_pipeline), source, filter, sink, nullptr);
        gst_element_link_many(source, filter, sink, nullptr);
        gst_element_set_state(m_pipeline, GST_STATE_PLAYING);
    }
    // The tear-down may still be running when the destructor returns; a test that needs it
    // finished calls gst::waitForTearDowns().
    ~FeedRig() { gst::tearDownOnWorker(m_pipeline); }

private:
    GstElement *m_pipeline = nullptr;
};

struct Announced {
    // Both listeners capture this, so an Announced has to stay where it was built.
    explicit Announced(const ScreenRenderer &renderer)
        : subscription(renderer.frameSizes().listen([this](const QSize &size) { sizes.push_back(size); },
                                                    [this] { ++closes; }))
    {}
    std::vector<QSize> sizes;
    int closes = 0;
    // Declared last, so the vector and the counter exist before a listener can run and are
    // destroyed after the subscription.
    ScreenSubscription subscription;
};

// The condition is never met, so events run for the full time. It gives something unwanted the
// chance to happen before a test checks that it did not.
void settle(int millis)
{
    processEventsUntil([] { return false; }, millis);
}

TEST(TextureScreenRenderer, AnnouncesTheShownStreamsSizeFromItsFirstFrame)
{
    TextureScreenRenderer renderer;
    Announced announced(renderer);
    int frames = 0;
    QObject::connect(&renderer, &TextureScreenRenderer::frameChanged, [&] { ++frames; });
    FeedRig shown(*renderer.feed(), 41, 320, 240);
    FeedRig other(*renderer.feed(), 42, 160, 120);
    // At 30 frames a second this is up to about 12 frames from each stream, enough for a premature
    // announcement to show.
    settle(400);
    EXPECT_TRUE(announced.sizes.empty()) << "nothing before a stream is shown";
    EXPECT_EQ(frames, 0);

    renderer.show(std::make_shared<ScreenMediaStream>(41, QStringLiteral("orvo-screen")));
    // Waiting for three frames lets the check below see that a repeated size is not announced
    // again.
    ASSERT_TRUE(processEventsUntil([&] { return frames >= 3; }, 4000));
    EXPECT_EQ(announced.sizes, std::vector<QSize>{QSize(320, 240)})
        << "one announcement for one size; the other stream is never drawn";
    EXPECT_EQ(renderer.currentFrame().size(), QSize(320, 240));
}

TEST(TextureScreenRenderer, AKeptFrameOutlivesItsPipelineAndStaysReadable)
{
    TextureScreenRenderer renderer;
    int frames = 0;
    QObject::connect(&renderer, &TextureScreenRenderer::frameChanged, [&] { ++frames; });
    QImage kept;
    {
        // The inner block ends the rig while the renderer and the kept image live on.
        FeedRig rig(*renderer.feed(), 43, 320, 240);
        renderer.show(std::make_shared<ScreenMediaStream>(43, QStringLiteral("orvo-screen")));
        ASSERT_TRUE(processEventsUntil([&] { return frames >= 2; }, 4000));
        // Copying a QImage shares its pixel data, so this keeps the renderer's own frame rather
        // than a separate duplicate.
        kept = renderer.currentFrame();
    }
    // The frame holds the decoded pixels, not the elements that made them.
    EXPECT_TRUE(processEventsUntil(
        [] {
            // Finishes the tear-downs under way before counting. The count is polled with events
            // running in between, so objects that go on a later turn are given time.
            gst::waitForTearDowns();
            return webRtcScreenLiveCounts() == WebRtcScreenLiveCounts{};
        },
        8000));
    ASSERT_EQ(kept.size(), QSize(320, 240));
    // The first and the last pixel, 319 and 239 being the highest indices of a 320 x 240 frame,
    // show that the whole buffer is still readable.
    EXPECT_EQ(kept.pixel(0, 0), 0xffffffffu);
    EXPECT_EQ(kept.pixel(319, 239), 0xffffffffu);
    EXPECT_EQ(renderer.currentFrame().pixel(160, 120), 0xffffffffu);
}

TEST(TextureScreenRenderer, ScalesToTheShownSizeButAnnouncesTheVideosOwn)
{
    TextureScreenRenderer renderer;
    Announced announced(renderer);
    // Set before the stream is shown, so the very first frame is already scaled to 200 x 100,
    // while the announcement stays at 640 x 480.
    renderer.setShownSize({200, 100});
    FeedRig rig(*renderer.feed(), 43, 640, 480);
    renderer.show(std::make_shared<ScreenMediaStream>(43, QString()));
    ASSERT_TRUE(processEventsUntil([&] { return !announced.sizes.empty(); }, 4000));
    EXPECT_EQ(announced.sizes.front(), QSize(640, 480));
    EXPECT_EQ(renderer.currentFrame().size(), QSize(200, 100));
}

// Each colour survives the decode branch's scaling and conversion, and a video of another shape
// than the view is letterboxed in black.
TEST(TextureScreenRenderer, ScaledFramesKeepTheirColoursBetweenBlackMargins)
{
    struct Case {
        const char *pattern;
        QColor colour;
    };
    // Red and blue are separate cases because swapped colour channels would go unnoticed in white
    // or green.
    const Case cases[] = {
        {"red", QColor(255, 0, 0)},
        {"green", QColor(0, 255, 0)},
        {"blue", QColor(0, 0, 255)},
        {"white", QColor(255, 255, 255)},
    };
    std::uint64_t stream = 60;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.pattern);
        TextureScreenRenderer renderer;
        int frames = 0;
        QObject::connect(&renderer, &TextureScreenRenderer::frameChanged, [&] { ++frames; });
        renderer.setShownSize({200, 100});
        // The id is raised before it is used, so the rig and show() agree on it: 61 for red, up to
        // 64 for white.
        FeedRig rig(*renderer.feed(), ++stream, 640, 480, c.pattern);
        renderer.show(std::make_shared<ScreenMediaStream>(stream, QString()));
        ASSERT_TRUE(processEventsUntil([&] { return frames >= 2; }, 4000));
        const QImage frame = renderer.currentFrame();
        ASSERT_EQ(frame.size(), QSize(200, 100));
        // 4:3 in 200 x 100: the picture is about 133 wide, centred.
        for (const QPoint inside : {QPoint(100, 50), QPoint(40, 5), QPoint(160, 95)}) {
            const QColor shown = frame.pixelColor(inside);
            // Scaling and colour conversion round the values, so each channel may be off by up to
            // 16.
            EXPECT_NEAR(shown.red(), c.colour.red(), 16) << inside.x() << "," << inside.y();
            EXPECT_NEAR(shown.green(), c.colour.green(), 16) << inside.x() << "," << inside.y();
            EXPECT_NEAR(shown.blue(), c.colour.blue(), 16) << inside.x() << "," << inside.y();
        }
        // The bars are (200 - 133) / 2, about 33 pixels wide, so x = 5 and x = 195 lie well inside
        // them. They are filled rather than converted from video, so the match is exact.
        for (const QPoint margin : {QPoint(5, 50), QPoint(195, 50)})
            EXPECT_EQ(frame.pixelColor(margin), QColor(Qt::black)) << margin.x();
    }
}

TEST(TextureScreenRenderer, RefusesAVideoLargerThanItTakes)
{
    // Created before the renderer so that no line is missed. The log is compared as a whole, so
    // one unrelated line would also fail the test.
    const test::LogCapture log;
    TextureScreenRenderer renderer;
    Announced announced(renderer);
    // Only the width is excessive; a height of 16 shows that one side alone is enough for a
    // refusal.
    FeedRig rig(*renderer.feed(), 44, 8200, 16);
    renderer.show(std::make_shared<ScreenMediaStream>(44, QString()));
    ASSERT_TRUE(processEventsUntil([&] { return !log.lines().isEmpty(); }, 4000));
    // More frames keep arriving during this time, so the single log line below also shows that the
    // warning is not repeated for each of them.
    settle(300);
    EXPECT_TRUE(announced.sizes.empty());
    EXPECT_TRUE(renderer.currentFrame().isNull());
    EXPECT_EQ(log.lines(), QStringList(QStringLiteral(
                               "warning: A screen video of 8200 x 16 is larger than the screen "
                               "renderers take; it is not shown")));
}

TEST(TextureScreenRenderer, DisposesOnceAfterItsGraceAndThenIgnoresShow)
{
    TextureScreenRenderer renderer;
    Announced announced(renderer);
    FeedRig rig(*renderer.feed(), 45, 64, 48);
    renderer.show(std::make_shared<ScreenMediaStream>(45, QString()));
    // Without a first frame there would be nothing for dispose() to free after the grace.
    ASSERT_TRUE(processEventsUntil([&] { return !announced.sizes.empty(); }, 4000));

    // The task is kept instead of awaited at once, so the state between the call and the end of
    // the grace can be checked.
    auto disposing = renderer.dispose();
    EXPECT_EQ(announced.closes, 1) << "the sizes end at once";
    EXPECT_FALSE(renderer.currentFrame().isNull()) << "the frame is freed only after the grace";
    test::await(std::move(disposing));
    EXPECT_TRUE(renderer.currentFrame().isNull());
    auto again = renderer.dispose();
    EXPECT_TRUE(again.isReady()) << "a second dispose does nothing";
    EXPECT_EQ(announced.closes, 1);

    // The rig still plays stream 45, so a frame that stays null is the effect of dispose() and not
    // of missing video.
    renderer.show(std::make_shared<ScreenMediaStream>(45, QString()));
    settle(300);
    EXPECT_TRUE(renderer.currentFrame().isNull());
    EXPECT_EQ(announced.sizes.size(), 1u);
}

TEST(ScreenTextureView, PaintsTheNewestFrameCentred)
{
    TextureScreenRenderer renderer;
    ScreenTextureView view(*renderer.textureId(), nullptr);
    view.resize(120, 80);
    view.show();
    FeedRig rig(*renderer.feed(), 46, 640, 480, "white");
    renderer.show(std::make_shared<ScreenMediaStream>(46, QString()));
    int paints = 0;
    QObject::connect(&view, &ScreenTextureView::painted, [&] { ++paints; });
    // The test never calls setShownSize(), so a frame of 120 x 80 can only come about once the
    // renderer has learned the view's size.
    ASSERT_TRUE(processEventsUntil(
        [&] { return paints > 0 && renderer.currentFrame().size() == QSize(120, 80); }, 4000));
    const QImage picture = view.grab().toImage();
    EXPECT_EQ(picture.pixelColor(60, 40), QColor(Qt::white));
    EXPECT_EQ(view.accessibleName(), QStringLiteral("Remote screen"));
}

TEST(ScreenTextureView, FillsTheMarginsAroundAFrameSmallerThanItselfAndNothingElse)
{
    TextureScreenRenderer renderer;
    QWidget window;
    window.resize(200, 100);
    // The window is the parent and deletes the view, hence the bare pointer.
    auto *view = new ScreenTextureView(*renderer.textureId(), &window);
    view->setGeometry(0, 0, 120, 80);
    window.show();
    // The view's own shape, so that the scaled frame has no borders of its own.
    FeedRig rig(*renderer.feed(), 47, 480, 320, "white");
    renderer.show(std::make_shared<ScreenMediaStream>(47, QString()));
    int paints = 0;
    QObject::connect(view, &ScreenTextureView::painted, [&] { ++paints; });
    ASSERT_TRUE(processEventsUntil(
        [&] { return paints > 0 && renderer.currentFrame().size() == QSize(120, 80); }, 4000));

    // Wider than the frame it holds until the next one comes at the new size.
    view->resize(160, 80);
    // No events have run since the resize, so the frame made for the old size must still be the
    // current one.
    ASSERT_EQ(renderer.currentFrame().size(), QSize(120, 80));
    QImage picture(view->size(), QImage::Format_RGB32);
    // Red appears in neither the frame nor its margins, so a pixel the view leaves unpainted would
    // stand out.
    picture.fill(Qt::red);
    // Paints at once, without an event turn that could bring a new frame. With empty flags Qt does
    // not draw the widget background, so the black has to come from the view's own painting.
    view->render(&picture, QPoint(), QRegion(), QWidget::RenderFlags());
    // The frame starts at (160 - 120) / 2 = 20 and covers x = 20 to 139, so the columns 19, 20,
    // 139 and 140 test both edges to the pixel.
    EXPECT_EQ(picture.pixelColor(0, 40), QColor(Qt::black)) << "the left margin";
    EXPECT_EQ(picture.pixelColor(19, 0), QColor(Qt::black));
    EXPECT_EQ(picture.pixelColor(20, 40), QColor(Qt::white)) << "the frame, centred";
    EXPECT_EQ(picture.pixelColor(139, 79), QColor(Qt::white));
    EXPECT_EQ(picture.pixelColor(140, 40), QColor(Qt::black)) << "the right margin";
    EXPECT_EQ(picture.pixelColor(159, 79), QColor(Qt::black));
}

TEST(PlatformScreenRenderer, OffscreenGivesTheTextureRendererWithOneLine)
{
    // The choice of renderer is logged while it is created, so the capture has to exist first.
    const test::LogCapture log;
    const std::shared_ptr<ScreenRenderer> renderer = test::await(createPlatformScreenRenderer());
    // A renderer offers either a texture or a view builder; an id together with an empty builder
    // identifies the texture kind.
    EXPECT_TRUE(renderer->textureId().has_value());
    EXPECT_FALSE(renderer->viewBuilder());
    EXPECT_EQ(log.lines(),
              QStringList(QStringLiteral("other: This display has no native windows; the screen "
                                         "is drawn as a texture")));
}

TEST(PlatformScreenRenderer, AStreamShownBeforeTheViewAppearsOnceItIsReady)
{
    PlatformScreenRenderer renderer;
    Announced announced(renderer);
    renderer.show(std::make_shared<ScreenMediaStream>(51, QString()));
    renderer.onVideoSize(51, {1024, 768});
    // An empty size must not replace the one before it: what is announced later is 1024 x 768.
    renderer.onVideoSize(51, {0, 0});
    EXPECT_TRUE(announced.sizes.empty()) << "no view yet";

    // Declared before the view, so the view is deleted first and leaves its parent. In the other
    // order the host would delete its child and the unique_ptr would delete it again.
    QWidget host;
    std::unique_ptr<QWidget> view(renderer.viewBuilder()(&host));
    EXPECT_TRUE(view->testAttribute(Qt::WA_TransparentForMouseEvents));
    ASSERT_TRUE(processEventsUntil([&] { return renderer.hasView(); }, 2000));
    EXPECT_EQ(announced.sizes, std::vector<QSize>{QSize(1024, 768)});

    renderer.onVideoSize(52, {640, 480});
    EXPECT_EQ(announced.sizes.size(), 1u) << "a stream not shown is not announced";

    // The second call must finish as well, without closing the sizes a second time.
    test::await(renderer.dispose());
    test::await(renderer.dispose());
    EXPECT_EQ(announced.closes, 1);
    renderer.show(std::make_shared<ScreenMediaStream>(52, QString()));
    renderer.onVideoSize(52, {640, 480});
    EXPECT_EQ(announced.sizes.size(), 1u);
}

} // namespace
} // namespace orvo
