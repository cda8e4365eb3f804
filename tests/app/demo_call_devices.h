#pragma once

// The audio devices a call of the demo tests uses. There is no sound server in the suite: a test
// tone stands in for the microphone, and a sink measures what the call plays.

#include "services/voice/voice_room_devices.h"

#include <atomic>
#include <memory>

namespace orvo::test {

struct DemoCallDevices {
    struct Heard {
        std::atomic<int> buffers{0};
        std::atomic<double> peak{0.0};
    };

    DemoCallDevices()
    {
        devices.source = QStringLiteral("audiotestsrc is-live=true wave=sine freq=330");
        devices.sink = QStringLiteral("fakesink sync=false");
        devices.heard = [heard = heard](int, double peak) {
            ++heard->buffers;
            double seen = heard->peak.load();
            while (peak > seen && !heard->peak.compare_exchange_weak(seen, peak)) {
            }
        };
    }

    std::shared_ptr<Heard> heard = std::make_shared<Heard>();
    VoiceRoomDevices devices;
};

} // namespace orvo::test
