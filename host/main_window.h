#pragma once

#include "calendar/mac_calendar_bridge.h"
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
    void setUp(HostContext &context);

    QObject *updaterBridge() const { return m_updaterBridge.get(); }
    MacCalendarBridge *calendarBridge() const { return m_calendarBridge.get(); }
    PresentationBridge *presentationBridge() const { return m_presentationBridge.get(); }

private:
    std::unique_ptr<QObject> m_updaterBridge;
    std::unique_ptr<MacCalendarBridge> m_calendarBridge;
    std::unique_ptr<PresentationBridge> m_presentationBridge;
};

} // namespace orvo::host
