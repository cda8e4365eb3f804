// The WebRTC module's entry: App's table of the remote screen's and the voice room's stacks.

#include "services/webrtc/webrtc_module.h"

#include "voice_room.h"
#include "webrtc_rules.h"
#include "webrtc_screen.h"

#include "platform/package_info.h"

namespace orvo {
namespace {

QCoro::Task<std::shared_ptr<ScreenPeer>> createScreenPeer(QList<ScreenIceServer> iceServers,
                                                          std::shared_ptr<ScreenRenderer> renderer,
                                                          QString controlPlaneHost)
{
    WebRtcScreenPeerOptions options;
    options.localAddresses = gst::localAddressesForServer(controlPlaneHost);
    return createWebRtcScreenPeer(std::move(iceServers), std::move(renderer), std::move(options));
}

std::shared_ptr<VoiceMediaRoom> createVoiceRoom(VoiceRoomOptions options, VoiceRoomDevices devices,
                                                Clock *clock)
{
    LiveKitVoiceRoomConfig config;
    config.devices = std::move(devices);
    config.clock = clock;
    return createLiveKitVoiceRoom(std::move(options), std::move(config));
}

} // namespace
} // namespace orvo

extern "C" __attribute__((visibility("default"))) const orvo::WebRtcModuleStack *
orvoWebRtcStack(const orvo::WebRtcModuleContext *context)
{
    // This module's copy of the package description starts out empty: it takes App's.
    if (context && context->package)
        orvo::PackageInfo::handIn(*context->package);
    static const orvo::WebRtcModuleStack stack{
        &orvo::createScreenPeer,
        &orvo::createChosenScreenRenderer,
        &orvo::createScreenTextureView,
        &orvo::createVoiceRoom,
    };
    return &stack;
}
