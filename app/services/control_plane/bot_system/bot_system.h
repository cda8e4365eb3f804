#pragma once

#include "core/instant.h"
#include "core/json_fwd.h"

#include <QCoro/QCoroTask>

#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

namespace orvo {

// A bot computer's system: its base image and the software the bot installed on top of it.
struct BotSystem {
    bool enabled = false;    // the bot can install system software
    bool homeLocked = false; // the installed state cannot be read now
    std::int64_t usedBytes = 0;
    std::int64_t quotaBytes = 0;
    std::optional<QString> baseVersion;
    std::optional<QString> currentBase;
    QStringList packages;
    QStringList sources;
    bool localFiles = false;                // files added outside packages
    QString state = QStringLiteral("none"); // replay: "none", "pending", "failed" or "ready"
    QStringList missing;                    // packages the replay could not install
    bool resetPending = false;              // a reset happens at the next restart
    std::optional<Instant> recordedAt;

    // The base changed since the bot's system was recorded.
    bool updateWaiting() const;

    // Reads a "system" object leniently: a missing or mistyped key gives its default. Never fails.
    static BotSystem fromJson(const Json &object);

    bool operator==(const BotSystem &other) const = default;
};

// The operations of a bot's system card.
class BotSystemGateway {
public:
    virtual ~BotSystemGateway() = default;

    // None when the server or bot has no system record (404).
    virtual QCoro::Task<std::optional<BotSystem>> botSystem(QString botId) = 0;
    // Asks for a reset at the computer's next restart.
    virtual QCoro::Task<> resetBotSystem(QString botId) = 0;
};

} // namespace orvo
