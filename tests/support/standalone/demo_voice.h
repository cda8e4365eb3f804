#pragma once

#include "core/json_fwd.h"
#include "demo_service.h"
#include "support/fake_control_plane.h"

#include <QStringList>

#include <functional>

#include <memory>
#include <optional>

namespace orvo::test {

// The demo bots' voice calls: Nova's call history (in-app and phone calls, two pages of 20), the
// transcripts of its calls (complete, partial, live, and one the server has none of), and the
// sessions a call starts: a grant whose media room is on the service's own host and port at
// "/voice-media", its status while it lasts, and its end, after which it joins the history. What
// it starts with comes from the data file's "voice_calls" block, times already filled in.
class DemoVoice {
public:
    DemoVoice(const Json &voiceCalls, DemoService::Clock clock);
    ~DemoVoice();
    DemoVoice(const DemoVoice &) = delete;
    DemoVoice &operator=(const DemoVoice &) = delete;

    // Answers the voice history, session and transcript paths; none for any other.
    std::optional<ScriptedReply> answer(const RecordedRequest &request, const QStringList &parts);

    // Whether a grant of this run carried `token`: the media room takes those only.
    bool issuedRoomToken(const QString &token) const;
    // The lines the bot speaks in a live call ("live_call" of the data block), in order.
    QStringList liveCallLines() const;
    // How many of them the media room has spoken so far in the running call: an ended call's
    // transcript holds those.
    void setSpokenLines(std::function<int()> spoken);

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace orvo::test
