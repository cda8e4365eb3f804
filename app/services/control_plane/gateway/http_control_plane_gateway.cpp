/*
 * Builds the gateway from its settings and hands out the endpoint families. The constructor checks
 * the settings and creates the one transport; each accessor then creates its family on first use
 * and returns the same object afterwards. A family receives only the functions it needs: the JSON
 * call, the unread or empty-reply variant, the download, or the clock. Those functions lead back
 * to this gateway, so a family must not be used after the gateway is gone.
 */
#include "services/control_plane/gateway/http_control_plane_gateway.h"

#include "core/clock.h"
#include "core/text.h"
#include "models/control_plane_settings.h"
#include "services/control_plane/account_activity/account_activity_api.h"
#include "services/control_plane/account_files/account_files_api.h"
#include "services/control_plane/account_profile/account_profile_editor_api.h"
#include "services/control_plane/account_security/account_security_api.h"
#include "services/control_plane/account_settings/account_settings_api.h"
#include "services/control_plane/account_storage/account_storage_api.h"
#include "services/control_plane/account_usage/account_usage_api.h"
#include "services/control_plane/attention_inbox/attention_inbox_api.h"
#include "services/control_plane/bot_activity/bot_activity_api.h"
#include "services/control_plane/bot_system/bot_system_api.h"
#include "services/control_plane/business_setup/business_setup_api.h"
#include "services/control_plane/calendar/calendar_api.h"
#include "services/control_plane/calendar_invites/calendar_invites_api.h"
#include "services/control_plane/chat/chat_feed_api.h"
#include "services/control_plane/chat/chat_messages_api.h"
#include "services/control_plane/chat_search/chat_search_api.h"
#include "services/control_plane/computers/computers_api.h"
#include "services/control_plane/connectors/connectors_api.h"
#include "services/control_plane/contacts/account_contacts_api.h"
#include "services/control_plane/desktop/desktop_api.h"
#include "services/control_plane/device_time_zone/device_time_zone_api.h"
#include "services/control_plane/gateway/control_plane_errors.h"
#include "services/control_plane/gateway/control_plane_exception.h"
#include "services/control_plane/home/home_api.h"
#include "services/control_plane/knowledge/knowledge_api.h"
#include "services/control_plane/mac_calendar/mac_calendar_api.h"
#include "services/control_plane/mail/bot_mail_api.h"
#include "services/control_plane/memory/memory_api.h"
#include "services/control_plane/owner_alerts/owner_alerts_api.h"
#include "services/control_plane/peer_activity/peer_activity_api.h"
#include "services/control_plane/research/research_api.h"
#include "services/control_plane/runs/agent_runs_api.h"
#include "services/control_plane/runs/run_history_api.h"
#include "services/control_plane/schedules/schedules_api.h"
#include "services/control_plane/teaching/teaching_api.h"
#include "services/control_plane/telephony/telephony_api.h"
#include "services/control_plane/texting/texting_api.h"
#include "services/control_plane/voice/voice_api.h"
#include "services/diagnostics/diagnostic_request.h"

#include <utility>

