#pragma once

#include "../home_server_fixture.h"

#include <QSignalSpy>

#include <algorithm>
#include <memory>
#include <vector>

// The home's computers on the HTTPS fake control plane, a real store and the manual clock, with
// the heartbeat stopped so that only the operation under test reaches the server.
namespace orvo::test {

inline QByteArray computerRecord(const QString &botId, const char *state, bool ready = false,
                                 const char *actual = nullptr)
{
    return QStringLiteral(R"({"bot_id":"%1","state":"%2","desired_state":"running",)"
                          R"("actual_state":"%3","desktop_ready":%4})")
        .arg(botId, QString::fromLatin1(state), QString::fromLatin1(actual ? actual : state),
             ready ? QStringLiteral("true") : QStringLiteral("false"))
        .toUtf8();
}

inline QByteArray computerReply(const QString &botId, const char *state, bool ready = false,
                                const char *actual = nullptr)
{
    return "{\"computer\":" + computerRecord(botId, state, ready, actual) + "}";
}

inline QByteArray workspaceReplyFor(const QString &botId, const QString &conversationId)
{
    return QStringLiteral(R"({"workspace":{"bot_id":"%1","name":"%1","description":"",)"
                          R"("instructions":"","conversation_id":"%2","autonomy":"balanced"}})")
        .arg(botId, conversationId)
        .toUtf8();
}

// A desktop viewer that records what it was given and stays open until the test closes it.
struct RecordedDesktopViewers {
    QList<DesktopViewerInputs> shown;
    std::shared_ptr<Hold> open = std::make_shared<Hold>();

    HomeDialogs::DesktopViewer viewer()
    {
        return [this](DesktopViewerInputs inputs) { return show(this, std::move(inputs)); };
    }

private:
    static QCoro::Task<> show(RecordedDesktopViewers *self, DesktopViewerInputs inputs)
    {
        self->shown.append(std::move(inputs));
        const std::shared_ptr<Hold> held = self->open;
        if (!held->isReleased())
            co_await qCoro(held.get(), &Hold::released);
    }
};

class HomeComputersTest : public HomeServerTest {
protected:
    void startQuietHome()
    {
        OrvoHomeEnvironment environment = serverEnvironment();
        environment.dialogs.desktopViewer = viewers.viewer();
        startHome(std::move(environment));
        home->heartbeat.homeHeartbeat->cancel();
        notices = std::make_unique<QSignalSpy>(home.get(), &OrvoHomeState::transientNoticeShown);
        server.clearRequests();
    }

    QStringList noticeTexts() const
    {
        QStringList texts;
        for (const QList<QVariant> &notice : *notices)
            texts.append(notice.at(0).toString());
        return texts;
    }

    int readsOf(const QString &botId) const
    {
        return int(server.requestsTo("GET", ("/v1/computers/" + botId).toUtf8()).size());
    }

    // A poll's wait of two seconds is armed on the manual clock.
    bool pollArmed(int timeoutMs = 300)
    {
        return processEventsUntil(
            [&] {
                const std::vector<std::int64_t> due = world.clock.pendingDueIn();
                return std::find(due.cbegin(), due.cend(), HomeComputers::kPollMillis) !=
                       due.cend();
            },
            timeoutMs);
    }

    // Moves the clock on by one poll period and lets the poll that was waiting ask and settle.
    void advanceOnePoll(const QString &botId)
    {
        const bool armed = pollArmed();
        const int before = readsOf(botId);
        world.clock.advance(HomeComputers::kPollMillis);
        if (!armed)
            return;
        processEventsUntil([&] { return readsOf(botId) > before; }, 5'000);
        processEventsUntil(
            [&] { return server.answeredRequests().size() >= server.requests().size(); }, 5'000);
        for (int i = 0; i < 20; ++i)
            QCoreApplication::processEvents();
    }

    void putComputer(const QString &botId, const char *state, bool ready = false)
    {
        RemoteComputer computer;
        computer.botId = botId;
        computer.state = QString::fromLatin1(state);
        computer.actualState = QString::fromLatin1(state);
        computer.desktopReady = ready;
        home->computers.computers.insert(botId, computer);
    }

    RecordedDesktopViewers viewers;
    std::unique_ptr<QSignalSpy> notices;
};

} // namespace orvo::test
