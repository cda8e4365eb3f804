#pragma once

#include "core/session_guard.h"
#include "models/control_plane_settings.h"
#include "services/control_plane/voice/voice_sessions.h"
#include "services/control_plane/voice/voice_settings.h"

#include <QCoro/QCoroTask>

#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

namespace orvo {

class OrvoHomeState;

// The calls page's loaders, bound by the home's build to its guard and settings. Without a value
// the history asks for 20 entries and the transcript for entries after 0, 100 at a time.
struct VoiceCallsCallbacks {
    std::function<QCoro::Task<BotVoiceSessionHistoryPage>(
        QString botId, std::optional<QString> before, std::optional<std::int64_t> limit)>
        loadHistory;
    std::function<QCoro::Task<VoiceSessionTranscriptPage>(QString botId, QString sessionId,
                                                          std::optional<std::int64_t> afterSequence,
                                                          std::optional<std::int64_t> limit)>
        loadTranscript;
};

// The home's side of voice calls: checks that a bot can take a call in the preferred voice before
// the controller starts it, binds the controller's server callbacks to the starting session, and
// opens the owning bot's calls tab. UI thread only.
class HomeVoice {
public:
    static constexpr std::int64_t kHistoryPageSize = 20;
    static constexpr std::int64_t kTranscriptPageSize = 100;

    explicit HomeVoice(OrvoHomeState &home) : m_home(home) {}
    Q_DISABLE_COPY(HomeVoice)

    // The header's call button: a start, or the owning bot's calls tab when a call was owned at
    // build time.
    void headerCallPressed(bool ownedAtBuild);
    // Never throws; failures end as one notice.
    QCoro::Task<> startVoiceCallFromHeader(QString botId);
    QCoro::Task<> openActiveVoiceCall();

    // The server callbacks. Each refuses with "Your Orvo session has ended." once `guard` no
    // longer holds (those marked so also once the store lost the bot), before and after the call.
    QCoro::Task<BotVoiceConfiguration>
    loadBotVoiceConfiguration(QString botId, ControlPlaneSettings settings, SessionGuard guard);
    QCoro::Task<AccountVoicePreference> loadAccountVoicePreference(SessionGuard guard);
    QCoro::Task<VoiceSessionGrant> createBotVoiceSession(QString botId, QString clientNonce,
                                                         SessionGuard guard,
                                                         ControlPlaneSettings settings,
                                                         std::optional<QString> voiceId);
    QCoro::Task<> endVoiceSession(QString sessionId, ControlPlaneSettings settings,
                                  SessionGuard guard);
    QCoro::Task<VoiceSessionSnapshot>
    loadVoiceSession(QString sessionId, ControlPlaneSettings settings, SessionGuard guard);
    QCoro::Task<BotVoiceSessionHistoryPage>
    loadBotVoiceHistory(QString botId, std::optional<QString> before, SessionGuard guard,
                        std::int64_t limit, ControlPlaneSettings settings);
    QCoro::Task<VoiceSessionTranscriptPage>
    loadVoiceSessionTranscript(QString botId, QString sessionId, std::int64_t afterSequence,
                               SessionGuard guard, std::int64_t limit,
                               ControlPlaneSettings settings);

    // The calls page's loaders under `guard` and `settings`.
    VoiceCallsCallbacks callsCallbacks(SessionGuard guard, ControlPlaneSettings settings);

private:
    OrvoHomeState &m_home;
};

} // namespace orvo
