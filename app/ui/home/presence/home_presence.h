#pragma once

#include <QCoro/QCoroTask>

#include <QString>

#include <cstdint>

namespace orvo {

class OrvoHomeState;

// When bots turn idle, and the recent activity of the bot whose chat is shown. The state lives in
// the home's HomeBotActivity (reset with the account); this object keeps the rules. UI thread
// only; nothing here throws to its caller.
class HomePresence {
public:
    // How long a quiet bot stays available before it counts as idle.
    static constexpr std::int64_t kIdleAfterMillis = 600'000;
    // A visible bot's activity is asked again at most this often unless forced.
    static constexpr std::int64_t kActivityFreshMillis = 20'000;

    explicit HomePresence(OrvoHomeState &home) : m_home(home) {}
    Q_DISABLE_COPY(HomePresence)

    // Arms the one idle timer to the earliest moment a loaded, quiet bot turns idle; the timer is
    // replaced only when that moment changes. Called on every build after the presences.
    void scheduleIdleTransition();
    // The bots section shows the chat of one bot (not a group).
    bool canShowBotActivity() const;
    // Loads the visible bot's activity in the foreground, unless it was loaded within 20 s.
    void refreshVisibleBotActivity(bool force = false);
    // The last 10 activity items of the visible bot; single-flight per bot. Never throws.
    QCoro::Task<> loadBotActivity(QString botId);

private:
    void idleTimerFired();

    OrvoHomeState &m_home;
};

} // namespace orvo
