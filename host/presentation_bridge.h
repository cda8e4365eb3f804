#pragma once

#include "presentation_window.h"

#include <QObject>
#include <QString>

#include <memory>
#include <optional>

namespace orvo {
class HostMessenger;
}

namespace orvo::host {

inline constexpr char kPresentationChannel[] = "orvo/presentation";

// The host side of "orvo/presentation": puts the presenter's window into full screen and out of
// it again, serialised against the window's own transitions, which take time and which the user
// may start too. It tells App when a full screen it entered for the presentation ends by other
// means, so that the presenter can close.
class PresentationBridge : public QObject {
public:
    struct Flags {
        // Entered, or bound to enter, full screen for the presentation, which has not asked to
        // leave it.
        bool ownsFullScreen = false;
        bool entering = false;
        bool exiting = false;
        // Leave full screen as soon as the running entry ends.
        bool pendingExit = false;
        // Enter full screen again as soon as the running exit ends.
        bool pendingEnter = false;
        bool operator==(const Flags &) const = default;
    };

    // Installs the channel's call handler on `messenger`, which must outlive the bridge. The
    // handler stays installed after the bridge is gone and answers with the bridge's error.
    PresentationBridge(HostMessenger &messenger, std::unique_ptr<PresentationWindow> window,
                       QObject *parent = nullptr);
    ~PresentationBridge() override;

    Flags flags() const { return m_flags; }

    // "enterFullScreen" and "exitFullScreen": the answer to App.
    bool enterFullScreen();
    bool exitFullScreen();

private:
    void windowTransition(FullScreenTransition transition);

    HostMessenger &m_messenger;
    std::unique_ptr<PresentationWindow> m_window;
    Flags m_flags;
};

} // namespace orvo::host
