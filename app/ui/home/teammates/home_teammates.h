#pragma once

#include "core/session_guard.h"
#include "models/chat_records.h"

#include <QCoro/QCoroTask>

#include <QString>

#include <optional>

namespace orvo {

class OrvoHomeState;
struct BotWorkspace;

// Creating, editing and deleting teammates. With a server, a new teammate is its computer
// reserved with the chosen model and confirmed before the bot is stored, and a deletion waits
// for the server to report the computer deleted before the bot goes. Owned by the home state;
// a creation or deletion holds the bot in the computers' running actions.
class HomeTeammates {
public:
    static constexpr std::int64_t kDeletionPollMillis = 2'000;
    static constexpr int kDeletionPolls = 90;

    explicit HomeTeammates(OrvoHomeState &home) : m_home(home) {}
    Q_DISABLE_COPY(HomeTeammates)

    // Opens the bot editor for a new teammate (none) or for `edited`, and applies its result.
    QCoro::Task<> createBot(std::optional<Bot> edited);
    // The editor's create callback; fails with a BotCreationFailure.
    QCoro::Task<> createServerBot(Bot bot, std::optional<QString> profileId,
                                  std::optional<QString> effort, bool effortChosen,
                                  SessionGuard guard);
    // Deletes the computer, waits until the server reports it deleted, then the bot. Never throws;
    // every outcome but success keeps the bot and says why.
    QCoro::Task<> deleteBot(BotPtr bot);

private:
    QCoro::Task<> createServerBotSteps(Bot bot, std::optional<QString> profileId,
                                       std::optional<QString> effort, bool effortChosen,
                                       SessionGuard guard);
    QCoro::Task<> deleteBotSteps(QString botId, SessionGuard guard);
    QCoro::Task<> editBot(Bot bot);
    void notice(const QString &text);

    OrvoHomeState &m_home;
};

} // namespace orvo
