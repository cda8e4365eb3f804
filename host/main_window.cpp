#include "main_window.h"

#include "main.h"
#include "main_window_placement.h"
#include "native_video_view_input.h"
#include "plugin_registration.h"

#include "platform/host_channels.h"

namespace orvo::host {

MainWindow::MainWindow()
{
    setWindowTitle(QStringLiteral("Orvo"));
    placeMainWindow(*this);
}

MainWindow::~MainWindow() = default;

void MainWindow::setUp(HostContext &context)
{
    registerGeneratedPlugins(*context.plugins, *context.messenger);
    NativeVideoViewInput::passThrough();
    // The updater's bridge comes with its own work; its slot stays empty.
    m_calendarBridge = std::make_unique<MacCalendarBridge>(*context.messenger);
    m_presentationBridge = std::make_unique<PresentationBridge>(
        *context.messenger, std::make_unique<WidgetPresentationWindow>([&context]() -> QWidget * {
            return context.presentationWindow ? context.presentationWindow.data() : context.window;
        }));
}

} // namespace orvo::host
