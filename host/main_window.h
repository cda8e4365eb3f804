#pragma once

#include "calendar_module_loader.h"
#include "presentation_bridge.h"

#include <QMainWindow>

#include <memory>

namespace orvo {
struct HostContext;
}

namespace orvo::host {

inline constexpr char kMacCalendarChannel[] = "orvo/mac_calendar";

// The one main window. It owns the host's bridges for its whole life; their call handlers hold
// them only weakly. A bridge that is not built yet leaves its slot empty.
class MainWindow : public QMainWindow {
public:
    MainWindow();
    ~MainWindow() override;

    // Before the first event is handled: the plug-ins, the native video pass-through, then the
    // bridges in the order updater, calendar, presentation, on the context's messenger.
    // The calendar module is looked for in `moduleDirectory`, by default the program's own.
    void setUp(HostContext &context, const QString &moduleDirectory = {});

    QObject *updaterBridge() const { return m_updaterBridge.get(); }
    CalendarModuleLoader *calendarBridge() const { return m_calendarBridge.get(); }
    PresentationBridge *presentationBridge() const { return m_presentationBridge.get(); }

private:
    std::unique_ptr<QObject> m_updaterBridge;
    std::unique_ptr<CalendarModuleLoader> m_calendarBridge;
    std::unique_ptr<PresentationBridge> m_presentationBridge;
};

} // namespace orvo::host
