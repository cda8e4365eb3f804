#pragma once

#include <QCoro/QCoroTask>

#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

class QWidget;

// Links inside previewed documents are untrusted: only web and plain mail links open, their host
// is shown in an ASCII form that cannot be disguised, and the user confirms before the system
// opens them outside the client.
namespace orvo {

// The link as a URI when it may be opened (http/https with a displayable host, mailto with an
// address that attaches nothing), else none.
std::optional<QUrl> openableViewerLink(const std::optional<QString> &text);
// The host lower-cased, with non-ASCII labels in their "xn--" Punycode form; none when the host
// must be neither shown nor opened.
std::optional<QString> viewerDisplayHost(const QString &host);
// RFC 3492 Punycode of one label (without the "xn--" prefix).
QString viewerPunycode(const QString &label);
QString stripBidiControls(const QString &text);

using ViewerLinkLauncher = std::function<bool(const QUrl &uri)>;
// Opens the URI in an external application; true when the system took it.
bool launchViewerLinkExternally(const QUrl &uri);

// Asks "Open link" over `context` and opens the URI when confirmed and the view still exists; a
// failed launch says so on the page for 4 s.
QCoro::Task<> confirmAndOpenViewerLink(QWidget *context, QUrl uri, std::function<bool()> isDisposed,
                                       ViewerLinkLauncher launcher = launchViewerLinkExternally);

} // namespace orvo
