#pragma once

#include "core/json_fwd.h"
#include "support/fake_control_plane.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace orvo::test {

// Control of Nova's live desktop and teaching on it: the control lease (acquire, renew, release
// with real tokens, generations and input sequences), input receipts, and teaching sessions
// whose steps are the input the computer recorded between two capture barriers. A barrier is the
// computer's acknowledgement "applied:N": N inputs had arrived when it was taken. Everything
// lasts as long as the service runs.
class DemoDesktop {
public:
    using Clock = std::function<qint64()>; // milliseconds since the epoch
    // The "in" messages the computer received, in order.
    using RecordedInputs = std::function<QList<QByteArray>()>;

    // `data` is the bot's block of the data file's "live_desktop": its "teaching_sessions"
    // (state, lease generation, steps with events and explanations) are there from the start, and
    // leases start above "lease_generation_before".
    DemoDesktop(QString botId, const Json &data, Clock clock, RecordedInputs inputs);
    ~DemoDesktop();
    DemoDesktop(const DemoDesktop &) = delete;
    DemoDesktop &operator=(const DemoDesktop &) = delete;

    // Answers the bot's control and teaching routes and /v1/teaching-sessions/<id> of its own
    // sessions; none for any other request. The bot's session list puts its own sessions before
    // those `elsewhere` lists (the chat details' demonstrations).
    std::optional<ScriptedReply>
    answer(const RecordedRequest &request,
           const std::function<std::optional<ScriptedReply>()> &elsewhere = {});

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace orvo::test
