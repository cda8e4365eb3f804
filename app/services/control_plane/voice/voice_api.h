#pragma once

#include "services/control_plane/gateway/control_plane_requester.h"
#include "services/control_plane/voice/voice_gateway.h"

namespace orvo {

// Voices, voice samples, call history, transcripts and voice sessions over a gateway's JSON
// call and byte download. `requestAllowingEmpty` is the JSON call that takes an empty 2xx body
// as an empty object (ending a session may be answered 204).
class VoiceApi final : public VoiceGateway {
public:
    VoiceApi(ControlPlaneRequester request, ControlPlaneRequester requestAllowingEmpty,
             ControlPlaneDownloader download);

    QCoro::Task<AccountVoicePreference> getAccountVoicePreference() override;
    QCoro::Task<AccountVoicePreference> setPreferredVoice(QString voiceId) override;
    QCoro::Task<QByteArray> downloadVoiceSample(QString voiceId) override;
    QCoro::Task<BotVoiceConfiguration> getBotVoice(QString botId) override;
    QCoro::Task<VoiceSessionGrant> startVoiceSession(QString botId, QString clientNonce,
                                                     std::optional<QString> voiceId) override;
    QCoro::Task<VoiceSessionSnapshot> getVoiceSession(QString sessionId) override;
    QCoro::Task<> endVoiceSession(QString sessionId) override;
    QCoro::Task<BotVoiceSessionHistoryPage>
    getBotVoiceHistory(QString botId, std::optional<QString> before, std::int64_t limit) override;
    QCoro::Task<VoiceSessionTranscriptPage> getVoiceSessionTranscript(QString sessionId,
                                                                      std::int64_t afterSequence,
                                                                      std::int64_t limit) override;

private:
    ControlPlaneRequester m_request;
    ControlPlaneRequester m_requestAllowingEmpty;
    ControlPlaneDownloader m_download;
};

} // namespace orvo
