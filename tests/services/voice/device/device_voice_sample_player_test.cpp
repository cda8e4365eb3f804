/*
 * Checks the life of the sample file behind a voice preview: where it is written, who may reach
 * it, how it is named and when it goes away. Playback is made to fail on purpose, since the file
 * stays in place after the failure and can be inspected until the next play or stop.
 */
#include "services/voice/device/device_voice_sample_player.h"

#include "support/async.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace orvo::test {
namespace {

// Bytes no decoder takes for audio: playing them fails after the file was written.
const QByteArray kSampleNotAudio("plain text, not a sample");

// Gives back the exception that play raised, or null if it succeeded, so a test can expect the
// failure and carry on with the same player.
std::exception_ptr samplePlayFailure(DeviceVoiceSamplePlayer &player, const QString &voice)
{
    try {
        await(player.play(voice, kSampleNotAudio));
    } catch (...) {
        return std::current_exception();
    }
    return nullptr;
}

TEST(DeviceVoiceSamplePlayer, KeepsItsSampleInAPrivateDirectoryAndRemovesItOnStop)
{
    DeviceVoiceSamplePlayer player;
    EXPECT_TRUE(samplePlayFailure(player, QStringLiteral("marin")));
    ASSERT_TRUE(player.sampleFile());
    const QFileInfo file(*player.sampleFile());
    EXPECT_EQ(file.fileName(), QStringLiteral("orvo-voice-preview-marin.mp3"));
    EXPECT_TRUE(file.exists());
    const QFileInfo directory(player.directory());
    EXPECT_NE(directory.absoluteFilePath(), QFileInfo(QDir::tempPath()).absoluteFilePath());
    // Masks out the owner's bits and requires the rest to be empty: group and others may not read,
    // write or enter the directory.
    EXPECT_EQ(directory.permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup |
                                         QFile::WriteOther | QFile::ExeGroup | QFile::ExeOther),
              QFile::Permissions());

    // The next play removes the previous voice's file before writing its own.
    EXPECT_TRUE(samplePlayFailure(player, QStringLiteral("cedar")));
    EXPECT_FALSE(QFile::exists(file.absoluteFilePath()));
    const QString second = *player.sampleFile();
    QFile::remove(second); // gone already: stop still succeeds
    await(player.stop());
    EXPECT_FALSE(player.sampleFile());
    EXPECT_FALSE(player.hasMediaPlayer());
    await(player.stop()); // nothing playing: nothing to do
}

TEST(DeviceVoiceSamplePlayer, ANameFromOutsideStaysOneFileName)
{
    DeviceVoiceSamplePlayer player;
    // The dots and slashes are dropped and the letters kept, so "../../etc/x" becomes "etcx" and
    // the path cannot climb out of the player's directory.
    samplePlayFailure(player, QStringLiteral("../../etc/x"));
    ASSERT_TRUE(player.sampleFile());
    EXPECT_EQ(QFileInfo(*player.sampleFile()).fileName(),
              QStringLiteral("orvo-voice-preview-etcx.mp3"));
    EXPECT_EQ(QFileInfo(*player.sampleFile()).absolutePath(),
              QFileInfo(player.directory()).absoluteFilePath());
}

} // namespace
} // namespace orvo::test
