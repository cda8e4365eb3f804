#pragma once

#include "core/json_fwd.h"
#include "services/control_plane/attention_inbox/inbox_item.h"

#include <QCoro/QCoroTask>

#include <QString>

#include <optional>

namespace orvo {

class OrvoHomeState;

// One monitor as the bot's monitor list gives it.
struct InboxMonitorEntry {
    bool paused = false;
    // "last_error" is present and not null.
    bool lastCheckFailed = false;

    bool operator==(const InboxMonitorEntry &other) const = default;
};

// The entry whose "id" is `monitorId` among the objects of the reply's "monitors" list; read
// leniently: anything else in the reply is passed over, and a "paused" that is not true is false.
std::optional<InboxMonitorEntry> findInboxMonitor(const Json &reply, const QString &monitorId);

// A monitor item of the inbox: asks the bot's monitors, shows the monitor dialog (rebuilt whenever
// the inbox changes) and opens the bot's chat when the user asks. Fails with a sentence, which the
// launcher turns into its own notice.
QCoro::Task<> openInboxMonitor(OrvoHomeState &home, InboxItem item);

} // namespace orvo
