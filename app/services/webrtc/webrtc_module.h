#pragma once

// The WebRTC stacks, the remote screen's peer and renderers and the voice call's room, live in a
// module beside App (libOrvoWebRtc.so): GStreamer with its WebRTC, SDP, app, video and audio
// libraries, libnice and protobuf are mapped with the first live desktop or call instead of at
// every start. App reaches the module only through the table below and the seams it already has
// (the screen connector's factories, the voice room factory).

#include "services/screen/screen_peer.h"
#include "services/voice/voice_media_room.h"
#include "services/voice/voice_room_devices.h"

#include <QCoro/QCoroTask>

#include <QList>
#include <QString>

#include <memory>

class QWidget;

namespace orvo {

class Clock;
class WebRtcScreenConnector;
struct ControlPlaneSettings;
struct PackageInfo;

// What App hands the module at its first use: state whose copy in the module would otherwise
// start out empty.
struct WebRtcModuleContext {
    // The install's package description App was handed (the room's signalling names the version).
    const PackageInfo *package = nullptr;
};

// The module's stacks; the table lives as long as the process.
struct WebRtcModuleStack {
    // The screen peer of one offer epoch on `renderer` (one of the module's renderers); a control
    // plane on a loopback `controlPlaneHost` keeps ICE on 127.0.0.1. Throws
    // DesktopViewerException.
    QCoro::Task<std::shared_ptr<ScreenPeer>> (*createScreenPeer)(
        QList<ScreenIceServer> iceServers, std::shared_ptr<ScreenRenderer> renderer,
        QString controlPlaneHost);
    // The renderer ORVO_NATIVE_VIDEO picks: the native one, else the texture one.
    QCoro::Task<std::shared_ptr<ScreenRenderer>> (*createScreenRenderer)();
    // The widget drawing a texture renderer's texture.
    QWidget *(*createScreenTextureView)(qint64 textureId, QWidget *parent);
    // A room on the room server's signalling and webrtcbin media; every timer on `clock`.
    std::shared_ptr<VoiceMediaRoom> (*createVoiceRoom)(VoiceRoomOptions options,
                                                       VoiceRoomDevices devices, Clock *clock);
};

inline constexpr char kWebRtcModuleFile[] = "libOrvoWebRtc.so";
inline constexpr char kWebRtcModuleEntry[] = "orvoWebRtcStack";
// The module's entry: takes in the context, then gives the stack. Called once, on the UI thread.
using WebRtcModuleEntry = const WebRtcModuleStack *(*)(const WebRtcModuleContext *context);

// The module of `moduleDirectory`, or why there is none.
struct WebRtcModuleLoad {
    const WebRtcModuleStack *stack = nullptr;
    // The finished sentence when `stack` is null; it is logged once.
    QString failure;
};

// Loads the module of `moduleDirectory` on a worker thread at the first call (mapping its
// libraries takes tens of milliseconds), enters it on the UI thread and keeps it; later calls
// complete at once with the same answer. UI thread only.
QCoro::Task<WebRtcModuleLoad> loadWebRtcModule(QString moduleDirectory);

// Gives the connector the module's renderer and peer: the first awaits the module, and without
// it fails with DesktopViewerException and the module's sentence.
void useWebRtcModuleScreen(WebRtcScreenConnector &connector, const ControlPlaneSettings &settings,
                           QString moduleDirectory);

// The module's view of a texture; nullptr while no module is loaded (no texture exists then).
QWidget *createWebRtcModuleTextureView(qint64 textureId, QWidget *parent);

// Rooms whose first connect awaits the module and then joins through the module's room; without
// the module the connect fails with VoiceRoomFailure and the module's sentence.
VoiceMediaRoomFactory webRtcModuleVoiceRoomFactory(VoiceRoomDevices devices, Clock *clock,
                                                   QString moduleDirectory);

} // namespace orvo
