#pragma once

#include "services/control_plane/voice/voice_sessions.h"
#include "services/control_plane/voice/voice_settings.h"

#include <QCoro/QCoroTask>

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>

namespace orvo {

// The account's preferred voice, as the account settings page reads and saves it.
class AccountVoicePreferenceGateway {
public:
    virtual ~AccountVoicePreferenceGateway() = default;

    virtual QCoro::Task<AccountVoicePreference> getAccountVoicePreference() = 0;
    // The reply's preferred voice is taken as the server gives it, not compared with `voiceId`.
    virtual QCoro::Task<AccountVoicePreference> setPreferredVoice(QString voiceId) = 0;
};

// The short sample of a voice for the settings page's preview player.
class VoiceSampleGateway {
public:
    virtual ~VoiceSampleGateway() = default;

    // At most 512 KiB, played as MP3.
    virtual QCoro::Task<QByteArray> downloadVoiceSample(QString voiceId) = 0;
};

// A bot's voice settings and its voice calls: the home reads the settings before it offers a
// call; the call controller starts, watches and ends the session.
class VoiceSessionGateway {
public:
    virtual ~VoiceSessionGateway() = default;

    virtual QCoro::Task<BotVoiceConfiguration> getBotVoice(QString botId) = 0;
    // `clientNonce` is a UUID made once per call; a repeated start sends the same one.
    virtual QCoro::Task<VoiceSessionGrant> startVoiceSession(QString botId, QString clientNonce,
                                                             std::optional<QString> voiceId) = 0;
    virtual QCoro::Task<VoiceSessionSnapshot> getVoiceSession(QString sessionId) = 0;
    virtual QCoro::Task<> endVoiceSession(QString sessionId) = 0;
};

// A bot's call history, page by page.
class VoiceSessionHistoryGateway {
public:
    virtual ~VoiceSessionHistoryGateway() = default;

    // `limit` from 1 to 100; `before` is the previous page's cursor.
    virtual QCoro::Task<BotVoiceSessionHistoryPage>
    getBotVoiceHistory(QString botId, std::optional<QString> before, std::int64_t limit) = 0;
};

// A call's transcript, page by page.
class VoiceSessionTranscriptGateway {
public:
    virtual ~VoiceSessionTranscriptGateway() = default;

    // `afterSequence` from 0 to 2^53, `limit` from 1 to 100.
    virtual QCoro::Task<VoiceSessionTranscriptPage>
    getVoiceSessionTranscript(QString sessionId, std::int64_t afterSequence,
                              std::int64_t limit) = 0;
};

// All of voice as the gateway hands it out; callers take the one role they use.
class VoiceGateway : public AccountVoicePreferenceGateway,
                     public VoiceSampleGateway,
                     public VoiceSessionGateway,
                     public VoiceSessionHistoryGateway,
                     public VoiceSessionTranscriptGateway {};

} // namespace orvo
