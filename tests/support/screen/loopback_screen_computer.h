#pragma once

#include "support/screen/screen_signaling_stand_in.h"

#include "screen_send_peer.h"

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QObject>
#include <QPoint>
#include <QSize>
#include <QString>
#include <QTimer>

#include <cstdint>
#include <memory>

namespace orvo::test {

// A bot's computer on this machine, behind a ScreenSignalingStandIn: after the session frame it
// offers a send-only stream (a test pattern, or a drawn desktop with a text field, a clock and the
// pointer), speaks the "ctl" protocol, records the viewer's input and draws typed text and the
// pointer into its picture. Candidates not on 127.0.0.1 are ignored; every address it gathers on
// is 127.0.0.1.
//
//   ScreenSignalingStandIn signaling(server, path, token);
//   LoopbackScreenComputer computer(signaling, {.size = {640, 480}});
class LoopbackScreenComputer : public QObject {
    Q_OBJECT
public:
    enum class BarrierReply { ack, silent, empty };

    struct Options {
        QString encoder = QStringLiteral("vp8");
        QSize size{640, 480};
        int framesPerSecond = 30;
        bool drawnDesktop = false;
    };

    LoopbackScreenComputer(ScreenSignalingStandIn &signaling, Options options);
    ~LoopbackScreenComputer() override;

    BarrierReply barrierReply = BarrierReply::ack;

    // The stream's size from the next frame on.
    void setSize(QSize size);
    // Tears the media down without a word; the viewer's reconnect gets a new offer.
    void dropIce();
    // Tears the media down and never offers again.
    void vanish();
    void closeControl();
    bool sendControl(const QByteArray &text);

    QList<QByteArray> inputs() const { return m_inputs; }
    QList<QByteArray> moves() const { return m_moves; }
    QString typedText() const { return m_typed; }
    QPoint pointer() const { return m_pointer; }
    int offers() const { return m_offers; }
    bool hasMedia() const { return bool(m_peer); }
    // The drawn desktop's last picture.
    QImage picture() const { return m_picture; }

signals:
    void controlOpened();

private:
    void onFrame(const QByteArray &frame);
    void offer();
    static QCoro::Task<> sendOffer(QPointer<LoopbackScreenComputer> self, std::int64_t epoch);
    void onControl(const QByteArray &text);
    void onPointer(const QByteArray &text);
    void onLocalCandidate(int mline, const QString &candidate);
    void drawDesktop();

    ScreenSignalingStandIn &m_signaling;
    Options m_options;
    std::unique_ptr<ScreenSendPeer> m_peer;
    std::int64_t m_epoch = 0;
    bool m_offerSent = false;
    bool m_vanished = false;
    QList<std::pair<int, QString>> m_heldCandidates;
    QList<QByteArray> m_inputs;
    QList<QByteArray> m_moves;
    QString m_typed;
    QPoint m_pointer;
    int m_offers = 0;
    QImage m_picture;
    // What m_picture shows.
    QString m_drawnClock;
    QString m_drawnTyped;
    QPoint m_drawnPointer;
    QTimer m_drawTimer;
};

} // namespace orvo::test
