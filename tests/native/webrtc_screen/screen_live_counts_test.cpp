#include "screen_channels.h"

#include "gst_support.h"
#include "webrtc_screen.h"

#include "support/async.h"

#include <gtest/gtest.h>

namespace orvo {
namespace {

using test::processEventsUntil;

bool settlesAt(const WebRtcScreenLiveCounts &expected)
{
    return processEventsUntil(
        [&] {
            gst::waitForTearDowns();
            return webRtcScreenLiveCounts() == expected;
        },
        8000);
}

// The check that nothing of a session stays behind leaves a data channel's own source and sink to
// the library and counts the channels instead: a channel kept past its pipeline still shows, and so
// does any element of our own.
TEST(ScreenLiveCounts, AKeptDataChannelOrElementShowsAfterItsPipelineWent)
{
    ASSERT_TRUE(ensureWebRtcScreenStack());
    ASSERT_TRUE(settlesAt({}));
    GstElement *pipeline = gst::makeCountedPipeline("counts-rig");
    gst_object_ref_sink(pipeline);
    GstElement *webrtc = gst::makeElement("webrtcbin");
    GstElement *source = gst::makeElement("appsrc");
    GstElement *sink = gst::makeElement("fakesink");
    gst_bin_add_many(GST_BIN(pipeline), webrtc, source, sink, nullptr);
    gst_element_link(source, sink);
    // webrtcbin makes channels only once it is past NULL.
    ASSERT_NE(gst_element_set_state(pipeline, GST_STATE_READY), GST_STATE_CHANGE_FAILURE);
    const gst::ScreenChannels channels = gst::createScreenChannels(webrtc);
    ASSERT_TRUE(channels.ctl && channels.ptr);
    gst_object_ref(source);
    EXPECT_EQ(webRtcScreenLiveCounts().channels, 2);

    g_object_unref(channels.ptr);
    gst::tearDownOnWorker(pipeline);
    // The kept channel and our own kept appsrc; nothing else.
    const gst::ScreenChannels kept = channels;
    EXPECT_TRUE(settlesAt({0, 1, 1})) << webRtcScreenLiveCounts().elements << " elements ("
                                     << gst::liveElementNames() << "), "
                                     << webRtcScreenLiveCounts().channels << " channels";

    gst_object_unref(source);
    g_object_unref(kept.ctl);
    EXPECT_TRUE(settlesAt({})) << gst::liveElementNames();
}

} // namespace
} // namespace orvo
