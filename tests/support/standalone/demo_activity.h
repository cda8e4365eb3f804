#pragma once

#include "core/json_fwd.h"
#include "support/fake_control_plane.h"

#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace orvo::test {

// The demo account's activity: a history of a few hundred items over all bots, read 30 to a page
// with opaque cursors; the runs behind its items with their public events (messages, files with
// real bytes, tool steps, a run of more than 5,000 events, one whose outcome is unknown, one with
// nothing to show); and each bot's ten latest items for the card beside its chat, which change as
// the demo's runs finish.
class DemoActivity {
public:
    using Clock = std::function<qint64()>;
    // A reply body with its "@secs:now-…" times written out.
    using Times = std::function<Json(const Json &)>;
    // A bot's chat files as the run events name them: id, filename, size_bytes, sha256.
    using Files = std::function<QList<Json>(const QString &botId)>;

    // `data` is the whole data file: its bots, and the fixed items of the card replies
    // ("/v1/computers/<bot>/activity") and of "/v1/account/activity", which lead the history.
    DemoActivity(const Json &data, Clock clock, Times times, Files files);
    ~DemoActivity();
    DemoActivity(const DemoActivity &) = delete;
    DemoActivity &operator=(const DemoActivity &) = delete;

    // Answers the account activity, the card replies and the runs of the history; none for any
    // other route.
    std::optional<ScriptedReply> answer(const RecordedRequest &request);

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace orvo::test
