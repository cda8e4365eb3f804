#include "webrtc_rules.h"

#include <QHostAddress>
#include <QRegularExpression>
#include <QUrl>

namespace orvo::gst {

QList<std::optional<QString>> sdpMids(const QString &sdp)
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

QStringList localAddressesForServer(const QString &host)
{
    const bool loopback = host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0 ||
                          (!QHostAddress(host).isNull() && QHostAddress(host).isLoopback());
    if (loopback)
        return {QStringLiteral("127.0.0.1")};
    return {};
}

namespace {

QString encodedUserPart(const QString &text)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(text));
}

// "turn:host:port?transport=udp" → "turn://user:credential@host:port?transport=udp".
std::optional<QString> turnUri(const QString &url, const IceServerSpec &server)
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

IceUris iceUris(const QList<IceServerSpec> &servers)
{
    IceUris uris;
    for (const IceServerSpec &server : servers) {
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

} // namespace orvo::gst
