#pragma once

#include "services/voice/voice_call_controller.h"

#include <QList>

#include <functional>
#include <optional>

namespace orvo::test {

// A controller whose flags the test sets; it records each start and end.
class RecordingVoiceController final : public VoiceCallController {
public:
    bool starting = false;
    bool ending = false;
    bool media = false;
    std::optional<QString> active;
    std::optional<QString> failure;
    QList<VoiceCallStart> starts;
    QList<bool> ends;
    // Runs inside start(), before it returns.
    std::function<QCoro::Task<>(VoiceCallStart &)> during;

    bool isStarting() const override { return starting; }
    bool isEnding() const override { return ending; }
    bool hasMediaClient() const override { return media; }
    std::optional<QString> activeBotId() const override { return active; }
    std::optional<QString> errorMessage() const override { return failure; }
    QCoro::Task<> start(VoiceCallStart call) override
    {
        starts.append(std::move(call));
        if (during) {
            QCoro::Task<> running = during(starts.last());
            co_await std::move(running);
        }
    }
    QCoro::Task<> end(bool endServerSession) override
    {
        ends.append(endServerSession);
        co_return;
    }
    void notify() { emit changed(); }
};

} // namespace orvo::test
