/*
 * Plays one voice sample at a time by writing its bytes to an MP3 file in a temporary directory
 * and opening that file with Qt's media player. Each play first releases the previous player and
 * file, then waits until the new media is loaded before starting it. A play suspended in that wait
 * learns through a guarded pointer that release() deleted its player, and then ends quietly.
 */
#include "services/voice/device/device_voice_sample_player.h"

#include "core/errors.h"

#include <QCoro/QCoroSignal>

#include <QAudioOutput>
#include <QDir>
#include <QFile>
#include <QPointer>
#include <QMediaPlayer>
#include <QSaveFile>
#include <QTemporaryDir>
#include <QUrl>

#include <chrono>
#include <stdexcept>

namespace orvo {
namespace {

// Limits the wait for one status change. The loop in play() begins a new wait after each change,
// so opening as a whole may take longer.
constexpr std::chrono::milliseconds kOpenTimeout{10'000};

// A voice id from the server's list is already lower-case letters, digits, "_" and "-"; anything
// else is dropped so the name stays one plain file name.
QString sampleBaseName(const QString &voiceId)
{
    // Capitals are dropped, not lowered: "Ava-2" becomes "orvo-voice-preview-va-2.mp3".
    QString safe;
    for (const QChar c : voiceId) {
        const char16_t u = c.unicode();
        if ((u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '_' || u == '-')
            safe.append(c);
    }
    if (safe.isEmpty())
        safe = QStringLiteral("voice");
    return QStringLiteral("orvo-voice-preview-") + safe + QStringLiteral(".mp3");
}

[[noreturn]] void failPreview(const char *what)
{
    throw std::runtime_error(what);
}

bool opened(QMediaPlayer::MediaStatus status)
{
    return status == QMediaPlayer::LoadedMedia || status == QMediaPlayer::BufferedMedia ||
           status == QMediaPlayer::BufferingMedia;
}

} // namespace

DeviceVoiceSamplePlayer::DeviceVoiceSamplePlayer() = default;

DeviceVoiceSamplePlayer::~DeviceVoiceSamplePlayer()
{
    release();
}

QString DeviceVoiceSamplePlayer::directory() const
{
    return m_directory ? m_directory->path() : QString();
}

void DeviceVoiceSamplePlayer::release()
{
    // The member is cleared before the player is deleted, and the player goes before its file so
    // that it no longer has the file open.
    if (QMediaPlayer *player = std::exchange(m_player, nullptr)) {
        player->stop();
        delete player;
    }
    if (const std::optional<QString> file = std::exchange(m_file, std::nullopt))
        QFile::remove(*file); // already gone is fine
}

QCoro::Task<> DeviceVoiceSamplePlayer::stop()
{
    release();
    co_return;
}

QCoro::Task<> DeviceVoiceSamplePlayer::play(QString voiceId, QByteArray bytes)
{
    // Must come before the new file is written: the same voice id gives the same path, and a later
    // release would remove the new sample.
    release();
    if (!m_directory) {
        auto directory = std::make_unique<QTemporaryDir>(QDir::tempPath() +
                                                         QStringLiteral("/orvo-voice-XXXXXX"));
        if (!directory->isValid())
            failPreview("The voice sample's directory could not be made.");
        m_directory = std::move(directory);
    }
    const QString path = m_directory->filePath(sampleBaseName(voiceId));
    // QSaveFile puts the file at its path only on commit, so a short write leaves no partial
    // sample there; m_file is set only after that.
    QSaveFile out(path);
    if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size() || !out.commit())
        failPreview("The voice sample could not be written.");
    m_file = path;

    auto *player = new QMediaPlayer;
    auto *output = new QAudioOutput(player);
    player->setAudioOutput(output);
    player->setLoops(1);
    // Stored before the first wait, so that a stop during opening finds this player and deletes
    // it.
    m_player = player;
    player->setSource(QUrl::fromLocalFile(path));
    const QPointer<QMediaPlayer> watched(player);
    while (watched && !opened(watched->mediaStatus())) {
        const QMediaPlayer::MediaStatus status = watched->mediaStatus();
        if (status == QMediaPlayer::InvalidMedia || watched->error() != QMediaPlayer::NoError)
            failPreview("The voice sample could not be opened.");
        auto changed = qCoro(watched.data(), &QMediaPlayer::mediaStatusChanged, kOpenTimeout);
        const auto next = co_await std::move(changed);
        // Tested before the result, so a stop during the wait isn't reported as a timeout. It also
        // guards the members below: the destructor deletes the player, so a live pointer means
        // this object still exists.
        if (!watched)
            co_return; // stopped, or the player went away with its owner
        if (!next)
            failPreview("The voice sample did not open in time.");
    }
    // A stop (or a newer play) while it opened replaced this player: nothing more to start.
    if (!watched || m_player != watched)
        co_return;
    watched->play();
    if (watched->error() != QMediaPlayer::NoError)
        failPreview("The voice sample could not be played.");
}

} // namespace orvo
