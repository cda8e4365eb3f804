#pragma once

#include <QString>

#include <functional>

namespace orvo {

// The audio devices of voice calls, as GStreamer bin descriptions: the app's are the desktop's
// own; tests and benchmarks give a test tone and a sink that counts what arrives.
struct VoiceRoomDevices {
    QString source = QStringLiteral("autoaudiosrc");
    QString sink = QStringLiteral("autoaudiosink");
    // Sees every decoded buffer of the agent's voice before the sink (samples, peak 0 to 1), on a
    // streaming thread; for tests and benchmarks.
    std::function<void(int samples, double peak)> heard;
};

} // namespace orvo
