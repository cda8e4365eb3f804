#include "services/voice/voice_sample_player.h"

#include "support/async.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include <stdexcept>

namespace orvo::test {
namespace {

// Bytes no decoder takes for audio.
const QByteArray kModuleSampleNotAudio("plain text, not a sample");

QString modulePlayFailure(VoiceSamplePlayer &player)
{
    try {
        await(player.play(QStringLiteral("marin"), kModuleSampleNotAudio));
    } catch (const std::exception &error) {
        return QString::fromStdString(error.what());
    }
    return {};
}

// The module's player is the device's: it writes the sample and fails on bytes that are not
// audio with its own sentence, not the missing module's.
TEST(DeviceVoiceSamplePlayerModule, ThePlayerComesFromTheModuleBesideApp)
{
    const std::unique_ptr<VoiceSamplePlayer> player =
        makeDeviceVoiceSamplePlayer(QStringLiteral(ORVO_MEDIA_MODULE_DIR));
    ASSERT_TRUE(player);
    const QString failure = modulePlayFailure(*player);
    EXPECT_TRUE(failure.startsWith(QStringLiteral("The voice sample "))) << failure.toStdString();
    await(player->stop());
}

TEST(DeviceVoiceSamplePlayerModule, WithoutTheModuleEveryPlayFailsWithTheReason)
{
    QTemporaryDir empty;
    const std::unique_ptr<VoiceSamplePlayer> player = makeDeviceVoiceSamplePlayer(empty.path());
    ASSERT_TRUE(player);
    const QString expected = QStringLiteral("Voice samples cannot be played: the media module ") +
                             QDir(empty.path()).filePath(QStringLiteral("libOrvoMedia.so")) +
                             QStringLiteral(" could not be loaded (there is no such file).");
    EXPECT_EQ(modulePlayFailure(*player), expected);
    EXPECT_EQ(modulePlayFailure(*player), expected);
    await(player->stop());
}

} // namespace
} // namespace orvo::test
