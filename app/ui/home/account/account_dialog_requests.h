#pragma once

#include "core/instant.h"
#include "core/session_guard.h"
#include "models/chat_records.h"
#include "services/control_plane/account_activity/account_activity.h"
#include "services/control_plane/bot_activity/bot_activity.h"
#include "services/control_plane/gateway/control_plane_requester.h"
#include "services/control_plane/runs/agent_runs.h"

#include <QCoro/QCoroTask>

#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace orvo {

class AppStore;

// One run with every event read for it, in sequence order; truncated when the last page read was
// the tenth and full.
struct ActivityRunDetails {
    AgentRun run;
    QList<AgentRunEvent> events;
    bool truncated = false;
};

using ActivityRunLoader =
    std::function<QCoro::Task<ActivityRunDetails>(QString runId, QString botId)>;
// Bot (none for all), cursor, limit.
using ActivityPageLoader = std::function<QCoro::Task<AccountActivityPage>(
    std::optional<QString> botId, std::optional<QString> cursor, int limit)>;
// Opens a file of a run in the document viewer; its failures are told by the opener.
using AttachmentOpener = std::function<QCoro::Task<>(ChatAttachmentRef attachment)>;

// What the run result dialog is opened with.
struct ActivityResultRequest {
    BotPtr bot;
    SessionGuard guard;
    ActivityRunLoader loadRun;
    AttachmentOpener downloadAttachment;
    std::optional<QString> runId;
    std::optional<Instant> scheduledFor;
    QString status;
    QString prompt;
};

// What the account activity history dialog is opened with.
struct ActivityHistoryRequest {
    QList<BotPtr> bots;
    std::shared_ptr<const BotActivity> initialActivity;
    QString initialBotId;
    SessionGuard guard;
    ActivityPageLoader loadPage;
    ActivityRunLoader loadRun;
    AttachmentOpener downloadAttachment;
};

// What the business setup dialog of one bot is opened with.
struct BusinessSetupRequest {
    QString botId;
    QString botName;
    // The business setup client's request function.
    ControlPlaneRequester request;
    // True while the session that opened the dialog holds and the bot is still stored.
    std::function<bool()> isCurrent;
    std::shared_ptr<AppStore> store;
};

} // namespace orvo
