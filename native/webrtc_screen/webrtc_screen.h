#pragma once

// The remote-screen transport on GStreamer's webrtcbin. This header stays free of GStreamer so the
// rest of the app (and its tests) never compile against it.

#include "services/screen/screen_peer.h"

#include <QCoro/QCoroTask>

#include <QList>
#include <QProcessEnvironment>
#include <QSize>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

class QWidget;

namespace orvo {

class WebRtcScreenConnector;
struct ControlPlaneSettings;

// The media ids of an SDP, one per m-line in order, none where a section names none.
QList<std::optional<QString>> screenSdpMids(const QString &sdp);
// The given mid, else the offer's mid at `mline` when that index is in the list.
std::optional<QString> screenCandidateMid(const std::optional<QString> &mid, int mline,
                                          const QList<std::optional<QString>> &mids);

// The ICE agent's connection states, in the stack's own order.
enum class WebRtcIceConnectionState { fresh, checking, connected, completed, failed, disconnected,
                                      closed };
ScreenIceState screenIceState(WebRtcIceConnectionState state);

// The stack takes one STUN server and any number of TURN servers, each as a URI.
struct WebRtcIceUris {
    std::optional<QString> stunServer;
    QStringList turnServers; // turn(s)://user:credential@host:port, user and credential encoded
};
WebRtcIceUris screenIceUris(const QList<ScreenIceServer> &servers);

// True unless ORVO_NATIVE_VIDEO is exactly "0".
bool useNativeScreenVideo(const QProcessEnvironment &environment);

struct WebRtcScreenPeerOptions {
    // When not empty, the only local addresses the ICE agent gathers on.
    QStringList localAddresses;
};

// Throws DesktopViewerException when the stack cannot make the peer (a missing plug-in, named in
// the log). The renderer must be one of the two below.
QCoro::Task<std::shared_ptr<ScreenPeer>>
createWebRtcScreenPeer(QList<ScreenIceServer> iceServers, std::shared_ptr<ScreenRenderer> renderer,
                       WebRtcScreenPeerOptions options = {});

QCoro::Task<std::shared_ptr<ScreenRenderer>> createTextureScreenRenderer();
// On a display without native windows (offscreen, Wayland without X) this gives the texture
// renderer instead, with one log line.
QCoro::Task<std::shared_ptr<ScreenRenderer>> createPlatformScreenRenderer();
// The platform renderer, or the texture one when `useNativeScreenVideo` says no.
QCoro::Task<std::shared_ptr<ScreenRenderer>> createChosenScreenRenderer();

// The widget that draws the texture with the given id; it shows nothing once the renderer is gone.
QWidget *createScreenTextureView(qint64 textureId, QWidget *parent);

// Gives the connector this stack's peer and the renderer `useNativeScreenVideo` picks; a control
// plane on a loopback address keeps ICE on 127.0.0.1 (the far peer then runs on this machine).
void useWebRtcScreenStack(WebRtcScreenConnector &connector, const ControlPlaneSettings &settings);

// What of the stack is still alive, for tests and benchmarks that check nothing is left behind.
struct WebRtcScreenLiveCounts {
    int pipelines = 0;
    int elements = 0;
    int channels = 0; // data channels
    bool operator==(const WebRtcScreenLiveCounts &other) const = default;
};
WebRtcScreenLiveCounts webRtcScreenLiveCounts();

// Initialises the stack (repeats are harmless). False, with a log line naming it, when a plug-in
// the screen needs is missing.
bool ensureWebRtcScreenStack();

} // namespace orvo
