#pragma once

#include <QString>

namespace orvo {

// The longest file name, in UTF-8 bytes, that the usual file systems take.
inline constexpr qsizetype kMaxFileNameBytes = 255;

// A file name that came from outside (a server, a document) made safe to save under a folder of
// our choosing: "/", "\", NUL, the other control characters and the bidirectional formatting
// characters each become "_", the result is cut
// to at most 255 UTF-8 bytes without splitting a character, and a name that is then empty, "." or
// ".." gives `fallback` (which the caller chooses safe). Every save of such a name goes through
// here, so a name can never climb out of its folder or name a device.
//     const QString name = safeFileName(attachment.filename, QStringLiteral("attachment"));
QString safeFileName(const QString &name, const QString &fallback);

} // namespace orvo
