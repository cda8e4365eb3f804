#pragma once

#include <QCoro/QCoroTask>

#include <functional>

namespace orvo {

class AccountProfileEditorGateway;
class AccountSecurityGateway;
class AccountSettingsGateway;
class AccountStorageGateway;
class AbsoluteScheduledTaskGateway;
class AccountActivityGateway;
class AccountCalendarGateway;
class AccountContactsGateway;
class AgentRunsGateway;
class AccountAttachmentsGateway;
class AttentionInboxGateway;
class BusinessSetupGateway;
class ConnectorsGateway;
class HomeGateway;
class BotActivityGateway;
class BotSystemGateway;
class ChatFeedGateway;
class ChatMessagesGateway;
class CalendarInviteGateway;
class ChatSearchGateway;
class ComputersGateway;
class DesktopGateway;
class DeviceTimeZoneGateway;
class DiagnosticsGateway;
class OwnerAlertsGateway;
class KnowledgeCitationGateway;
class KnowledgeSourceManagementGateway;
class MemoryGateway;
class MacCalendarGateway;
class PeerActivityGateway;
class ResearchGateway;
class RunHistoryGateway;
class UsageGateway;
class ScheduleSeriesGateway;
class TeachingGateway;
class VoiceGateway;
class TelephonyGateway;
class TextingGateway;
class BotMailGateway;

// The control plane as the rest of the client sees it: the connection, and one narrow interface
// per endpoint family (declared next to the family's records). Callers take the family they use,
// so a test fakes that family alone. HttpControlPlaneGateway implements it over HTTPS; a family
// object lives as long as the gateway that handed it out.
class ControlPlaneGateway {
public:
    virtual ~ControlPlaneGateway() = default;

    // Completes when the server accepts the token and answers.
    virtual QCoro::Task<> checkConnection() = 0;
    // Aborts what is in flight; later requests fail. Never fails, harmless twice.
    virtual void close() = 0;

    virtual AgentRunsGateway &runs() = 0;
    virtual RunHistoryGateway &runHistory() = 0;
    virtual ChatFeedGateway &chatFeed() = 0;
    virtual ChatMessagesGateway &chatMessages() = 0;
    virtual ChatSearchGateway &chatSearch() = 0;
    virtual PeerActivityGateway &peerActivity() = 0;
    virtual ComputersGateway &computers() = 0;
    virtual DesktopGateway &desktop() = 0;
    virtual BotSystemGateway &botSystem() = 0;
    virtual DeviceTimeZoneGateway &deviceTimeZone() = 0;
    virtual DiagnosticsGateway &diagnostics() = 0;
    virtual AccountProfileEditorGateway &accountProfile() = 0;
    virtual AccountSettingsGateway &accountSettings() = 0;
    virtual OwnerAlertsGateway &ownerAlerts() = 0;
    virtual AccountStorageGateway &storageReport() = 0;
    virtual AccountSecurityGateway &accountSecurity() = 0;
    virtual UsageGateway &usage() = 0;
    virtual KnowledgeSourceManagementGateway &knowledgeSources() = 0;
    virtual KnowledgeCitationGateway &knowledgeCitations() = 0;
    virtual MemoryGateway &memory() = 0;
    virtual ResearchGateway &research() = 0;
    virtual TeachingGateway &teaching() = 0;
    virtual AbsoluteScheduledTaskGateway &scheduledTasks() = 0;
    virtual ScheduleSeriesGateway &scheduleSeries() = 0;
    virtual AccountCalendarGateway &calendar() = 0;
    virtual CalendarInviteGateway &calendarInvites() = 0;
    virtual MacCalendarGateway &macCalendar() = 0;
    virtual AccountContactsGateway &contacts() = 0;
    virtual AccountActivityGateway &accountActivity() = 0;
    virtual BotActivityGateway &botActivity() = 0;
    virtual VoiceGateway &voice() = 0;
    virtual TelephonyGateway &telephony() = 0;
    virtual TextingGateway &texting() = 0;
    virtual BotMailGateway &mail() = 0;
    virtual HomeGateway &home() = 0;
    virtual AttentionInboxGateway &attentionInbox() = 0;
    virtual ConnectorsGateway &connectors() = 0;
    virtual AccountAttachmentsGateway &accountAttachments() = 0;
    virtual BusinessSetupGateway &businessSetup() = 0;
};

// Runs one operation on a gateway made for that call, under the caller's tests of the session.
using ControlPlaneRunner =
    std::function<QCoro::Task<>(std::function<QCoro::Task<>(ControlPlaneGateway &)>)>;

} // namespace orvo
