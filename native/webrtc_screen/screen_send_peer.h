#pragma once

// A send-only webrtcbin peer that streams a picture and carries the same two negotiated data
// channels as the viewer's peer: the far end of loopback tests, benchmarks and the demo.

#include <QCoro/QCoroTask>

#include "core/completion.h"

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
    // Null (with a log line) when the stack cannot start. The pipeline is made on a worker; an
    // offer waits for it, and one that cannot be made (a log line says why) gives none.
    static std::unique_ptr<ScreenSendPeer> create(const ScreenSendOptions &options);
    // What GStreamer's threads share with this object; it outlives it until the pipeline goes.
    struct Stack;
    // The pipeline's elements as the set-up worker made them.
    struct Elements;
    // The last pushed picture in the encoder's format.
    struct Picture;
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
    void start(const ScreenSendOptions &options);
    void adopt(Elements elements);

    std::shared_ptr<Stack> m_stack;
    ScreenSendOptions m_options;
    std::unique_ptr<Picture> m_picture;
    // True once the pipeline runs; false when it could not be made or the peer closed first.
    Completion<bool> m_built;
};

} // namespace orvo
