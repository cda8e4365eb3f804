/*
 * Translates between the remote screen's own types and the shared WebRTC rules, without keeping
 * any state, and reads the switch for native video.
 */
#include "webrtc_screen.h"

#include "webrtc_rules.h"

#include <QRegularExpression>

namespace orvo {

QList<std::optional<QString>> screenSdpMids(const QString &sdp)
{
    return gst::sdpMids(sdp);
}

std::optional<QString> screenCandidateMid(const std::optional<QString> &mid, int mline,
                                          const QList<std::optional<QString>> &mids)
{
    // The candidate's own id wins. Otherwise the line index picks one: mline 1 with the mids "a",
    // "b" gives "b", while -1 or 2 gives none.
    if (mid)
        return mid;
    if (mline >= 0 && mline < mids.size())
        return mids[mline];
    return std::nullopt;
}

ScreenIceState screenIceState(WebRtcIceConnectionState state)
{
    switch (state) {
    case WebRtcIceConnectionState::connected:
    case WebRtcIceConnectionState::completed:
        return ScreenIceState::connected;
    case WebRtcIceConnectionState::disconnected:
        return ScreenIceState::disconnected;
    case WebRtcIceConnectionState::failed:
        return ScreenIceState::failed;
    case WebRtcIceConnectionState::closed:
        return ScreenIceState::closed;
    // A connection that has not begun counts as checking too.
    case WebRtcIceConnectionState::fresh:
    case WebRtcIceConnectionState::checking:
        break;
    }
    return ScreenIceState::checking;
}

WebRtcIceUris screenIceUris(const QList<ScreenIceServer> &servers)
{
    QList<gst::IceServerSpec> specs;
    for (const ScreenIceServer &server : servers)
        specs.append({server.urls, server.username, server.credential});
    gst::IceUris uris = gst::iceUris(specs);
    return {std::move(uris.stunServer), std::move(uris.turnServers)};
}

bool useNativeScreenVideo(const QProcessEnvironment &environment)
{
    // An unset variable reads as an empty string, so native video stays on; just the exact value
    // "0" turns it off.
    return environment.value(QStringLiteral("ORVO_NATIVE_VIDEO")) != QLatin1String("0");
}

} // namespace orvo
