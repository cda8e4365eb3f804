#pragma once

#include "support/fake_control_plane.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <optional>

class QWebSocket;

namespace orvo::test {

// The control plane's screen signalling, scripted, on a FakeControlPlane's own host and port.
// It refuses an upgrade without "Authorization: Bearer <token>" with 401, waits for the hello,
// then follows its script; it records every text frame the client sends.
//
//   ScreenSignalingStandIn screen(server, "/v1/computers/b1/screen", "token-1");
//   ... connect ...; screen.waitForFrames(1); screen.sendOffer(1, sdp);
class ScreenSignalingStandIn : public QObject {
    Q_OBJECT
public:
    ScreenSignalingStandIn(FakeControlPlane &server, QByteArray path, QByteArray token,
                           QObject *parent = nullptr);
    // Takes every upgrade whose Authorization header `authorized` accepts (the demo's issued
    // tokens change at each sign-in).
    using Authorization = std::function<bool(const QByteArray &authorization)>;
    ScreenSignalingStandIn(FakeControlPlane &server, QByteArray path, Authorization authorized,
                           QObject *parent = nullptr);
    ~ScreenSignalingStandIn() override;

    // What follows the hello: the session frame (default), and then an offer of epoch 1 when
    // `offerAfterSession` is set. Silence sends nothing at all.
    bool sendSessionOnHello = true;
    bool offerAfterSession = false;
    // Answers {"t":"reconnect"} with an offer one epoch higher than the last.
    bool answerReconnect = true;

    static QByteArray sessionFrame(const QByteArray &iceServersJson = "[]");
    static QByteArray offerFrame(std::int64_t epoch, const QByteArray &sdp);
    static const QByteArray &defaultSdp();

    void sendText(const QByteArray &text);
    void sendBinary(const QByteArray &bytes);
    void sendOffer(std::int64_t epoch, const QByteArray &sdp = defaultSdp());
    void sendCandidate(std::int64_t epoch, const QByteArray &candidate, int mline = 0);
    void sendIceServers(const QByteArray &iceServersJson);
    void sendClosing(const QByteArray &reason);
    // Ends the socket without a close frame, as a server that vanished.
    void dropSocket();
    // Closes with 1000, as a server that ends in order.
    void closeSocket();

    bool isConnected() const;
    std::int64_t lastOfferEpoch() const { return m_lastEpoch; }
    QList<QByteArray> frames() const { return m_frames; }
    // The close code of the client's closing, once it closed.
    std::optional<int> clientCloseCode() const { return m_closeCode; }
    QList<RecordedRequest> upgrades() const { return m_upgrades; }
    // Processes events until `count` frames have arrived; false after `timeoutMs`.
    bool waitForFrames(int count, int timeoutMs = 5000);
    bool waitForDisconnect(int timeoutMs = 5000);

signals:
    // Each text frame of the client, after the script's own reply to it.
    void frameReceived(const QByteArray &frame);

private:
    void accept(QWebSocket *socket, const RecordedRequest &upgrade);
    void received(const QString &text);

    Authorization m_authorized;
    QPointer<QWebSocket> m_socket;
    QList<QByteArray> m_frames;
    QList<RecordedRequest> m_upgrades;
    std::int64_t m_lastEpoch = 0;
    std::optional<int> m_closeCode;
};

} // namespace orvo::test
