#pragma once

// The WebRTC rules the media pieces share that need no GStreamer: SDP media ids, ICE server URIs,
// and which local addresses ICE may gather on.

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace orvo::gst {

// The media ids of an SDP, one per m-line in order, none where a section names none.
QList<std::optional<QString>> sdpMids(const QString &sdp);

// The far peer of a loopback server runs on this machine: ICE then gathers on 127.0.0.1 alone
// and no packet leaves it. Any other host: no restriction (empty).
QStringList localAddressesForServer(const QString &host);

// One STUN or TURN server as the peer connection is given it.
struct IceServerSpec {
    QStringList urls;
    std::optional<QString> username;
    std::optional<QString> credential;
};
// The stack takes one STUN server and any number of TURN servers, each as a URI.
struct IceUris {
    std::optional<QString> stunServer;
    QStringList turnServers; // turn(s)://user:credential@host:port, user and credential encoded
};
IceUris iceUris(const QList<IceServerSpec> &servers);

} // namespace orvo::gst
