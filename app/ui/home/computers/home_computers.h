#pragma once

#include "core/session_guard.h"
#include "models/chat_records.h"
#include "services/control_plane/computers/computers.h"
#include "services/control_plane/desktop/desktop_session.h"

#include <QCoro/QCoroTask>

#include <QMap>
#include <QSet>
#include <QString>

#include <functional>
#include <optional>

namespace orvo {

class OrvoHomeState;

// What the home knows of the account's computers; an account reset assigns it afresh.
struct HomeComputerList {
    QMap<QString, RemoteComputer> computers;
    bool computersLoaded = false;
    bool computersLoadFailed = false;
    bool loadingComputers = false;
};

// The home's computers: the list load, readiness polls, the computer button's actions
// (provision, start, refresh, open the desktop) and the bookkeeping that keeps one action per bot.
// Owned by the home state, whose session guard, gateways, store and rebuild it uses; every
// operation runs on the UI thread and none throws to its caller.
//
// Kept across an account reset: the running actions (so that an action of the old account still
// releases its own mark), the placeholder bots and the failure record.
class HomeComputers : public HomeComputerList {
public:
    static constexpr std::int64_t kPollMillis = 2'000;
    static constexpr int kMaxPolls = 90;
    static constexpr int kMemoryMb = 4096;

    explicit HomeComputers(OrvoHomeState &home) : m_home(home) {}
    Q_DISABLE_COPY(HomeComputers)

    // The list part only; what is kept across accounts stays.
    void resetForAccount() { static_cast<HomeComputerList &>(*this) = {}; }

    // Bots with a computer action, a creation, a deletion or an open desktop running.
    QSet<QString> computerActions;
    // Bots whose local record was made from the computer list; their profile is never pushed.
    QSet<QString> placeholderBots;
    // The sentence of each bot's last computer failure. No view shows it yet.
    QMap<QString, QString> computerErrors;

    // The body of the home's single-flight list load.
    QCoro::Task<> loadPass();
    // False for "failed", "reconcile_required", "stopped" and "deleted"; otherwise true while the
    // desktop is not available.
    static bool needsReadinessPoll(const RemoteComputer &computer);
    // Asks every 2 s, at most 90 times, until the computer needs no more polling.
    QCoro::Task<> pollComputer(QString botId, SessionGuard guard);
    // Starts pollComputer without waiting when the computer needs it.
    void pollIfNeeded(const RemoteComputer &computer, const SessionGuard &guard);
    QCoro::Task<> provisionComputer(Bot bot);
    // Starts the computer.
    QCoro::Task<> changeComputerState(QString botId);
    QCoro::Task<> refreshComputer(QString botId);
    // Opens the bot's live desktop; completes when its dialog has closed.
    QCoro::Task<> openDesktop(QString botId);
    // The desktop viewer's renewal of its ticket.
    QCoro::Task<DesktopLaunchTicket> renewDesktopTicket(QString botId);
    // What the computer button does for the bot now (open, provision, start or refresh).
    QCoro::Task<> runComputerButton(QString botId);

    void setComputer(const RemoteComputer &computer);
    void forgetComputer(const QString &botId);
    QCoro::Task<> finalizeDeletedBot(QString botId, SessionGuard guard);
    // Records (or with none, clears) the bot's failure sentence while the home is mounted.
    void setComputerError(const QString &botId, std::optional<QString> sentence);
    void setComputerErrorFrom(const QString &botId, const std::exception_ptr &failure);

    // Marks a bot busy (false when it already is) and releases it.
    bool beginAction(const QString &botId);
    void endAction(const QString &botId);

    // The placeholder bot for a server computer without a local bot.
    static Bot botProfileFromComputer(const RemoteComputer &computer);
    // The bot under the identity the server keeps for it; the colour stays the local one.
    static Bot botWithWorkspace(Bot bot, const BotWorkspace &workspace);
    // The stored bots, in store order, whose computer is known and neither deleted nor deleting.
    QList<BotPtr> availableComputerBots() const;
    // The stored bots, in store order, whose computer is known and running: its state, desired
    // state and actual state all "running".
    QList<BotPtr> runningComputerBots() const;

    // Refuses a record that names another bot than the one asked for.
    static RemoteComputer checkedFor(const QString &botId, RemoteComputer computer);
    // One computer request for the bot, its record checked.
    QCoro::Task<RemoteComputer>
    requestComputer(QString botId,
                    std::function<QCoro::Task<RemoteComputer>(ComputersGateway &)> call);

private:
    enum class ComputerCall { start, refresh };

    QCoro::Task<> addPlaceholderBots(QList<RemoteComputer> listed, SessionGuard guard);
    QCoro::Task<> provisionSteps(Bot bot, SessionGuard guard);
    // Runs one computer-button action in the common frame: one at a time per bot, the mark
    // released and the failure recorded.
    QCoro::Task<> runAction(QString botId, SessionGuard guard,
                            std::function<QCoro::Task<>()> steps);
    // Start or refresh: the one request, the record stored and polled when needed.
    QCoro::Task<> storeComputerSteps(QString botId, SessionGuard guard, ComputerCall call);
    QCoro::Task<> showDesktop(QString botId, DesktopLaunchTicket ticket);
    void rebuild(const std::function<void()> &change = {});

    OrvoHomeState &m_home;
};

} // namespace orvo
