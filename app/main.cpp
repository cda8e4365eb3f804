#include "main.h"

#include "platform/package_info.h"

#include "core/clock.h"
#include "platform/directories.h"
#include "core/module_library.h"
#include "services/calendar/mac_calendar_bridge.h"
#include "services/control_plane/transport/app_user_agent.h"
#include "services/diagnostics/app_diagnostics.h"
#include "services/notifications/orvo_notifications.h"
#include "services/store/data_directory.h"
#include "services/viewer/viewer_prefs.h"
#include "services/viewer/viewer_temp_files.h"
#include "services/screen/screen_session.h"
#include "services/voice/voice_room_devices.h"
#include "services/webrtc/webrtc_module.h"
#include "ui/desktop/desktop_viewer_dialog.h"
#include "ui/root_view.h"
#include "ui/widgets/viewer/document_view_factory.h"
#include "ui/widgets/viewer/sheets/workbook_view.h"
#include "ui/widgets/viewer/slides/presentation_channel.h"
#include "ui/widgets/viewer/slides/slide_view.h"
#include "ui/widgets/viewer/word/word_view.h"

#include <QCoro/QCoroTask>

#include <QCoreApplication>
#include <QMainWindow>
#include <QTimer>

#include <cstdio>
#include <memory>

namespace {

QCoro::Task<> createDataDirectory()
{
    co_await orvo::initializeOrvoDataDirectory();
}

void writeLineToStandardError(const QString &line)
{
    std::fputs(line.toLocal8Bit().constData(), stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
}

} // namespace

extern "C" int orvoAppMain(orvo::HostContext *host)
{
    // For the data-only start the host made only a core application; otherwise it created the
    // application and its window before calling in, so everything that talks to the host can run
    // from here on.
    if (orvo::isDataOnlyStart())
        return QCoro::waitFor(orvo::initializeOrvoDataDirectoryAndExit(createDataDirectory,
                                                                       writeLineToStandardError));

    // Video playback needs no registration here: Qt Multimedia is the only backend on this system.
    orvo::PackageInfo::handIn(host && host->packageInfo
                                  ? std::optional<orvo::PackageInfo>(*host->packageInfo)
                                  : std::nullopt);
    const orvo::PackageInfo &package = orvo::PackageInfo::current();
    orvo::AppUserAgent::loadFrom(package.version, package.build);
    orvo::AppDiagnostics::install();
    // Neither is waited for: notifications stay unavailable until (and unless) they are ready, and
    // stale viewer files can go while the first frames are drawn. Connecting to the session bus
    // blocks until the bus answers, so it waits until the window is up.
    QTimer::singleShot(0, QCoreApplication::instance(),
                       [] { orvo::OrvoNotifications::shared().initialize(); });
    orvo::FileViewerPrefs::setSharedDirectoryLookup(&orvo::Directories::applicationSupport);
    orvo::ViewerTempFiles::setSharedDirectoryLookup(&orvo::Directories::temporary);
    orvo::ViewerTempFiles::shared().pruneAtStartup();
    orvo::documentViewMakers().word = orvo::makeWordView;
    orvo::documentViewMakers().workbook = orvo::makeWorkbookView;
    orvo::documentViewMakers().slides = orvo::makeSlideView;
    // The WebRTC module lies beside App: this entry's address names App's file wherever it is.
    const QString moduleDirectory =
        orvo::directoryOfCode(reinterpret_cast<const void *>(&orvoAppMain));
    // The live desktops stream over the WebRTC module's stack, each dialog with a connector of
    // its own; the module is loaded with the first one.
    orvo::desktopScreenStack().connectFor =
        [moduleDirectory](const orvo::ControlPlaneSettings &settings, const QString &accessToken) {
            auto connector = std::make_shared<orvo::WebRtcScreenConnector>();
            orvo::useWebRtcModuleScreen(*connector, settings, moduleDirectory);
            connector->clock = &orvo::Clock::system();
            connector->accessToken = [accessToken] { return accessToken; };
            return orvo::connectOwning(std::move(connector));
        };
    orvo::desktopScreenStack().textureView = &orvo::createWebRtcModuleTextureView;
    // Calls talk through the desktop's own microphone and speakers unless the host says otherwise,
    // in the module's rooms.
    orvo::VoiceRoomDevices voiceDevices;
    if (host && host->voiceDevices)
        voiceDevices = *host->voiceDevices;
    orvo::setStandardVoiceMediaRoomFactory(
        orvo::webRtcModuleVoiceRoomFactory(voiceDevices, &orvo::Clock::system(), moduleDirectory));
    if (host && host->messenger) {
        // The host's context, and with it the presenter window slot, lives as long as its window.
        static std::unique_ptr<orvo::MessengerPresentationChannel> presentation;
        presentation = std::make_unique<orvo::MessengerPresentationChannel>(
            *host->messenger, &host->presentationWindow);
        orvo::PresentationChannel::setShared(presentation.get());
        orvo::MethodChannelMacCalendarBridge::setSharedMessenger(host->messenger);
    }

    if (host && host->window)
        host->window->setCentralWidget(orvo::OrvoApplication::build());
    return orvo::kAppContinues;
}
