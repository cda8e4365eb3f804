#pragma once

#include <QByteArray>
#include <QPointer>
#include <QWidget>

class QMainWindow;

namespace orvo {
class HostMessenger;
class PluginRegistry;
struct PackageInfo;
struct VoiceRoomDevices;

// What the host hands to App at start.
struct HostContext {
    HostContext() = default;
    HostContext(QMainWindow *window, HostMessenger *messenger, PluginRegistry *plugins)
        : window(window), messenger(messenger), plugins(plugins)
    {}

    QMainWindow *window = nullptr;
    HostMessenger *messenger = nullptr;
    PluginRegistry *plugins = nullptr;
    // The audio devices of voice calls; the desktop's own microphone and speakers when none (the
    // tests hand in a test tone and a sink of their own: a machine without a sound server).
    const VoiceRoomDevices *voiceDevices = nullptr;
    // The install's package description (version, update keys); the one beside the program when
    // none (a test runs App from its own directory and hands in the install it stands in for).
    const PackageInfo *packageInfo = nullptr;
    // The top-level window that full screen on "orvo/presentation" applies to; App sets it (the
    // slide presenter's own window) before it asks for full screen. While empty, the main window.
    QPointer<QWidget> presentationWindow;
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
