#pragma once

#include "core/session_guard.h"
#include "models/chat_records.h"
#include "services/control_plane/mail/bot_mail.h"
#include "services/control_plane/texting/texting.h"
#include "ui/home/workspace_sections.h"

#include <QCoro/QCoroTask>

#include <QHash>
#include <QList>
#include <QString>

#include <cstdint>
#include <optional>

namespace orvo {

class OrvoHomeState;

// The texts of a local notification.
struct WatcherNotice {
    QString title;
    QString body;

    bool operator==(const WatcherNotice &other) const = default;
};

// White-space runs become one blank, the ends are trimmed, and more than 120 UTF-16 units are
// cut to 120 followed by "…".
QString watcherSnippet(const QString &text);
WatcherNotice mailWatcherNotice(const QString &botName, const MailThreadSummary &thread);
WatcherNotice textWatcherNotice(const QString &botName, const TextThreadSummary &thread);

// The unread counts the last successful checks saw, by thread id; none before the first. They
// belong to the account: its reset forgets them. Hashed: a check of many bots writes and looks up
// thousands of threads, and no one needs them in order.
struct HomeWatcherMemory {
    bool checkingTexts = false;
    std::optional<QHash<QString, std::int64_t>> textUnreadCounts;
    std::optional<QHash<QString, std::int64_t>> mailUnreadCounts;
};

// Watches the mail boxes and text threads of the active bots and posts a desktop notification
// when a person wrote since the last check. The home's 45 s timer starts checkForNewTexts; the
// first check only learns the counts. Failures are silent: the next tick tries again.
class HomeWatchers : public HomeWatcherMemory {
public:
    struct MailCandidate {
        BotPtr bot;
        MailThreadSummary thread;
    };
    struct TextCandidate {
        BotPtr bot;
        TextThreadSummary thread;
    };

    explicit HomeWatchers(OrvoHomeState &home) : m_home(home) {}
    Q_DISABLE_COPY(HomeWatchers)

    void resetForAccount() { static_cast<HomeWatcherMemory &>(*this) = {}; }

    QCoro::Task<> checkForNewTexts();
    // Reads every active bot's mail; the memory is replaced only when all were read and `guard`
    // still holds. Never throws: a failure gives no candidates.
    QCoro::Task<QList<MailCandidate>> checkForNewMail(SessionGuard guard);

    // The bot's tab of that kind is on screen in the foreground.
    bool isOnScreen(const QString &botId, BotWorkspaceTab tab) const;

private:
    void announce(const WatcherNotice &notice);

    OrvoHomeState &m_home;
};

} // namespace orvo
