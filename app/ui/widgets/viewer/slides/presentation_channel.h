#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>

// App's side of the host channel "orvo/presentation": asks the host to put the presenter's window
// into full screen and out again, and hears from the host when a full screen it owned ended by
// other means ("exitedFullScreen"). The process holds one channel, set at start when the host
// serves the channel; without it nothing asks for full screen.
//
//   channel->invoke(QStringLiteral("enterFullScreen"), [](bool entered) { ... });
namespace orvo {

class HostMessenger;

inline constexpr char kPresentationChannelName[] = "orvo/presentation";

class PresentationChannel {
public:
    virtual ~PresentationChannel() = default;

    // Calls a host method without arguments; `done` runs once, on a later turn, with the host's
    // flag. No answer, an answer that is not a flag, a host without the channel and a platform
    // error all count as false.
    virtual void invoke(const QString &method, std::function<void(bool)> done) = 0;
    // Receives the host's calls; an empty handler removes it.
    virtual void setCallHandler(std::function<void(const QString &method)> handler) = 0;
    // The top-level window that full screen applies to; none for the main window.
    virtual void setPresentationWindow(QWidget *window) = 0;

    // The process's channel; null when no host serves it.
    static PresentationChannel *shared();
    static void setShared(PresentationChannel *channel);
};

// Over the host's messenger; `window` is the host context's presenter window slot.
class MessengerPresentationChannel : public PresentationChannel {
public:
    MessengerPresentationChannel(HostMessenger &messenger, QPointer<QWidget> *window);

    void invoke(const QString &method, std::function<void(bool)> done) override;
    void setCallHandler(std::function<void(const QString &method)> handler) override;
    void setPresentationWindow(QWidget *window) override;

private:
    QPointer<HostMessenger> m_messenger;
    QPointer<QWidget> *m_window;
};

} // namespace orvo
