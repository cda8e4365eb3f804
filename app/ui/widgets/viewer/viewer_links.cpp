/*
 * Asks the user before a link is opened outside the application and reports a launch that did not
 * work. The heading and question are built from a display copy with the converted host and no
 * direction controls, while the launcher receives the URI as it was passed in. A launcher that
 * refuses, throws or is empty leads to the same notice.
 */
#include "ui/widgets/viewer/viewer_links.h"

#include "core/ignored_failure.h"
#include "ui/widgets/transient_notice.h"
#include "ui/widgets/viewer/viewer_questions.h"

#include <QDesktopServices>
#include <QPointer>
#include <QWidget>

namespace orvo {

namespace {

constexpr int kViewerLinkNoticeMillis = 4000;
constexpr int kViewerLinkNoticeInset = 24;

} // namespace

bool launchViewerLinkExternally(const QUrl &uri)
{
    return QDesktopServices::openUrl(uri);
}

QCoro::Task<> confirmAndOpenViewerLink(QWidget *context, QUrl uri, std::function<bool()> isDisposed,
                                       ViewerLinkLauncher launcher)
{
    // Becomes null if the widget is deleted while the question is open; the notice is then left
    // out.
    const QPointer<QWidget> messageArea(context);
    const QString host = uri.host(QUrl::FullyDecoded);
    const std::optional<QString> displayHost =
        host.isEmpty() ? std::nullopt : viewerDisplayHost(host);
    QString displayText = uri.toString(QUrl::EncodeUnicode);
    if (displayHost) {
        QUrl shown = uri;
        shown.setHost(*displayHost);
        if (shown.isValid())
            displayText = shown.toString(QUrl::EncodeUnicode);
    }
    displayText = stripBidiControls(displayText);
    // A mail link has no host, so its path, the address, becomes the heading.
    const QString heading = stripBidiControls(displayHost ? *displayHost : uri.path());
    const ViewerQuestion question{QStringLiteral("Open link"), heading,
                                  QStringLiteral("Open ") + displayText + QLatin1Char('?'),
                                  QStringLiteral("Open")};
    QCoro::Task<bool> asking = askViewerQuestion(context, question);
    const bool open = co_await std::move(asking);
    // Asked after the wait, since the view may have closed meanwhile. An empty isDisposed counts
    // as still open.
    if (!open || (isDisposed && isDisposed()))
        co_return;
    bool launched = false;
    try {
        launched = launcher && launcher(uri);
    } catch (...) {
        ignoreFailure("opening a document's link (the page says it could not)");
    }
    if (!launched && messageArea)
        showTransientNotice(messageArea, QStringLiteral("Could not open the link."),
                            kViewerLinkNoticeMillis, kViewerLinkNoticeInset);
}

} // namespace orvo