namespace orvo {
namespace {

// Refuses an unusable address while the gateway is being built, so no request can start with one.
// The single sentence covers every reason for which validatedHttpsBase gives no result.
QUrl gatewayBase(const QString &baseUrl)
{
    const auto base = http::validatedHttpsBase(baseUrl);
    if (!base)
        throw ControlPlaneException(QStringLiteral(
            "Enter an HTTPS Orvo server URL without a username, password, query, or fragment."));
    return *base;
}

QString gatewayToken(const QString &accessToken)
{
    // Trimmed before the test, so a token of blanks counts as signed out, and the trimmed form is
    // the one later placed in the authorization header.
    const QString token = text::trimmed(accessToken);
    if (token.isEmpty())
        throw ControlPlaneException(QStringLiteral("Sign in to Orvo before managing computers."));
    return token;
}

// The family in `slot`, built over `parts` the first time it is asked for.
template <typename Api, typename Family, typename... Parts>
Family &builtOnce(std::unique_ptr<Family> &slot, Parts &&...parts)
{
    // The arguments matter only on the first call; later calls still build them, then drop them
    // unused. If the constructor throws, the slot stays empty and the next call tries again.
    // Nothing locks the slot, so two threads must not ask for the same family at once.
    if (!slot)
        slot = std::make_unique<Api>(std::forward<Parts>(parts)...);
    return *slot;
}

} // namespace

// m_clock is never null, whereas m_options.clock keeps whatever the caller passed, null included;
// code that needs the time must use m_clock. The gateway borrows the clock, so a clock passed in
// must outlive it.
HttpControlPlaneGateway::HttpControlPlaneGateway(const QString &accessToken,
                                                 const ControlPlaneSettings &settings,
                                                 ControlPlaneGatewayOptions options)
    : m_clock(options.clock ? options.clock : &Clock::system()), m_options(options)
{
    // The order decides which message the user sees: with both a bad base URL and a blank token,
    // the URL is reported. The transport comes last, so a refused setting leaves none behind.
    QSslConfiguration tls = control_plane::trustedTls(settings.trustedCaPem);
    m_baseUrl = gatewayBase(settings.baseUrl);
    m_accessToken = gatewayToken(accessToken);
    m_transport = std::make_unique<http::HttpTransport>(std::move(tls), *m_clock);
}

// Defined here because the header only forward-declares the families, and their unique_ptrs need
// complete types to delete them. Members are destroyed in reverse order of declaration, so the
// families go before the transport their functions reach.
HttpControlPlaneGateway::~HttpControlPlaneGateway() = default;

AgentRunsGateway &HttpControlPlaneGateway::runs()
{
    // Takes both JSON calls: the decoded one, and the unread one for replies that the family
    // parses itself.
    return builtOnce<AgentRunsApi>(m_runs, requester(), textRequester());
}

RunHistoryGateway &HttpControlPlaneGateway::runHistory()
{
    return builtOnce<RunHistoryApi>(m_runHistory, requester());
}

ChatFeedGateway &HttpControlPlaneGateway::chatFeed()
{
    // Has no decoded call at all, so every reply of this family arrives as text and its shape must
    // be checked there.
    return builtOnce<ChatFeedApi>(m_chatFeed, textRequester());
}

ChatMessagesGateway &HttpControlPlaneGateway::chatMessages()
{
    // The download is a separate function because requester() can only return JSON objects, not a
    // file's bytes.
    return builtOnce<ChatMessagesApi>(m_chatMessages, requester(), downloader());
}

ChatSearchGateway &HttpControlPlaneGateway::chatSearch()
{
    return builtOnce<ChatSearchApi>(m_chatSearch, requester());
}

PeerActivityGateway &HttpControlPlaneGateway::peerActivity()
{
    return builtOnce<PeerActivityApi>(m_peerActivity, requester());
}

ComputersGateway &HttpControlPlaneGateway::computers()
{
    // The plain pattern that most accessors follow: one slot and requester() alone. Such a family
    // cannot accept an empty reply or fetch a file unless its constructor is given another
    // function.
    return builtOnce<ComputersApi>(m_computers, requester());
}

DesktopGateway &HttpControlPlaneGateway::desktop()
{
    // Gets the clock the transport also uses, so a test that replaces it controls both request
    // timing and the family's idea of now.
    return builtOnce<DesktopApi>(m_desktop, requester(), *m_clock);
}

BotSystemGateway &HttpControlPlaneGateway::botSystem()
{
    return builtOnce<BotSystemApi>(m_botSystem, requester());
}

DeviceTimeZoneGateway &HttpControlPlaneGateway::deviceTimeZone()
{
    return builtOnce<DeviceTimeZoneApi>(m_deviceTimeZone, requester());
}

DiagnosticsGateway &HttpControlPlaneGateway::diagnostics()
{
    return builtOnce<DiagnosticsApi>(m_diagnostics, requester());
}

AccountProfileEditorGateway &HttpControlPlaneGateway::accountProfile()
{
    return builtOnce<AccountProfileEditorApi>(m_accountProfile, requester());
}

AccountSettingsGateway &HttpControlPlaneGateway::accountSettings()
{
    return builtOnce<AccountSettingsApi>(m_accountSettings, requester());
}

OwnerAlertsGateway &HttpControlPlaneGateway::ownerAlerts()
{
    return builtOnce<OwnerAlertsApi>(m_ownerAlerts, requester());
}

AccountStorageGateway &HttpControlPlaneGateway::storageReport()
{
    return builtOnce<AccountStorageApi>(m_storageReport, requester());
}

AccountSecurityGateway &HttpControlPlaneGateway::accountSecurity()
{
    return builtOnce<AccountSecurityApi>(m_accountSecurity, requester());
}

UsageGateway &HttpControlPlaneGateway::usage()
{
    return builtOnce<UsageApi>(m_usage, requester());
}

KnowledgeSourceManagementGateway &HttpControlPlaneGateway::knowledgeSources()
{
    // Sources and citations come from one header but have separate slots, so using one does not
    // build the other.
    return builtOnce<KnowledgeSourcesApi>(m_knowledgeSources, requester());
}

KnowledgeCitationGateway &HttpControlPlaneGateway::knowledgeCitations()
{
    // Unlike the sources, citations also receive the download.
    return builtOnce<KnowledgeCitationsApi>(m_knowledgeCitations, requester(), downloader());
}

MemoryGateway &HttpControlPlaneGateway::memory()
{
    return builtOnce<MemoryApi>(m_memory, requester());
}

ResearchGateway &HttpControlPlaneGateway::research()
{
    return builtOnce<ResearchApi>(m_research, requester());
}

TeachingGateway &HttpControlPlaneGateway::teaching()
{
    return builtOnce<TeachingApi>(m_teaching, requester());
}

AbsoluteScheduledTaskGateway &HttpControlPlaneGateway::scheduledTasks()
{
    // Given the clock, unlike the series below, which works from requests alone.
    return builtOnce<ScheduledTasksApi>(m_scheduledTasks, requester(), *m_clock);
}

ScheduleSeriesGateway &HttpControlPlaneGateway::scheduleSeries()
{
    return builtOnce<ScheduleSeriesApi>(m_scheduleSeries, requester());
}

AccountCalendarGateway &HttpControlPlaneGateway::calendar()
{
    // Shares the gateway's clock; the invites and the Mac calendar are separate families without
    // one.
    return builtOnce<AccountCalendarApi>(m_calendar, requester(), *m_clock);
}

CalendarInviteGateway &HttpControlPlaneGateway::calendarInvites()
{
    return builtOnce<CalendarInviteApi>(m_calendarInvites, requester());
}

MacCalendarGateway &HttpControlPlaneGateway::macCalendar()
{
    return builtOnce<MacCalendarApi>(m_macCalendar, requester());
}

AccountContactsGateway &HttpControlPlaneGateway::contacts()
{
    return builtOnce<AccountContactsApi>(m_contacts, requester());
}

AccountActivityGateway &HttpControlPlaneGateway::accountActivity()
{
    return builtOnce<AccountActivityApi>(m_accountActivity, requester());
}

BotActivityGateway &HttpControlPlaneGateway::botActivity()
{
    return builtOnce<BotActivityApi>(m_botActivity, requester());
}

VoiceGateway &HttpControlPlaneGateway::voice()
{
    // The one family that receives the empty-reply call. It holds both JSON variants, so it must
    // pick per operation: through the first an empty 2xx body is a failure, through the second it
    // becomes an empty object.
    return builtOnce<VoiceApi>(m_voice, requester(), emptyReplyRequester(), downloader());
}

TelephonyGateway &HttpControlPlaneGateway::telephony()
{
    return builtOnce<TelephonyApi>(m_telephony, requester());
}

TextingGateway &HttpControlPlaneGateway::texting()
{
    // The argument order matters: the two functions differ only in what their task yields, a
    // decoded object first, then raw text.
    return builtOnce<TextingApi>(m_texting, requester(), textRequester());
}

BotMailGateway &HttpControlPlaneGateway::mail()
{
    // Combines decoded replies, unread replies and downloads; each goes through the same
    // transport, so close() ends all three.
    return builtOnce<BotMailApi>(m_mail, requester(), textRequester(), downloader());
}

HomeGateway &HttpControlPlaneGateway::home()
{
    return builtOnce<HomeApi>(m_home, requester());
}

AttentionInboxGateway &HttpControlPlaneGateway::attentionInbox()
{
    return builtOnce<AttentionInboxApi>(m_attentionInbox, requester());
}

ConnectorsGateway &HttpControlPlaneGateway::connectors()
{
    return builtOnce<ConnectorsApi>(m_connectors, requester());
}

AccountAttachmentsGateway &HttpControlPlaneGateway::accountAttachments()
{
    return builtOnce<AccountAttachmentsApi>(m_accountAttachments, requester());
}

BusinessSetupGateway &HttpControlPlaneGateway::businessSetup()
{
    // A new accessor needs its own slot in the header: builtOnce tests only whether the slot is
    // filled, so a shared one would return the family built first.
    return builtOnce<BusinessSetupApi>(m_businessSetup, requester());
}

} // namespace orvo
