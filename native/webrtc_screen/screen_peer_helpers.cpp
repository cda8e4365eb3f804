#include "webrtc_screen.h"

#include <QRegularExpression>
#include <QUrl>

namespace orvo {

QList<std::optional<QString>> screenSdpMids(const QString &sdp)
{
    static const QRegularExpression lineBreak(QStringLiteral("\r?\n"));
    static const QLatin1String midPrefix("a=mid:");
    QList<std::optional<QString>> mids;
    for (const QString &line : sdp.split(lineBreak)) {
        if (line.startsWith(QLatin1String("m="))) {
            mids.append(std::nullopt);
        } else if (line.startsWith(midPrefix) && !mids.isEmpty() && !mids.last()) {
            const QString rest = line.mid(midPrefix.size()).trimmed();
            if (!rest.isEmpty())
                mids.last() = rest;
        }
    }
    return mids;
}

std::optional<QString> screenCandidateMid(const std::optional<QString> &mid, int mline,
                                          const QList<std::optional<QString>> &mids)
{
    if (mid)
        return mid;
    if (mline >= 0 && mline < mids.size())
        return mids[mline];
    return std::nullopt;
}

ScreenIceState screenIceState(WebRtcIceConnectionState state)
{
    switch (state) {
    case WebRtcIceConnectionState::connected:
    case WebRtcIceConnectionState::completed:
        return ScreenIceState::connected;
    case WebRtcIceConnectionState::disconnected:
        return ScreenIceState::disconnected;
    case WebRtcIceConnectionState::failed:
        return ScreenIceState::failed;
    case WebRtcIceConnectionState::closed:
        return ScreenIceState::closed;
    case WebRtcIceConnectionState::fresh:
    case WebRtcIceConnectionState::checking:
        break;
    }
    return ScreenIceState::checking;
}

namespace {

QString encodedUserPart(const QString &text)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(text));
}

// "turn:host:port?transport=udp" → "turn://user:credential@host:port?transport=udp".
std::optional<QString> turnUri(const QString &url, const ScreenIceServer &server)
{
    const qsizetype colon = url.indexOf(QLatin1Char(':'));
    if (colon <= 0)
        return std::nullopt;
    const QString scheme = url.left(colon).toLower();
    QString rest = url.mid(colon + 1);
    if (rest.startsWith(QLatin1String("//")))
        rest = rest.mid(2);
    if (rest.isEmpty())
        return std::nullopt;
    return scheme + QLatin1String("://") + encodedUserPart(server.username.value_or(QString())) +
           QLatin1Char(':') + encodedUserPart(server.credential.value_or(QString())) +
           QLatin1Char('@') + rest;
}

std::optional<QString> stunUri(const QString &url)
{
    QString rest = url.mid(url.indexOf(QLatin1Char(':')) + 1);
    if (rest.startsWith(QLatin1String("//")))
        rest = rest.mid(2);
    // webrtcbin takes "stun://host:port" and no query.
    rest = rest.section(QLatin1Char('?'), 0, 0);
    if (rest.isEmpty())
        return std::nullopt;
    return QLatin1String("stun://") + rest;
}

} // namespace

WebRtcIceUris screenIceUris(const QList<ScreenIceServer> &servers)
{
    WebRtcIceUris uris;
    for (const ScreenIceServer &server : servers) {
        for (const QString &url : server.urls) {
            const QString scheme = url.section(QLatin1Char(':'), 0, 0).toLower();
            if (scheme == QLatin1String("stun") || scheme == QLatin1String("stuns")) {
                // The stack holds one STUN server: the first one given.
                if (!uris.stunServer)
                    uris.stunServer = stunUri(url);
            } else if (scheme == QLatin1String("turn") || scheme == QLatin1String("turns")) {
                if (const auto uri = turnUri(url, server))
                    uris.turnServers.append(*uri);
            }
        }
    }
    return uris;
}

bool useNativeScreenVideo(const QProcessEnvironment &environment)
{
    return environment.value(QStringLiteral("ORVO_NATIVE_VIDEO")) != QLatin1String("0");
}

} // namespace orvo
