#pragma once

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
} // namespace orvo

// App's single entry point. Returns kAppContinues, or the exit code with which the host ends the
// process at once (the data-only start).
extern "C" __attribute__((visibility("default"))) int orvoAppMain(orvo::HostContext *host);
