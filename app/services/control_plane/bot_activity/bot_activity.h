#pragma once

#include "core/instant.h"
#include "core/json_fwd.h"

#include <QCoro/QCoroTask>

#include <QList>
#include <QString>

#include <optional>

namespace orvo {

// One thing a bot did or will do: a task it ran, a scheduled run, an action.
struct BotActivity {
    QString id;
    QString botId;
    QString title; // trimmed
    QString summary;
    QString status; // "pending", "running", "completed", "failed", "cancelled" or "uncertain"
    Instant occurredAt;
    std::optional<QString> runId;
    std::optional<QString> scheduleId; // the schedule that started it
    std::optional<Instant> scheduledFor;

    // Strict: every failure is "The Orvo server returned invalid bot activity.".
    static BotActivity fromJson(const Json &value);

    bool operator==(const BotActivity &other) const = default;
};

// The latest activity of one bot, for the card beside its chat.
class BotActivityGateway {
public:
    virtual ~BotActivityGateway() = default;

    // At most 10 items, all of that bot.
    virtual QCoro::Task<QList<BotActivity>> listBotActivity(QString botId) = 0;
};

} // namespace orvo
