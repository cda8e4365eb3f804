/*
 * Works out when the next quiet bot turns idle and fetches recent activity for the bot on screen.
 * Both halves keep their results in the home's shared activity state and change the view by
 * rebuilding the home. The idle timer runs in a loop: a build arms it, its firing clears it and
 * asks for another build, and that build arms it for the next bot. A fetch tests the session and
 * the visible bot again after its wait, so a late answer is dropped.
 */
#include "ui/home/presence/home_presence.h"

#include "core/clock.h"
#include "services/control_plane/bot_activity/bot_activity.h"
#include "services/control_plane/gateway/control_plane_exception.h"
#include "ui/home/home_state.h"
#include "ui/home/home_tasks.h"

#include <QPointer>

#include <algorithm>

namespace orvo {
namespace {

const QString kPresenceOtherTeammate =
    QStringLiteral("The Orvo server returned activity for another teammate.");
const QString kPresenceActivityFailed =
    QStringLiteral("Could not load recent activity for this teammate.");
constexpr int kPresenceActivityLimit = 10;

} // namespace

void HomePresence::scheduleIdleTransition()
{
    HomeBotActivity &activity = m_home.activity;
    const Instant now = m_home.clock().nowLocal();
    std::optional<Instant> earliest;
    for (auto it = activity.inactiveSince.cbegin(); it != activity.inactiveSince.cend(); ++it) {
        if (!m_home.runs.chatStateLoadedBots.contains(it.key()))
            continue;
        // A bot quiet since 12:00 turns idle at 12:10. Checked at 12:04, that is a candidate six
        // minutes away; checked at 12:11, it has passed and needs no timer.
        const Instant idleAt = it.value().addMillis(kIdleAfterMillis);
        if (idleAt.isAfter(now) && (!earliest || idleAt.isBefore(*earliest)))
            earliest = idleAt;
    }
    // Two empty values count as the same moment, so builds with nothing to wait for return early
    // too.
    const auto sameMoment = [](const std::optional<Instant> &a, const std::optional<Instant> &b) {
        return a.has_value() == b.has_value() && (!a || a->micros() == b->micros());
    };
    if (sameMoment(earliest, activity.presenceIdleAt))
        return;
    if (activity.presenceIdleTimer)
        activity.presenceIdleTimer->cancel();
    activity.presenceIdleTimer.reset();
    activity.presenceIdleAt = earliest;
    if (!earliest)
        return;
    // The callback may outlive the home, so it holds a QPointer rather than `this`.
    const QPointer<OrvoHomeState> self(&m_home);
    // Both times are cut to whole milliseconds, so the timer can fire a fraction early; the next
    // build then still finds the moment ahead and arms again.
    activity.presenceIdleTimer =
        m_home.clock().schedule(earliest->micros() / 1000 - now.micros() / 1000, [self] {
            if (self)
                self->presence.idleTimerFired();
        });
}

void HomePresence::idleTimerFired()
{
    // Both are cleared before the rebuild: with the old moment left in place, an unchanged result
    // would look already armed and no timer would start.
    m_home.activity.presenceIdleTimer.reset();
    m_home.activity.presenceIdleAt.reset();
    // The build recomputes the presences and arms the timer for the next bot.
    m_home.rebuild();
}

bool HomePresence::canShowBotActivity() const
{
    return m_home.selection.activeSection == OrvoSection::bots &&
           m_home.selection.botTab == BotWorkspaceTab::chat && m_home.workspaceBot() &&
           !m_home.groupConversationSelected();
}

// `force` skips only the freshness test, not the visibility and resumed tests. A bot loaded 12 s
// ago gives 12,000,000 µs against a limit of 20,000,000 and is skipped.
void HomePresence::refreshVisibleBotActivity(bool force)
{
    if (!canShowBotActivity() || !m_home.session.appResumed)
        return;
    const BotPtr bot = m_home.workspaceBot();
    const auto loadedAt = m_home.activity.botActivityLoadedAt.constFind(bot->id);
    if (!force && loadedAt != m_home.activity.botActivityLoadedAt.cend() &&
        m_home.clock().nowLocal().micros() - loadedAt->micros() < kActivityFreshMillis * 1000)
        return;
    home_tasks::detach(loadBotActivity(bot->id), "loading a teammate's recent activity");
}

QCoro::Task<> HomePresence::loadBotActivity(QString botId)
{
    OrvoHomeState &home = m_home;
    // Holds the home by reference, so after the wait `self` must be tested before this is called.
    const auto showsBot = [&home, botId] {
        const BotPtr bot = home.workspaceBot();
        return home.presence.canShowBotActivity() && bot && bot->id == botId;
    };
    if (!home.sessionIsActive() || !showsBot() || home.activity.botActivityLoading.contains(botId))
        co_return;
    const SessionGuard guard = home.captureSessionGuard();
    const QPointer<OrvoHomeState> self(&home);
    // The loading mark is set before the first suspension, so a second call for this bot returns
    // at the test above. Items from an earlier load stay in place meanwhile.
    home.rebuild([&] {
        home.activity.botActivityLoading.insert(botId);
        home.activity.botActivityErrors.remove(botId);
    });
    std::exception_ptr failure;
    try {
        QCoro::Task<QList<BotActivity>> listing =
            home.withControlPlane<QList<BotActivity>>([botId](ControlPlaneGateway &gateway) {
                return gateway.botActivity().listBotActivity(botId);
            });
        const QList<BotActivity> items = co_await std::move(listing);
        if (self && guard() && showsBot()) {
            // One item of another bot, or an eleventh item, rejects the whole listing; an empty
            // listing passes and is stored as loaded.
            const bool ours = items.size() <= kPresenceActivityLimit &&
                              std::all_of(items.cbegin(), items.cend(),
                                          [&](const BotActivity &a) { return a.botId == botId; });
            if (!ours)
                throw ControlPlaneException(kPresenceOtherTeammate);
            QList<std::shared_ptr<const BotActivity>> kept;
            for (const BotActivity &item : items)
                kept.append(std::make_shared<const BotActivity>(item));
            home.rebuild([&] {
                home.activity.botActivity.insert(botId, kept);
                home.activity.botActivityLoadedAt.insert(botId, home.clock().nowLocal());
                home.activity.botActivityErrors.remove(botId);
            });
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // A failure leaves the earlier items and their load time untouched, so it never counts as a
    // fresh load.
    if (failure && self && guard() && showsBot()) {
        const QString sentence = home_tasks::failureMessage(failure, kPresenceActivityFailed);
        home.rebuild([&] { home.activity.botActivityErrors.insert(botId, sentence); });
    }
    // Runs on success, failure and dropped answers alike, without asking which bot is visible; a
    // mark left behind would block later loads of this bot.
    if (self && self->isMounted())
        self->rebuild([&] { self->activity.botActivityLoading.remove(botId); });
}

} // namespace orvo
