#pragma once

#include "../home_server_fixture.h"

#include <QSignalSpy>

#include <memory>

// The account pages' callbacks on the HTTPS fake control plane with a real store, the heartbeat
// stopped so that only the call under test reaches the server.
namespace orvo::test {

inline const QString kAccountEnded = QStringLiteral("Your Orvo session has ended.");

template <typename T> QString accountFailureOf(QCoro::Task<T> task)
{
    try {
        await(std::move(task));
    } catch (const ControlPlaneException &error) {
        return error.message();
    }
    return {};
}

class HomeAccountTest : public HomeServerTest {
protected:
    void startQuiet(OrvoHomeEnvironment environment)
    {
        startHome(std::move(environment));
        home->heartbeat.homeHeartbeat->cancel();
        notices = std::make_unique<QSignalSpy>(home.get(), &OrvoHomeState::transientNoticeShown);
        server.clearRequests();
    }
    void startQuiet() { startQuiet(serverEnvironment()); }

    // A stored bot whose computer runs, so that it counts as an available computer bot.
    void addAvailableBot(const QString &botId, const char *state = "running")
    {
        world.addBot(botId);
        RemoteComputer computer;
        computer.botId = botId;
        computer.state = QString::fromLatin1(state);
        home->computers.computers.insert(botId, computer);
    }

    // The session moves to another user while the server answers `path`.
    void switchUserDuring(const QByteArray &method, const QByteArray &path,
                          const ScriptedReply &reply)
    {
        server.setHandler([this, method, path,
                           reply](const RecordedRequest &request) -> std::optional<ScriptedReply> {
            if (request.method != method || request.path != path)
                return std::nullopt;
            OrvoHomeInputs next = serverInputs();
            next.username = QStringLiteral("grace");
            next.accessToken = QStringLiteral("token-2");
            home->updateInputs(next);
            return reply;
        });
    }

    QStringList noticeTexts() const
    {
        QStringList texts;
        for (const QList<QVariant> &notice : *notices)
            texts.append(notice.at(0).toString());
        return texts;
    }

    std::unique_ptr<QSignalSpy> notices;
};

} // namespace orvo::test
