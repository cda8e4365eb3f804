#pragma once

#include "core/json_fwd.h"
#include "services/control_plane/connectors/connectors.h"
#include "services/control_plane/gateway/control_plane_requester.h"

#include <QCoro/QCoroTask>

#include <QList>
#include <QString>

#include <cstdint>
#include <memory>

// Business setup prepares one bot to watch an outside business service for its owner: a role,
// a connector with a service token, discovered tools, automatic checks (monitors) made from the
// connector's presets, and a daily briefing (a repeating task whose prompt is built here).
//
// BusinessSetupClient holds no token: the home binds its request function to
// BusinessSetupGateway::businessRequest on a fresh gateway for each call. Its own checks fail
// with FormatError, a feature the server switched off with StateError; failures of the request
// arrive as ControlPlaneException.
namespace orvo {

// One daily briefing: a repeating task of the bot as the schedule-series endpoint lists it.
struct BusinessBriefing {
    QString id; // lower-case UUID
    QString botId;
    QString prompt;
    QString time; // "HH:MM"
    QString timeZone;
    QString state; // "awaiting_approval", "active", "paused", "ended", "cancelled", "declined"

    // "Invalid daily briefing.", then "Invalid item ID." and "Invalid bot ID.".
    static BusinessBriefing fromJson(const Json &value);

    bool operator==(const BusinessBriefing &other) const = default;
};

struct BusinessBriefingPage {
    bool enabled = false; // repeating tasks are allowed on this server
    QString timeZone;
    QList<BusinessBriefing> series; // at most 40

    // "Invalid briefing status." for the flags, then the rules of the rows and the briefings.
    static BusinessBriefingPage fromJson(const Json &reply);
};

// One automatic check of a bot, kept whole as the server sent it.
class BusinessMonitor {
public:
    // "Invalid item ID." for the id, then "Invalid or foreign monitor." unless it is a monitor of
    // `botId` with a name, a version of at least 1 and a paused flag.
    static BusinessMonitor fromJson(const Json &object, const QString &botId);

    const Json &json() const { return *m_object; }
    QString id() const;
    std::int64_t version() const;
    QString botId() const;

private:
    std::shared_ptr<const Json> m_object;
};

struct BusinessMonitors {
    bool enabled = false;            // automatic checks are allowed on this server
    QList<BusinessMonitor> monitors; // at most 50, in the server's order

    static BusinessMonitors fromJson(const Json &reply, const QString &botId);
};

// The prompt of a daily briefing over one connection and tool. `kind` is "support" or
// "operations" ("Choose Support or Operations."); the connection id must be a lower-case UUID
// ("Invalid item ID."). Labels and tool names are written as JSON strings, so quotes in them
// cannot end the quoted text.
QString businessBriefingPrompt(const QString &kind, const QString &connectionId,
                               const QString &serviceLabel, const QString &toolName);

class BusinessSetupClient {
public:
    explicit BusinessSetupClient(ControlPlaneRequester request);

    // The monitor presets of a connector's "monitor_templates" (at most 50), each reduced to
    // "name", "tool", "arguments", "interval_seconds" and "rule".
    QCoro::Task<QList<Json>> presets(QString connectorId);
    QCoro::Task<QList<Connector>> connections();
    // The token is sent once and kept nowhere. It must not be empty after trimming, must have at
    // most 8192 units and no line break anywhere, else "Enter a valid service token.".
    QCoro::Task<> connect(QString connectorId, QString serviceToken);
    QCoro::Task<> disconnect(QString connectorId);
    QCoro::Task<> discover(QString connectorId, QString botId);
    QCoro::Task<BusinessMonitors> monitors(QString botId);
    // Sends nothing when the bot already has a monitor of that connector, tool and name.
    QCoro::Task<> createMonitor(QString botId, QString connectorId, Json preset);
    QCoro::Task<> pause(QString botId, BusinessMonitor monitor, bool paused);
    QCoro::Task<> remove(QString botId, BusinessMonitor monitor);
    QCoro::Task<BusinessBriefingPage> briefings(QString botId);
    // Sends nothing when an active or paused briefing has exactly this prompt.
    QCoro::Task<> scheduleBriefing(QString botId, QString prompt, QString time);
    QCoro::Task<> cancelBriefing(QString botId, BusinessBriefing briefing);

private:
    QCoro::Task<Json> call(QString method, QString path, std::optional<Json> body);
    // A PATCH or DELETE of one monitor, carrying its listed version before `fields`.
    QCoro::Task<> changeMonitor(QString method, QString botId, BusinessMonitor monitor,
                                Json fields);

    ControlPlaneRequester m_request;
};

// The restricted pass-through of business setup, and the monitors an inbox item points at.
class BusinessSetupGateway {
public:
    virtual ~BusinessSetupGateway() = default;

    // GET, POST, PUT, PATCH or DELETE of the connector list, a connector's credential, refresh
    // or tools, or a bot's monitors and repeating tasks (and one of each); anything else fails
    // with ControlPlaneException "Invalid business setup request." and sends nothing.
    virtual QCoro::Task<Json> businessRequest(QString method, QString path,
                                              std::optional<Json> body) = 0;
    // GET /v1/computers/{bot}/monitors, unparsed.
    virtual QCoro::Task<Json> inboxMonitors(QString botId) = 0;
};

} // namespace orvo
