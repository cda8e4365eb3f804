#pragma once

// A send-only webrtcbin peer that streams a picture and carries the same two negotiated data
// channels as the viewer's peer: the far end of loopback tests, benchmarks and the demo.

#include <QCoro/QCoroTask>

#include <QByteArray>
#include <QImage>
#include <QObject>
#include <QSize>
#include <QString>
#include <QStringList>

#include <memory>

namespace orvo {

struct ScreenSendOptions {
    QString encoder = QStringLiteral("vp8"); // "vp8" or "h264"
    QSize size{640, 480};
    int framesPerSecond = 30;
    // Frames come from pushFrame (a drawn desktop) instead of a test pattern.
    bool pushedFrames = false;
    QStringList localAddresses{QStringLiteral("127.0.0.1")};
};

class ScreenSendPeer : public QObject {
    Q_OBJECT
public:
    // Null (with a log line) when the stack cannot make it.
    static std::unique_ptr<ScreenSendPeer> create(const ScreenSendOptions &options);
    // What GStreamer's threads share with this object; it outlives it until the pipeline goes.
    struct Stack;
    ~ScreenSendPeer() override;

    QCoro::Task<QString> createOffer();
    QCoro::Task<bool> setAnswer(QString sdp);
    void addRemoteCandidate(int mline, const QString &candidate);
    bool sendControl(const QByteArray &text);
    void closeControl();
    // A new picture size from the next frame on.
    void setSize(QSize size);
    QSize size() const { return m_options.size; }
    // One frame of the drawn desktop (pushedFrames); converted to the stream's size.
    void pushFrame(const QImage &frame);
    // Stops the stream and the channels, as a computer that went away.
    void close();

signals:
    void localCandidate(int mline, const QString &candidate);
    void controlMessage(const QByteArray &text);
    void pointerMessage(const QByteArray &text);
    void controlOpened();

private:
    ScreenSendPeer() = default;
    bool build(const ScreenSendOptions &options);

    std::shared_ptr<Stack> m_stack;
    ScreenSendOptions m_options;
};

} // namespace orvo
