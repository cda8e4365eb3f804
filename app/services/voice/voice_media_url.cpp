/*
 * Parses both addresses strictly and returns the media address only when it passes the checks
 * against the configured server.
 */
#include "services/voice/voice_media_url.h"

namespace orvo {

std::optional<QUrl> checkedVoiceMediaUrl(const QString &mediaUrl, const QString &baseUrl)
{
    const QUrl base(baseUrl.trimmed(), QUrl::StrictMode);
    const QUrl media(mediaUrl, QUrl::StrictMode);
    if (!base.isValid() || !media.isValid() || base.scheme() != u"https" || base.host().isEmpty())
        return std::nullopt;
    // A missing port counts as 443 on both sides, so no port matches an explicit 443 while 8443
    // does not.
    if (media.scheme() != u"wss" || media.host() != base.host() ||
        media.port(443) != base.port(443))
        return std::nullopt;
    if (media.authority(QUrl::FullyEncoded).contains(QLatin1Char('@')) || media.hasQuery() ||
        media.hasFragment() || media.path(QUrl::FullyEncoded) != u"/voice-media")
        return std::nullopt;
    return media;
}

} // namespace orvo
