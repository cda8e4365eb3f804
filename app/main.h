#pragma once

#include <QByteArray>

class QMainWindow;

namespace orvo {
class HostMessenger;
class PluginRegistry;

// What the host hands to App at start.
struct HostContext {
    QMainWindow *window = nullptr;
    HostMessenger *messenger = nullptr;
    PluginRegistry *plugins = nullptr;
};

// orvoAppMain's answer when the host should show the window and run the event loop.
inline constexpr int kAppContinues = -1;

// The start that only prepares the data directory and ends: ORVO_INITIALIZE_DATA_ONLY is exactly
// "1". Set-up scripts use it without a display, so the host asks before it builds anything that
// needs one, and then calls in without a window.
inline bool isDataOnlyStart()
{
    return qgetenv("ORVO_INITIALIZE_DATA_ONLY") == "1";
}
} // namespace orvo

// App's single entry point. Returns kAppContinues, or the exit code with which the host ends the
// process at once (the data-only start).
extern "C" __attribute__((visibility("default"))) int orvoAppMain(orvo::HostContext *host);
