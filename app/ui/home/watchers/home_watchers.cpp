/*
 * Compares the unread counts of the active bots' text and mail threads with those of the previous
 * check and turns growth into desktop notifications. checkForNewTexts leads: it collects text
 * candidates bot by bot, has checkForNewMail do the same for mail, and then announces both lists,
 * mail first. The counts in HomeWatcherMemory are the state that links one check to the next, and
 * they are replaced only after a full read under a guard that still holds. Posting is detached, so
 * a slow notification doesn't hold up the check.
 */
#include "ui/home/watchers/home_watchers.h"

#include "core/ignored_failure.h"
#include "services/notifications/orvo_notifications.h"
#include "ui/home/home_state.h"
#include "ui/home/home_tasks.h"
#include "ui/home/runners/home_request_runners.h"

#include <QPointer>
#include <QRegularExpression>

namespace orvo {
namespace {

constexpr qsizetype kWatcherSnippetUnits = 120;

// Takes the notice by value because the coroutine is detached and may outlive the caller's
// reference; the copy lives in the coroutine's frame. Catching everything here keeps a failed post
// from reaching the detached task.
QCoro::Task<> watcherPost(OrvoNotifications *notifications, WatcherNotice notice)
{
    try {
        QCoro::Task<> showing = notifications->show(notice.title, notice.body);
        co_await std::move(showing);
    } catch (...) {
        ignoreFailure("posting a mail or text notification");
    }
}

} // namespace

QString watcherSnippet(const QString &text)
{
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    QString collapsed = text;
    collapsed.replace(blanks, QStringLiteral(" "));
    collapsed = collapsed.trimmed();
    // A text of exactly 120 units stays whole, while one of 121 becomes 120 units plus the
    // ellipsis. The cut comes after collapsing and trimming, so blanks don't use up the limit.
    if (collapsed.size() > kWatcherSnippetUnits)
        return collapsed.left(kWatcherSnippetUnits) + QChar(0x2026);
    return collapsed;
}

WatcherNotice mailWatcherNotice(const QString &botName, const MailThreadSummary &thread)
{
    const QString title = thread.needsOwner
                              ? botName + QStringLiteral(" has a question about an email")
                              : QStringLiteral("New email for ") + botName;
    // The sender's name wins over the address, which stands in when the name is empty.
    const QString sender = thread.lastOutbound              ? QStringLiteral("You")
                           : !thread.lastFromName.isEmpty() ? thread.lastFromName
                                                            : thread.lastFrom;
    return {title, sender + QStringLiteral(": ") + thread.subject};
}

WatcherNotice textWatcherNotice(const QString &botName, const TextThreadSummary &thread)
{
    const QString peer =
        thread.contactName ? *thread.contactName : formatPhoneNumber(thread.peerE164);
    return {QStringLiteral("New text for ") + botName,
            peer + QStringLiteral(": ") + watcherSnippet(thread.lastBody)};
}

bool HomeWatchers::isOnScreen(const QString &botId, BotWorkspaceTab tab) const
{
    // All four conditions must hold, so a bot's open chat tab doesn't hold back a notice about its
    // mail.
    return m_home.session.appResumed && m_home.selection.activeSection == OrvoSection::bots &&
           m_home.selection.botTab == tab && m_home.selection.selectedBotId == botId;
}

QCoro::Task<> HomeWatchers::checkForNewTexts()
{
    OrvoHomeState &home = m_home;
    if (checkingTexts || !home.controlPlaneConfigured() || !home.sessionIsActive())
        co_return;
    checkingTexts = true;
    // The home can be destroyed during any co_await below, so self is tested after each one before
    // members are touched again.
    const QPointer<OrvoHomeState> self(&home);
    const SessionGuard guard = home.captureSessionGuard();
    const ControlPlaneSettings settings = home.inputs().settings;
    QHash<QString, std::int64_t> counts;
    QList<TextCandidate> texts;
    try {
        for (const BotPtr &bot : home.activeBots()) {
            QCoro::Task<QList<TextThreadSummary>> listing =
                home_runners::withFeatureGateway<QList<TextThreadSummary>>(
                    self, home_runners::GatewayFeature::messaging, settings, guard,
                    [botId = bot->id](ControlPlaneGateway &gateway) {
                        return gateway.texting().textThreads(botId);
                    });
            const QList<TextThreadSummary> threads = co_await std::move(listing);
            if (!self)
                co_return;
            for (const TextThreadSummary &thread : threads) {
                counts.insert(thread.id, thread.unreadCount);
                // A thread missing from the memory counts as seen 0. With 2 seen and 3 unread a
                // last message from the contact makes a candidate; with 3 seen and 3 unread
                // nothing happens. Without a memory, as on the first check, no thread qualifies.
                const std::int64_t seen =
                    textUnreadCounts ? textUnreadCounts->value(thread.id, 0) : 0;
                if (textUnreadCounts && seen < thread.unreadCount &&
                    thread.lastSender == TextSender::contact)
                    texts.append(TextCandidate{bot, thread});
            }
        }
    } catch (...) {
        // A failed read ends the whole check before mail is read. textUnreadCounts keeps its old
        // values, so the next check compares against the same base and can still find the texts
        // missed here.
        ignoreFailure("checking the text threads");
        if (self)
            checkingTexts = false;
        co_return;
    }
    checkingTexts = false;

    QCoro::Task<QList<MailCandidate>> mailing = checkForNewMail(guard);
    const QList<MailCandidate> mail = co_await std::move(mailing);
    if (!self || !self->isMounted() || !guard())
        co_return;
    // Stored before the on-screen test, so a message skipped because its tab is open isn't
    // announced by a later check either.
    textUnreadCounts = counts;
    for (const MailCandidate &candidate : mail) {
        if (!isOnScreen(candidate.bot->id, BotWorkspaceTab::email))
            announce(mailWatcherNotice(candidate.bot->name, candidate.thread));
    }
    for (const TextCandidate &candidate : texts) {
        if (!isOnScreen(candidate.bot->id, BotWorkspaceTab::texts))
            announce(textWatcherNotice(candidate.bot->name, candidate.thread));
    }
}

QCoro::Task<QList<HomeWatchers::MailCandidate>> HomeWatchers::checkForNewMail(SessionGuard guard)
{
    OrvoHomeState &home = m_home;
    const QPointer<OrvoHomeState> self(&home);
    const ControlPlaneSettings settings = home.inputs().settings;
    QHash<QString, std::int64_t> counts;
    QList<MailCandidate> candidates;
    try {
        for (const BotPtr &bot : home.activeBots()) {
            QCoro::Task<QList<MailThreadSummary>> listing =
                home_runners::withFeatureGateway<QList<MailThreadSummary>>(
                    self, home_runners::GatewayFeature::mail, settings, guard,
                    [botId = bot->id](ControlPlaneGateway &gateway) {
                        return gateway.mail().mailThreads(botId);
                    });
            const QList<MailThreadSummary> threads = co_await std::move(listing);
            if (!self)
                co_return QList<MailCandidate>{};
            for (const MailThreadSummary &thread : threads) {
                counts.insert(thread.id, thread.unreadCount);
                const std::int64_t seen =
                    mailUnreadCounts ? mailUnreadCounts->value(thread.id, 0) : 0;
                // Other kinds of mail still enter counts, but their growth gives no candidate.
                if (mailUnreadCounts && seen < thread.unreadCount &&
                    (thread.lastKind == u"person" || thread.lastKind == u"owner"))
                    candidates.append(MailCandidate{bot, thread});
            }
        }
    } catch (...) {
        ignoreFailure("checking the mail threads");
        co_return QList<MailCandidate>{};
    }
    // A late check of an earlier session must not write the memory of the current one.
    if (!guard())
        co_return QList<MailCandidate>{};
    mailUnreadCounts = counts;
    co_return candidates;
}

void HomeWatchers::announce(const WatcherNotice &notice)
{
    home_tasks::detach(watcherPost(m_home.notifications(), notice),
                       "posting a mail or text notification");
}

} // namespace orvo
