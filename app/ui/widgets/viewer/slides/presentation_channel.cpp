/*
 * Holds the process's presentation channel and carries its calls over the host messenger. Requests
 * go out through invoke and come back as one flag, calls from the host reach the handler by name
 * alone, and the presenter's window is written into a slot owned elsewhere.
 */
#include "ui/widgets/viewer/slides/presentation_channel.h"

#include "platform/host_channels.h"

#include <QTimer>

namespace orvo {

namespace {

// A plain pointer without ownership: whoever sets the channel must clear it before destroying it.
PresentationChannel *&sharedPresentationChannel()
{
    static PresentationChannel *channel = nullptr;
    return channel;
}

} // namespace

PresentationChannel *PresentationChannel::shared()
{
    return sharedPresentationChannel();
}

void PresentationChannel::setShared(PresentationChannel *channel)
{
    sharedPresentationChannel() = channel;
}

MessengerPresentationChannel::MessengerPresentationChannel(HostMessenger &messenger,
                                                           QPointer<QWidget> *window)
    : m_messenger(&messenger), m_window(window)
{}

void MessengerPresentationChannel::invoke(const QString &method, std::function<void(bool)> done)
{
    if (!m_messenger) {
        // Posted to the event loop, so the caller never sees `done` run inside its own call.
        QTimer::singleShot(0, [done = std::move(done)] { done(false); });
        return;
    }
    m_messenger->invokeMethod(QString::fromLatin1(kPresentationChannelName), method, QVariant(),
                              [done = std::move(done)](const MethodResult &result) {
                                  // The type is checked before the value, since toBool would also
                                  // turn a number such as 1 into true.
                                  done(result.isSuccess() &&
                                       result.value.typeId() == QMetaType::Bool &&
                                       result.value.toBool());
                              });
}

void MessengerPresentationChannel::setCallHandler(
    std::function<void(const QString &method)> handler)
{
    if (!m_messenger)
        return;
    HostMessenger::AppHandler appHandler;
    // An empty handler stays empty here; wrapped in the lambda it would look set and throw when
    // called.
    if (handler)
        appHandler = [handler = std::move(handler)](const MethodCall &call) {
            handler(call.method);
        };
    m_messenger->setAppHandler(QString::fromLatin1(kPresentationChannelName),
                               std::move(appHandler));
}

void MessengerPresentationChannel::setPresentationWindow(QWidget *window)
{
    if (m_window)
        *m_window = window;
}

} // namespace orvo
