#pragma once

#include <QString>
#include <QUrl>

#include <optional>

namespace orvo {

// The media address a grant names, checked against the configured server: wss on the server's
// own host and port (443 when it names none), path "/voice-media", no user information, query
// or fragment. None when it does not pass, or when the server's address is not https.
std::optional<QUrl> checkedVoiceMediaUrl(const QString &mediaUrl, const QString &baseUrl);

} // namespace orvo
