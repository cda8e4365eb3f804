/*
 * Plugs this GStreamer stack into the connector that the rest of the app opens screens with.
 * useWebRtcScreenStack only stores two factories; nothing of GStreamer's pipeline is made until
 * the connector calls them. The peer factory carries options fixed at that moment, while the
 * renderer factory decides anew on each call.
 */
#include "webrtc_screen.h"

#include "gst_support.h"

#include "models/control_plane_settings.h"
#include "services/screen/screen_session.h"

#include <QUrl>

namespace orvo {

namespace {

// The plug-ins the receiving side cannot work without.
constexpr const char *kRequiredFactories[] = {
    "webrtcbin",   "nicesrc",    "nicesink",     "dtlssrtpenc", "dtlssrtpdec",  "sctpenc",
    "sctpdec",     "rtpvp8depay", "vp8dec",      "rtph264depay", "avdec_h264",  "decodebin",
    "videoconvert", "videoscale", "appsink",     "queue",       "capsfilter",   "fakesink",
};

} // namespace

void useWebRtcScreenStack(WebRtcScreenConnector &connector, const ControlPlaneSettings &settings)
{
    WebRtcScreenPeerOptions options;
    // Worked out once and captured by value below, so a later change of the settings does not
    // reach peers made through this connector.
    options.localAddresses = gst::localAddressesForServer(QUrl(settings.baseUrl).host());
    connector.createPeer = [options](QList<ScreenIceServer> servers,
                                     std::shared_ptr<ScreenRenderer> renderer) {
        return createWebRtcScreenPeer(std::move(servers), std::move(renderer), options);
    };
    connector.createRenderer = &createChosenScreenRenderer;
}

QCoro::Task<std::shared_ptr<ScreenRenderer>> createChosenScreenRenderer()
{
    // The process environment is read on each call, not kept.
    if (useNativeScreenVideo(QProcessEnvironment::systemEnvironment()))
        return createPlatformScreenRenderer();
    return createTextureScreenRenderer();
}

bool ensureWebRtcScreenStack()
{
    return gst::startStack(kRequiredFactories, "The screen video stack");
}

WebRtcScreenLiveCounts webRtcScreenLiveCounts()
{
    const gst::LiveCounts counts = gst::liveCounts();
    return {counts.pipelines, counts.elements, counts.channels};
}

} // namespace orvo
