/*
 * Checks that the WebRTC library is loaded on demand from a given directory and that both its
 * users, the remote screen and the voice room, work through it or fail with one shared sentence.
 * The helpers turn the exceptions of a renderer or a room into plain text, so a test can compare
 * them with the failure that the load itself reports. The first test needs a process in which the
 * built module has not been loaded yet.
 */
#include "services/webrtc/webrtc_module.h"

#include "core/clock.h"
#include "models/control_plane_settings.h"
#include "services/screen/screen_errors.h"
#include "services/screen/screen_session.h"

#include "support/async.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QWidget>

#include <memory>

namespace orvo::test {
namespace {

const QString kBuiltModuleDirectory = QStringLiteral(ORVO_WEBRTC_MODULE_DIR);

// Linux lists each file mapped into the process in /proc/self/maps, so finding the path there
// means the library is loaded. An unreadable list also gives false.
bool moduleMapped(const QString &path)
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly))
        return false;
    return maps.readAll().contains(path.toUtf8());
}

// Spells out the expected sentence here rather than asking the module code for it, so a change of
// wording shows up as a failure.
QString unavailable(const QString &directory, const QString &why)
{
    return QStringLiteral("Remote desktops and calls are unavailable: the WebRTC module ") +
           QDir(directory).filePath(QStringLiteral("libOrvoWebRtc.so")) +
           QStringLiteral(" could not be loaded (") + why + QStringLiteral(").");
}

// An empty result means that a renderer was made. Exceptions of other types pass through and fail
// the test.
QString rendererFailure(const WebRtcScreenConnector &connector)
{
    try {
        await(connector.createRenderer());
    } catch (const DesktopViewerException &error) {
        return error.message();
    }
    return {};
}

// Empty when the connect succeeds, as with rendererFailure.
QString roomFailure(VoiceMediaRoom &room, const QString &serverUrl)
{
    try {
        await(room.connect(serverUrl, QStringLiteral("token"), std::nullopt));
    } catch (const VoiceRoomFailure &error) {
        return error.message();
    }
    return {};
}

WebRtcScreenConnector connectorOver(const QString &directory)
{
    WebRtcScreenConnector connector;
    ControlPlaneSettings settings;
    settings.baseUrl = QStringLiteral("https://127.0.0.1:9");
    useWebRtcModuleScreen(connector, settings, directory);
    return connector;
}

// The module built beside App is mapped only by the first use, once for every caller, and the
// screen's renderer, its texture view and the call's room all come from it.
TEST(WebRtcModule, LoadsOnFirstUseAndTheStacksWorkThroughIt)
{
    const QString path = QDir(kBuiltModuleDirectory).filePath(QStringLiteral("libOrvoWebRtc.so"));
    // Holds only if nothing earlier in this process loaded the built module. The other test here
    // uses different directories, so it does not disturb this.
    EXPECT_FALSE(moduleMapped(path));
    auto first = loadWebRtcModule(kBuiltModuleDirectory);
    // Started before the first load is awaited, so it may meet a load in progress; both must still
    // end with the same stack.
    auto second = loadWebRtcModule(kBuiltModuleDirectory);
    const WebRtcModuleLoad loaded = await(std::move(first));
    ASSERT_TRUE(loaded.stack) << loaded.failure.toStdString();
    EXPECT_TRUE(loaded.failure.isEmpty());
    EXPECT_EQ(await(std::move(second)).stack, loaded.stack);
    EXPECT_TRUE(moduleMapped(path));

    // Set before the renderer is created and removed once it exists, so later tests in the process
    // do not inherit it.
    qputenv("ORVO_NATIVE_VIDEO", "0");
    const WebRtcScreenConnector connector = connectorOver(kBuiltModuleDirectory);
    const std::shared_ptr<ScreenRenderer> renderer = await(connector.createRenderer());
    qunsetenv("ORVO_NATIVE_VIDEO");
    ASSERT_TRUE(renderer);
    // Fatal, because the id is dereferenced below to make the view.
    ASSERT_TRUE(renderer->textureId());
    QWidget parent;
    EXPECT_TRUE(createWebRtcModuleTextureView(*renderer->textureId(), &parent));
    await(renderer->dispose());

    // Nothing listens on port 1: the room's own sentence, not the module's.
    const std::shared_ptr<VoiceMediaRoom> room = webRtcModuleVoiceRoomFactory(
        VoiceRoomDevices{}, &Clock::system(), kBuiltModuleDirectory)(VoiceRoomOptions{});
    // The room's own wording proves that the call reached the loaded module, as a failed load
    // would give the module's sentence.
    EXPECT_EQ(roomFailure(*room, QStringLiteral("ws://127.0.0.1:1")),
              QStringLiteral("The voice room could not be connected."));
    EXPECT_EQ(room->connectionState(), VoiceRoomConnectionState::disconnected);
    await(room->disconnect());
}

