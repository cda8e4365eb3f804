#include "services/voice/voice_sample_player.h"

#include "platform/module_library.h"

#include <QDir>
#include <QLibrary>
#include <QMutex>
#include <QtDebug>

#include <map>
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
        co_return;
    }
    QCoro::Task<> stop() override { co_return; }

private:
    QString m_reason;
};

// The module's entry for the folder, or why there is none; loaded once per folder and kept.
MediaModuleEntry mediaModuleEntry(const QString &moduleDirectory, QString &reason)
{
    static QMutex mutex;
    static std::map<QString, std::pair<MediaModuleEntry, QString>> loaded;
    const QMutexLocker locker(&mutex);
    auto found = loaded.find(moduleDirectory);
    if (found == loaded.end()) {
        const QString path = QDir(moduleDirectory).filePath(QString::fromLatin1(kMediaModuleFile));
        QString failure;
        QLibrary library(path);
        const auto entry =
            reinterpret_cast<MediaModuleEntry>(loadModuleEntry(library, kMediaModuleEntry, failure));
        if (!entry) {
            failure = QStringLiteral("Voice samples cannot be played: the media module %1 could "
                                     "not be loaded (%2).")
                          .arg(path, failure);
            qWarning().noquote() << failure;
        }
        found = loaded.emplace(moduleDirectory, std::make_pair(entry, failure)).first;
    }
    reason = found->second.second;
    return found->second.first;
}

// Its address names the library this code is part of: App's, where the module lies.
void voiceSamplePlayerAnchor() {}

} // namespace

std::unique_ptr<VoiceSamplePlayer> makeDeviceVoiceSamplePlayer(const QString &moduleDirectory)
{
    QString reason;
    if (const MediaModuleEntry entry = mediaModuleEntry(moduleDirectory, reason))
        return std::unique_ptr<VoiceSamplePlayer>(entry());
    return std::make_unique<MissingVoiceSamplePlayer>(reason);
}

std::unique_ptr<VoiceSamplePlayer> makeDeviceVoiceSamplePlayer()
{
    return makeDeviceVoiceSamplePlayer(
        directoryOfCode(reinterpret_cast<const void *>(&voiceSamplePlayerAnchor)));
}

} // namespace orvo
