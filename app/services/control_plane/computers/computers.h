#pragma once

#include "core/json_fwd.h"

#include <QCoro/QCoroTask>

#include <QList>
#include <QString>

#include <optional>

namespace orvo {

// The state of one bot's remote computer as the control plane reports it.
struct RemoteComputer {
    QString botId;
    QString state;
    QString desiredState = QStringLiteral("unknown");
    QString actualState = QStringLiteral("unknown");
    bool desktopReady = false;
    bool homeLocked = false; // only while the desktop is not ready

    // The remote desktop may be opened: running, and either ready or showing its locked home.
    bool desktopAvailable() const;

    // Reads a "computer" object; fails with "The Orvo server returned an invalid computer record.".
    static RemoteComputer fromJson(const Json &object);

    bool operator==(const RemoteComputer &other) const = default;
};

// A bot's workspace settings.
struct BotWorkspace {
    QString name;
    QString description;
    QString instructions;
    QString conversationId;                        // the server conversation its runs belong to
    QString autonomy = QStringLiteral("balanced"); // "cautious", "balanced" or "autonomous"

    // Reads a "workspace" object; fails with "The Orvo server returned invalid teammate settings.".
    static BotWorkspace fromJson(const Json &value);

    bool operator==(const BotWorkspace &other) const = default;
};

// The optional parts of a provisioning request. A key that is specified is sent, with null when
// its value is none; one that is not specified is left out.
struct ProvisionOptions {
    std::optional<QString> modelProfileId = std::nullopt; // a UUID, sent lower-cased
    bool modelProfileSpecified = false;
    std::optional<QString> reasoningEffort =
        std::nullopt; // "minimal", "low", "medium", "high", "xhigh" or "max"
    bool reasoningEffortSpecified = false;
};

// Bots' computers and workspaces on the control plane.
class ComputersGateway {
public:
    virtual ~ComputersGateway() = default;

    virtual QCoro::Task<RemoteComputer> getComputer(QString botId) = 0;
    virtual QCoro::Task<QList<RemoteComputer>> listComputers() = 0;
    virtual QCoro::Task<RemoteComputer> provision(QString botId, QString description,
                                                  QString instructions, int memoryMb, QString name,
                                                  ProvisionOptions options = {}) = 0;
    virtual QCoro::Task<RemoteComputer> deleteComputer(QString botId) = 0;
    virtual QCoro::Task<RemoteComputer> start(QString botId) = 0;
    virtual QCoro::Task<RemoteComputer> stop(QString botId) = 0;
    virtual QCoro::Task<BotWorkspace> getWorkspace(QString botId) = 0;
    // `fields`: a JSON object with some of "name", "description", "instructions", "autonomy".
    virtual QCoro::Task<BotWorkspace> updateWorkspace(QString botId, Json fields) = 0;
};

} // namespace orvo
