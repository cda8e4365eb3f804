#pragma once

#include "services/screen/screen_messages.h"
#include "services/screen/screen_stats.h"
#include "services/screen/screen_streams.h"

#include <QCoro/QCoroTask>

#include <QByteArray>
#include <QList>
#include <QSize>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QWidget;

namespace orvo {

// The media the WebRTC stack received, handed from a peer to its renderer; only the stack's
// own peer and renderers look inside.
class ScreenMediaStream;

struct ScreenLocalCandidate {
    QString candidate; // the candidate line
    std::optional<QString> sdpMid;
    int sdpMLineIndex = 0;

    bool operator==(const ScreenLocalCandidate &other) const = default;
};

enum class ScreenIceState { checking, connected, disconnected, failed, closed };

// Puts the received video on screen and reports its size.
class ScreenRenderer {
public:
    using ViewBuilder = std::function<QWidget *(QWidget *parent)>;

    virtual ~ScreenRenderer() = default;
    // A renderer offers one of the two: a texture the view draws, or a native view of its own.
    virtual std::optional<qint64> textureId() const = 0;
    virtual ViewBuilder viewBuilder() const = 0;
    // Each positive video size the renderer announces.
    virtual const ScreenBroadcast<QSize> &frameSizes() const = 0;
    virtual void show(std::shared_ptr<ScreenMediaStream> stream) = 0;
    // Once; later calls do nothing. Never throws.
    virtual QCoro::Task<> dispose() = 0;
};

// The client side of the WebRTC connection of one offer epoch: answers the offer, plays the
// video into the renderer and carries input on the "ctl" and "ptr" data channels.
class ScreenPeer {
public:
    virtual ~ScreenPeer() = default;
    virtual QCoro::Task<QString> answerOffer(QString sdp) = 0;
    virtual QCoro::Task<> addRemoteCandidate(std::optional<QString> candidate,
                                             std::optional<QString> mid, int mline) = 0;
    virtual void setIceServers(QList<ScreenIceServer> servers) = 0;
    // True when the message was handed to an open channel.
    virtual bool sendControl(const QByteArray &message) = 0;
    virtual bool sendPointer(const QByteArray &message) = 0;
    virtual QCoro::Task<ScreenStatsSummary> stats() = 0;
    // Closes the three streams, then the channels and the connection. Never throws.
    virtual QCoro::Task<> close() = 0;

    virtual const ScreenBroadcast<ScreenLocalCandidate> &localCandidates() const = 0;
    virtual const ScreenBroadcast<ScreenIceState> &iceStates() const = 0;
    // Text messages received on "ctl".
    virtual const ScreenBroadcast<QByteArray> &controlMessages() const = 0;
};

// Whether a candidate line hides its address behind an mDNS name (fifth field ending ".local").
bool isMdnsCandidate(const QString &candidate);

} // namespace orvo
