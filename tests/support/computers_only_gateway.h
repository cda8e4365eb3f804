/*
 * Provides an in-memory gateway for tests of code that only lists computers. A call to computers()
 * gives the gateway's own stub, whose listing answers at once with one fixed running computer,
 * while its other operations give back tasks that fail. Asking for another family throws straight
 * from the accessor, before a request can be made. Closing the gateway adds to a counter shared
 * with the test, so the count can still be read after the gateway has been destroyed.
 */
#pragma once

#include "core/json.h"
#include "services/control_plane/computers/computers.h"
#include "services/control_plane/gateway/control_plane_exception.h"
#include "services/control_plane/gateway/control_plane_gateway.h"

#include <memory>
#include <stdexcept>

namespace orvo::test {

// The one family the computer listing uses, answering without a server.
class StubComputers final : public ComputersGateway {
public:
    // Not a coroutine itself: it passes on the task that unstubbed() has already failed, so the
    // caller meets the exception on awaiting the task, not on making the call.
    QCoro::Task<RemoteComputer> getComputer(QString) override
    {
        return unstubbed<RemoteComputer>();
    }
    // Finishes without suspending and builds a new list on each call, so a caller that changes its
    // result does not affect later listings.
    QCoro::Task<QList<RemoteComputer>> listComputers() override
    {
        RemoteComputer computer;
        computer.botId = QStringLiteral("bot-stub");
        computer.state = QStringLiteral("running");
        co_return QList<RemoteComputer>{computer};
    }
    QCoro::Task<RemoteComputer> provision(QString, QString, QString, int, QString,
                                          ProvisionOptions) override
    {
        return unstubbed<RemoteComputer>();
    }
    QCoro::Task<RemoteComputer> deleteComputer(QString) override
    {
        return unstubbed<RemoteComputer>();
    }
    QCoro::Task<RemoteComputer> start(QString) override { return unstubbed<RemoteComputer>(); }
    QCoro::Task<RemoteComputer> stop(QString) override { return unstubbed<RemoteComputer>(); }
    QCoro::Task<BotWorkspace> getWorkspace(QString) override { return unstubbed<BotWorkspace>(); }
    QCoro::Task<BotWorkspace> updateWorkspace(QString, Json) override
    {
        return unstubbed<BotWorkspace>();
    }

private:
    // Gives a task that has failed with a ControlPlaneException, the type other gateway fakes also
    // use for refusals, so the code under test takes its ordinary error path.
    template <typename T> static QCoro::Task<T> unstubbed()
    {
        throw ControlPlaneException(QStringLiteral("Not stubbed in this test."));
        // Never reached, but the co_return is what makes this function a coroutine. Without it the
        // throw would leave the call directly instead of being kept in the task.
        co_return T{};
    }
};

// A gateway that fakes the computers alone and counts how often it is closed; reaching any other
// family is a fault of the test.
class ComputersOnlyGateway final : public ControlPlaneGateway {
public:
    // The counter must not be null, since close() dereferences it without a check.
    explicit ComputersOnlyGateway(std::shared_ptr<int> closes) : m_closes(std::move(closes)) {}

    QCoro::Task<> checkConnection() override { co_return; }
    // Counts calls and shuts nothing down, so a second close shows up as 2 and the computers stay
    // usable.
    void close() override { ++*m_closes; }
    // The reference points into this gateway and is valid only as long as the gateway lives.
    ComputersGateway &computers() override { return m_computers; }
    AgentRunsGateway &runs() override { unfaked(); }
    RunHistoryGateway &runHistory() override { unfaked(); }
    ChatFeedGateway &chatFeed() override { unfaked(); }
    ChatMessagesGateway &chatMessages() override { unfaked(); }
    ChatSearchGateway &chatSearch() override { unfaked(); }
    PeerActivityGateway &peerActivity() override { unfaked(); }
    DesktopGateway &desktop() override { unfaked(); }
    BotSystemGateway &botSystem() override { unfaked(); }
    DeviceTimeZoneGateway &deviceTimeZone() override { unfaked(); }
    DiagnosticsGateway &diagnostics() override { unfaked(); }
    AccountProfileEditorGateway &accountProfile() override { unfaked(); }
    AccountSettingsGateway &accountSettings() override { unfaked(); }
    OwnerAlertsGateway &ownerAlerts() override { unfaked(); }
    AccountStorageGateway &storageReport() override { unfaked(); }
    AccountSecurityGateway &accountSecurity() override { unfaked(); }
    UsageGateway &usage() override { unfaked(); }
    KnowledgeSourceManagementGateway &knowledgeSources() override { unfaked(); }
    KnowledgeCitationGateway &knowledgeCitations() override { unfaked(); }
    MemoryGateway &memory() override { unfaked(); }
    ResearchGateway &research() override { unfaked(); }
    TeachingGateway &teaching() override { unfaked(); }
    AbsoluteScheduledTaskGateway &scheduledTasks() override { unfaked(); }
    ScheduleSeriesGateway &scheduleSeries() override { unfaked(); }
    AccountCalendarGateway &calendar() override { unfaked(); }
    CalendarInviteGateway &calendarInvites() override { unfaked(); }
    MacCalendarGateway &macCalendar() override { unfaked(); }
    AccountContactsGateway &contacts() override { unfaked(); }
    AccountActivityGateway &accountActivity() override { unfaked(); }
    BotActivityGateway &botActivity() override { unfaked(); }
    VoiceGateway &voice() override { unfaked(); }
    TelephonyGateway &telephony() override { unfaked(); }
    TextingGateway &texting() override { unfaked(); }
    BotMailGateway &mail() override { unfaked(); }
    HomeGateway &home() override { unfaked(); }
    AttentionInboxGateway &attentionInbox() override { unfaked(); }
    ConnectorsGateway &connectors() override { unfaked(); }
    AccountAttachmentsGateway &accountAttachments() override { unfaked(); }
    BusinessSetupGateway &businessSetup() override { unfaked(); }

private:
    // Being noreturn lets the accessors above, which must return a reference, end in this call
    // without a return statement.
    [[noreturn]] static void unfaked() { throw std::logic_error("this family is not faked"); }

    std::shared_ptr<int> m_closes;
    StubComputers m_computers;
};

} // namespace orvo::test
