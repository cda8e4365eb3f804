#pragma once

#include "core/form_encoding.h"
#include "core/json_fwd.h"
#include "services/control_plane/gateway/control_plane_gateway.h"
#include "services/control_plane/gateway/control_plane_requester.h"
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
// This frame owns the transport and the settings and makes the JSON call and the byte download;
// each endpoint family is a small object over requester() (and the download where it fetches
// files), built on first use and kept for the gateway's life:
//     co_await gateway.computers().listComputers();
// A new family is its interface beside its records, its class in two files, and its accessor:
// declared here and in ControlPlaneGateway, defined in http_control_plane_gateway.cpp.
class HttpControlPlaneGateway : public ControlPlaneGateway {
public:
    // Checks, in this order: the trusted CA, the base URL, the access token.
    HttpControlPlaneGateway(const QString &accessToken, const ControlPlaneSettings &settings,
                            ControlPlaneGatewayOptions options = {});
    ~HttpControlPlaneGateway() override;
    HttpControlPlaneGateway(const HttpControlPlaneGateway &) = delete;
    HttpControlPlaneGateway &operator=(const HttpControlPlaneGateway &) = delete;

    // The JSON call of this gateway as a request function; valid while the gateway lives.
    ControlPlaneRequester requester();

    QCoro::Task<> checkConnection() override;
    void close() override;

    AgentRunsGateway &runs() override;
    RunHistoryGateway &runHistory() override;
    ChatFeedGateway &chatFeed() override;
    ChatMessagesGateway &chatMessages() override;
    ChatSearchGateway &chatSearch() override;
    PeerActivityGateway &peerActivity() override;
    ComputersGateway &computers() override;
    DesktopGateway &desktop() override;
    BotSystemGateway &botSystem() override;
    DeviceTimeZoneGateway &deviceTimeZone() override;
    DiagnosticsGateway &diagnostics() override;
    AccountProfileEditorGateway &accountProfile() override;
    AccountSettingsGateway &accountSettings() override;
    OwnerAlertsGateway &ownerAlerts() override;
    AccountStorageGateway &storageReport() override;
    AccountSecurityGateway &accountSecurity() override;
    UsageGateway &usage() override;
    KnowledgeSourceManagementGateway &knowledgeSources() override;
    KnowledgeCitationGateway &knowledgeCitations() override;
    MemoryGateway &memory() override;
    ResearchGateway &research() override;
    TeachingGateway &teaching() override;
    AbsoluteScheduledTaskGateway &scheduledTasks() override;
    ScheduleSeriesGateway &scheduleSeries() override;
    AccountCalendarGateway &calendar() override;
    CalendarInviteGateway &calendarInvites() override;
    MacCalendarGateway &macCalendar() override;
    AccountContactsGateway &contacts() override;
    AccountActivityGateway &accountActivity() override;
    BotActivityGateway &botActivity() override;
    VoiceGateway &voice() override;
    TelephonyGateway &telephony() override;
    TextingGateway &texting() override;
    BotMailGateway &mail() override;
    HomeGateway &home() override;
    AttentionInboxGateway &attentionInbox() override;
    ConnectorsGateway &connectors() override;
    AccountAttachmentsGateway &accountAttachments() override;
    BusinessSetupGateway &businessSetup() override;

protected:
    enum class EmptyReply { refused, allowed };

    // The JSON call: `path` begins with "/v1/" and holds identifiers already percent-encoded;
    // without a body an empty body is sent. The reply must be a JSON object (or empty, when
    // allowed, giving an empty object).
    QCoro::Task<Json> request(QString method, QString path, std::optional<Json> body,
                              form::QueryPairs query, EmptyReply empty = EmptyReply::refused);
    // The same call up to its reply's body, which it hands back unread.
    QCoro::Task<QByteArray> requestText(QString method, QString path, std::optional<Json> body,
                                        form::QueryPairs query);
    // A GET of the body as bytes, cancelled the moment it passes `maxBytes`.
    QCoro::Task<QByteArray> requestBytes(QString path, std::int64_t maxBytes);
    // The absolute URL of an operation path and query.
    QUrl endpoint(const QString &path, const form::QueryPairs &query = {}) const;

private:
    ControlPlaneDownloader downloader();
    // The JSON call handing back the reply's body unread.
    ControlPlaneTextRequester textRequester();
    // The JSON call taking an empty 2xx body as an empty object.
    ControlPlaneRequester emptyReplyRequester();

    QString m_accessToken;
    QUrl m_baseUrl;
    Clock *m_clock;
    ControlPlaneGatewayOptions m_options;
    std::unique_ptr<http::HttpTransport> m_transport;

    // The families, built on first use (http_control_plane_gateway.cpp).
    std::unique_ptr<AgentRunsGateway> m_runs;
    std::unique_ptr<RunHistoryGateway> m_runHistory;
    std::unique_ptr<ChatFeedGateway> m_chatFeed;
    std::unique_ptr<ChatMessagesGateway> m_chatMessages;
    std::unique_ptr<ChatSearchGateway> m_chatSearch;
    std::unique_ptr<PeerActivityGateway> m_peerActivity;
    std::unique_ptr<ComputersGateway> m_computers;
    std::unique_ptr<DesktopGateway> m_desktop;
    std::unique_ptr<BotSystemGateway> m_botSystem;
    std::unique_ptr<DeviceTimeZoneGateway> m_deviceTimeZone;
    std::unique_ptr<DiagnosticsGateway> m_diagnostics;
    std::unique_ptr<AccountProfileEditorGateway> m_accountProfile;
    std::unique_ptr<AccountSettingsGateway> m_accountSettings;
    std::unique_ptr<OwnerAlertsGateway> m_ownerAlerts;
    std::unique_ptr<AccountStorageGateway> m_storageReport;
    std::unique_ptr<AccountSecurityGateway> m_accountSecurity;
    std::unique_ptr<UsageGateway> m_usage;
    std::unique_ptr<KnowledgeSourceManagementGateway> m_knowledgeSources;
    std::unique_ptr<KnowledgeCitationGateway> m_knowledgeCitations;
    std::unique_ptr<MemoryGateway> m_memory;
    std::unique_ptr<ResearchGateway> m_research;
    std::unique_ptr<TeachingGateway> m_teaching;
    std::unique_ptr<AbsoluteScheduledTaskGateway> m_scheduledTasks;
    std::unique_ptr<ScheduleSeriesGateway> m_scheduleSeries;
    std::unique_ptr<AccountCalendarGateway> m_calendar;
    std::unique_ptr<CalendarInviteGateway> m_calendarInvites;
    std::unique_ptr<MacCalendarGateway> m_macCalendar;
    std::unique_ptr<AccountContactsGateway> m_contacts;
    std::unique_ptr<AccountActivityGateway> m_accountActivity;
    std::unique_ptr<BotActivityGateway> m_botActivity;
    std::unique_ptr<VoiceGateway> m_voice;
    std::unique_ptr<TelephonyGateway> m_telephony;
    std::unique_ptr<TextingGateway> m_texting;
    std::unique_ptr<BotMailGateway> m_mail;
    std::unique_ptr<HomeGateway> m_home;
    std::unique_ptr<AttentionInboxGateway> m_attentionInbox;
    std::unique_ptr<ConnectorsGateway> m_connectors;
    std::unique_ptr<AccountAttachmentsGateway> m_accountAttachments;
    std::unique_ptr<BusinessSetupGateway> m_businessSetup;
};

} // namespace orvo
