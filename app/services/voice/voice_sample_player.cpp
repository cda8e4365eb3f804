/*
 * Looks for the media module's entry in a folder and lets it make the sample player. When there is
 * no entry, the caller still gets a player, one that carries the reason and reports it at play
 * rather than at creation.
 */
#include "services/voice/voice_sample_player.h"

#include "core/module_library.h"

#include <QDir>

#include <stdexcept>

namespace orvo {
namespace {

// Plays nothing: each play fails with why the module is not there.
class MissingVoiceSamplePlayer final : public VoiceSamplePlayer {
public:
    explicit MissingVoiceSamplePlayer(QString reason) : m_reason(std::move(reason)) {}

    QCoro::Task<> play(QString, QByteArray) override
    {
        throw std::runtime_error(m_reason.toStdString());
        // Never reached, but it makes this function a coroutine, so the exception arrives through
        // the awaited task and not out of the call itself.
        co_return;
    }
    QCoro::Task<> stop() override { co_return; }

private:
    QString m_reason;
};

} // namespace

std::unique_ptr<VoiceSamplePlayer> makeDeviceVoiceSamplePlayer(const QString &moduleDirectory)
{
    const QString path = QDir(moduleDirectory).filePath(QString::fromLatin1(kMediaModuleFile));
    QString reason;
    if (const auto entry = reinterpret_cast<MediaModuleEntry>(
            sharedModuleEntry(path, kMediaModuleEntry,
                              QStringLiteral("Voice samples cannot be played: the media module"),
                              reason)))
        return std::unique_ptr<VoiceSamplePlayer>(entry());
    return std::make_unique<MissingVoiceSamplePlayer>(reason);
}

std::unique_ptr<VoiceSamplePlayer> makeDeviceVoiceSamplePlayer()
{
    return makeDeviceVoiceSamplePlayer(directoryOfThisBinary());
}

} // namespace orvo
