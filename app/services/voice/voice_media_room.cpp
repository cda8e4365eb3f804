/*
 * Keeps one room factory for the whole process and hands it out on request, falling back to a room
 * that fails each connect and stays disconnected while none is installed.
 */
#include "services/voice/voice_media_room.h"

namespace orvo {
namespace {

class UnreachableVoiceMediaRoom final : public VoiceMediaRoom {
public:
    QCoro::Task<> connect(QString, QString, std::optional<VoiceRoomConnectOptions>) override
    {
        throw VoiceRoomFailure(QStringLiteral("The voice room could not be reached."));
        // Not reached, but it makes this function a coroutine, so the failure comes out when the
        // task is awaited and not from the call itself.
        co_return;
    }
    QCoro::Task<> disconnect() override { co_return; }
    VoiceRoomConnectionState connectionState() const override
    {
        return VoiceRoomConnectionState::disconnected;
    }
    VoiceRoomAgentState agentState() const override { return VoiceRoomAgentState::none; }
    VoiceLocalParticipant *localParticipant() override { return nullptr; }
    std::optional<VoiceRoomFailure> lastFailure() const override { return std::nullopt; }
};

VoiceMediaRoomFactory &installedFactory()
{
    static VoiceMediaRoomFactory factory;
    return factory;
}

} // namespace

std::shared_ptr<VoiceMediaRoom> createUnreachableVoiceMediaRoom(VoiceRoomOptions)
{
    return std::make_shared<UnreachableVoiceMediaRoom>();
}

VoiceMediaRoomFactory standardVoiceMediaRoomFactory()
{
    // Looked up at each call, so a factory handed out earlier does not change when another is
    // installed.
    if (installedFactory())
        return installedFactory();
    return &createUnreachableVoiceMediaRoom;
}

void setStandardVoiceMediaRoomFactory(VoiceMediaRoomFactory factory)
{
    installedFactory() = std::move(factory);
}

} // namespace orvo
