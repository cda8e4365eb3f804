/*
 * Gives the main window its title and place, then, in setUp, connects the plug-ins and the three
 * bridges to the context's messenger. The bridges are members of the window, so they end with it,
 * in the reverse of their order of declaration: presentation, calendar, updater.
 */
#include "main_window.h"

#include "main.h"
#include "main_window_placement.h"
#include "native_video_view_input.h"
#include "plugin_registration.h"
#include "updater/orvo_updater.h"
#include "updater/program_swap.h"
#include "updater_bridge.h"

#include "platform/host_channels.h"

#include <QCoreApplication>
#include <QFileInfo>

namespace orvo::host {

MainWindow::MainWindow()
{
    setWindowTitle(QStringLiteral("Orvo"));
    placeMainWindow(*this);
}

MainWindow::~MainWindow() = default;

void MainWindow::setUp(HostContext &context, const QString &moduleDirectory)
{
    registerGeneratedPlugins(*context.plugins, *context.messenger);
    NativeVideoViewInput::passThrough();
    m_updaterBridge = std::make_unique<OrvoUpdaterBridge>(
        *context.messenger,
        [](UpdateFrameworkDelegate &delegate) {
            return std::make_unique<updater::OrvoUpdater>(delegate,
                                                          updater::OrvoUpdaterEnvironment::current());
        },
        [] { return PackageInfo::readFrom(QCoreApplication::applicationDirPath()); },
        [] {
            // Both the program's directory and its parent must be writable: for /opt/orvo, that
            // means /opt/orvo and /opt.
            const updater::OrvoUpdaterEnvironment here = updater::OrvoUpdaterEnvironment::current();
            return here.isWritable(here.programDirectory) &&
                   here.isWritable(QFileInfo(here.programDirectory).absolutePath());
        });
    m_calendarBridge = std::make_unique<CalendarModuleLoader>(
        *context.messenger,
        moduleDirectory.isEmpty() ? QCoreApplication::applicationDirPath() : moduleDirectory);
    m_presentationBridge = std::make_unique<PresentationBridge>(
        *context.messenger, std::make_unique<WidgetPresentationWindow>([&context]() -> QWidget * {
            // The context is held by reference and read at each call, so a presentation window set
            // after setUp is still found; without one, the main window is used.
            return context.presentationWindow ? context.presentationWindow.data() : context.window;
        }));
}

} // namespace orvo::host