// Without a usable module every screen and every call fails with the module's sentence, each
// time, and the sentence is logged once.
TEST(WebRtcModule, AMissingOrUnusableModuleFailsEveryUseWithItsSentence)
{
    QTemporaryDir missing;
    QTemporaryDir notALibrary;
    {
        // The inner block closes the file, so its bytes are on disk before the loader opens it.
        QFile file(QDir(notALibrary.path()).filePath(QStringLiteral("libOrvoWebRtc.so")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("plain text, not a library");
    }
    // A real module, but another one: it has no such entry.
    QTemporaryDir noEntry;
    // A genuine library under the expected name, so loading succeeds and the lookup of the entry
    // is what fails.
    ASSERT_TRUE(QFile::copy(
        QDir(QStringLiteral(ORVO_MEDIA_MODULE_DIR)).filePath(QStringLiteral("libOrvoMedia.so")),
        QDir(noEntry.path()).filePath(QStringLiteral("libOrvoWebRtc.so"))));
    const struct {
        QString directory;
        std::optional<QString> why; // none: the loader's own words
    } cases[] = {
        {missing.path(), QStringLiteral("there is no such file")},
        {notALibrary.path(), std::nullopt},
        {noEntry.path(), QStringLiteral("it has no entry orvoWebRtcStack")},
    };
    for (const auto &each : cases) {
        SCOPED_TRACE(each.directory.toStdString());
        // A fresh capture for each case, opened before the first load so that it sees the one
        // warning.
        const LogCapture log;
        const WebRtcModuleLoad loaded = await(loadWebRtcModule(each.directory));
        EXPECT_FALSE(loaded.stack);
        if (each.why) {
            EXPECT_EQ(loaded.failure, unavailable(each.directory, *each.why));
        } else {
            // With no reason the sentence ends in "()."; dropping the last two characters leaves
            // it open after "(", and the loader's own words may follow.
            const QString start = unavailable(each.directory, {}).chopped(2);
            EXPECT_TRUE(loaded.failure.startsWith(start)) << loaded.failure.toStdString();
            EXPECT_FALSE(loaded.failure.contains(QStringLiteral("there is no such file")));
        }

        const WebRtcScreenConnector connector = connectorOver(each.directory);
        // Asked twice to show that the failure is kept and given again, not reported just the
        // first time.
        EXPECT_EQ(rendererFailure(connector), loaded.failure);
        EXPECT_EQ(rendererFailure(connector), loaded.failure);

        const std::shared_ptr<VoiceMediaRoom> room = webRtcModuleVoiceRoomFactory(
            VoiceRoomDevices{}, &Clock::system(), each.directory)(VoiceRoomOptions{});
        // Making the room does not throw; the load failure comes out when it connects.
        EXPECT_EQ(roomFailure(*room, QStringLiteral("wss://127.0.0.1:1")), loaded.failure);
        EXPECT_EQ(room->connectionState(), VoiceRoomConnectionState::disconnected);
        EXPECT_FALSE(room->localParticipant());
        await(room->disconnect());
        // The load, two renderers and a room have all failed by now, yet the log holds a single
        // line.
        EXPECT_EQ(log.lines(), QStringList{QStringLiteral("warning: ") + loaded.failure});
    }
}

} // namespace
} // namespace orvo::test
