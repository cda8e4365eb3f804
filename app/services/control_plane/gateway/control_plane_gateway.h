#pragma once

#include <QCoro/QCoroTask>

namespace orvo {

class AccountActivityGateway;
class AccountCalendarGateway;
class AccountContactsGateway;
class AgentRunsGateway;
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
class MacCalendarGateway;
class PeerActivityGateway;
class RunHistoryGateway;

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
    virtual AccountCalendarGateway &calendar() = 0;
    virtual CalendarInviteGateway &calendarInvites() = 0;
    virtual MacCalendarGateway &macCalendar() = 0;
    virtual AccountContactsGateway &contacts() = 0;
    virtual AccountActivityGateway &accountActivity() = 0;
    virtual BotActivityGateway &botActivity() = 0;
};

} // namespace orvo
