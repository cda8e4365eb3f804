#pragma once

#include "core/form_encoding.h"
#include "core/json_fwd.h"
#include "services/control_plane/gateway/control_plane_gateway.h"
#include "services/control_plane/chat/gateway_chat_feed.h"
#include "services/control_plane/chat/gateway_chat_messages.h"
#include "services/control_plane/chat_search/gateway_chat_search.h"
#include "services/control_plane/peer_activity/gateway_peer_activity.h"
#include "services/control_plane/runs/gateway_runs.h"
#include "services/control_plane/transport/http_transport.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <cstdint>
#include <memory>
#include <optional>

namespace orvo {

class Clock;
struct ControlPlaneSettings;

// Seams for tests: the clock that times requests and reads "now", and the time limits.
struct ControlPlaneGatewayOptions {
    Clock *clock = nullptr; // the system clock when none
    http::Timeouts jsonCall = http::Timeouts::jsonCall();
    http::Timeouts download = http::Timeouts::download();
};

// The client's door to the control-plane server (everything but signing in). Built for one
// operation from the access token and the connection settings, then closed; the desktop viewer
// keeps one for the life of its dialog. Every failure is a ControlPlaneException with a finished
// sentence. Requests never follow redirects and are never retried.
//
// The operations are split by endpoint family over gateway_*.cpp; each family adds only its paths,
// bodies and reply checks to the JSON call request() and the byte download requestBytes().
class HttpControlPlaneGateway : public ControlPlaneGateway,
                                public GatewayRuns,
                                public GatewayChatFeed,
                                public GatewayChatMessages,
                                public GatewayChatSearch,
                                public GatewayPeerActivity {
public:
    // Checks, in this order: the trusted CA, the base URL, the access token.
    HttpControlPlaneGateway(const QString &accessToken, const ControlPlaneSettings &settings,
                            ControlPlaneGatewayOptions options = {});
    ~HttpControlPlaneGateway() override;
    HttpControlPlaneGateway(const HttpControlPlaneGateway &) = delete;
    HttpControlPlaneGateway &operator=(const HttpControlPlaneGateway &) = delete;

    // The JSON call of this gateway as a request function for sub-clients; valid while it lives.
    ControlPlaneRequester requester();

    QCoro::Task<> checkConnection() override;
    void close() override;

    QCoro::Task<RemoteComputer> getComputer(QString botId) override;
    QCoro::Task<QList<RemoteComputer>> listComputers() override;
    QCoro::Task<RemoteComputer> provision(QString botId, QString description, QString instructions,
                                          int memoryMb, QString name,
                                          ProvisionOptions options = {}) override;
    QCoro::Task<RemoteComputer> deleteComputer(QString botId) override;
    QCoro::Task<RemoteComputer> start(QString botId) override;
    QCoro::Task<RemoteComputer> stop(QString botId) override;
    QCoro::Task<BotWorkspace> getWorkspace(QString botId) override;
    QCoro::Task<BotWorkspace> updateWorkspace(QString botId, Json fields) override;

    QCoro::Task<DesktopLaunchTicket> createDesktopSession(QString botId) override;
    QCoro::Task<DesktopControlLease> acquireDesktopControl(QString botId) override;
    QCoro::Task<DesktopControlLease> renewDesktopControl(QString botId,
                                                         DesktopControlLease lease) override;
    QCoro::Task<> releaseDesktopControl(QString botId, DesktopControlLease lease) override;
    QCoro::Task<DesktopInputReceipt> sendDesktopInput(QString botId, DesktopControlLease lease,
                                                      std::int64_t sequence, Json events) override;

    QCoro::Task<std::optional<BotSystem>> botSystem(QString botId) override;
    QCoro::Task<> resetBotSystem(QString botId) override;

protected:
    enum class EmptyReply { refused, allowed };

    // The JSON call: `path` begins with "/v1/" and holds identifiers already percent-encoded;
    // without a body an empty body is sent. The reply must be a JSON object (or empty, when
    // allowed, giving an empty object).
    QCoro::Task<Json> request(QString method, QString path, std::optional<Json> body,
                              form::QueryPairs query, EmptyReply empty = EmptyReply::refused);
    // A GET of the body as bytes, cancelled the moment it passes `maxBytes`.
    QCoro::Task<QByteArray> requestBytes(QString path, std::int64_t maxBytes);
    // The absolute URL of an operation path and query.
    QUrl endpoint(const QString &path, const form::QueryPairs &query = {}) const;
    Clock &clock() const { return *m_clock; }

private:
    // The frame as the endpoint families above reach it (gateway_frame_access.cpp).
    QCoro::Task<Json> frameRequest(QString method, QString path, std::optional<Json> body,
                                   form::QueryPairs query) override;
    QCoro::Task<QByteArray> frameRequestBytes(QString path, std::int64_t maxBytes) override;

    QString m_accessToken;
    QUrl m_baseUrl;
    Clock *m_clock;
    ControlPlaneGatewayOptions m_options;
    std::unique_ptr<http::HttpTransport> m_transport;
};

} // namespace orvo
