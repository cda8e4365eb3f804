/*
 * Answers the app's updater calls on a message channel and acts as the delegate of the update
 * framework. An install request is checked, its reply is held in `m_pendingResult`, and the
 * framework is started. The delegate calls of the cycle then set flags and send progress events,
 * and the end of the cycle turns those flags into the one status that answers the held reply. The
 * rules at the top tie feed and archive to the same loopback port and nonce. One request is open
 * at a time, and its feed text is kept only while it is.
 */
#include "updater_bridge.h"

#include "core/patterns.h"

#include <QPointer>

#include <utility>

namespace orvo::host {
namespace updater_rules {
namespace {

// A URL as written, split without the normalising that QUrl applies (it lower-cases schemes and
// decodes escapes), so that the rules judge the very text that App sent.
struct WrittenUrl {
    QString scheme;
    bool hasUserInfo = false;
    QString host;
    std::optional<int> port; // none when absent; -1 when not a number in 1 to 65535
    QString path;
    bool hasQuery = false;
    bool hasFragment = false;
};

std::optional<WrittenUrl> splitUrl(const QString &text)
{
    // QUrl serves only as a gate for malformed text; the pieces below are cut from the original
    // string.
    if (!QUrl(text, QUrl::StrictMode).isValid())
        return std::nullopt;
    const qsizetype colon = text.indexOf(u':');
    // Refuses an empty scheme and forms without an authority, such as "mailto:x".
    if (colon <= 0 || text.mid(colon + 1, 2) != u"//")
        return std::nullopt;
    WrittenUrl url;
    url.scheme = text.left(colon);
    QString rest = text.mid(colon + 3);
    // The fragment is cut before the query is looked for, because a "?" after the "#" belongs to
    // the fragment.
    if (const qsizetype hash = rest.indexOf(u'#'); hash >= 0) {
        url.hasFragment = true;
        rest.truncate(hash);
    }
    if (const qsizetype question = rest.indexOf(u'?'); question >= 0) {
        url.hasQuery = true;
        rest.truncate(question);
    }
    const qsizetype slash = rest.indexOf(u'/');
    const QString authority = slash < 0 ? rest : rest.left(slash);
    url.path = slash < 0 ? QString() : rest.mid(slash);
    const qsizetype at = authority.lastIndexOf(u'@');
    url.hasUserInfo = at >= 0;
    const QString hostPort = authority.mid(at + 1);
    const qsizetype portColon = hostPort.lastIndexOf(u':');
    url.host = portColon < 0 ? hostPort : hostPort.left(portColon);
    const QString port = portColon < 0 ? QString() : hostPort.mid(portColon + 1);
    // A bare colon with nothing behind it counts as no port at all.
    if (!port.isEmpty()) {
        static const QRegularExpression digits = anchored(QStringLiteral("[0-9]{1,5}"));
        // Five digits fit an int, and the range check does the rest: "8080" gives 8080, while
        // "70000", "0" and "+80" give -1.
        const int value = fullMatch(digits, port) ? port.toInt() : -1;
        url.port = value >= 1 && value <= 65535 ? value : -1;
    }
    return url;
}

// Compares the exact text, so "HTTP" or "localhost" does not pass. The port is left to the
// callers.
bool isPlainLoopback(const WrittenUrl &url)
{
    return url.scheme == u"http" && url.host == u"127.0.0.1" && !url.hasUserInfo &&
           !url.hasQuery && !url.hasFragment;
}

// "", nonce, file: the three pieces of a relay path, empty pieces kept.
std::optional<QStringList> relayPieces(const QString &path)
{
    // "/abc/appcast.xml" splits into "", "abc" and "appcast.xml". A missing path gives one piece
    // and a trailing slash a fourth, and both are refused.
    const QStringList pieces = path.split(u'/');
    if (pieces.size() != 3 || !pieces[0].isEmpty())
        return std::nullopt;
    return pieces;
}

bool isNonce(const QString &text)
{
    static const QRegularExpression pattern = anchored(QStringLiteral("[A-Za-z0-9_-]{22,128}"));
    return fullMatch(pattern, text);
}

} // namespace

std::optional<QUrl> validatedLoopbackFeedURL(const QString &text)
{
    // The port must be written out: an absent one fails the first test and an unusable one, -1,
    // the second.
    const std::optional<WrittenUrl> url = splitUrl(text);
    if (!url || !isPlainLoopback(*url) || !url->port || *url->port < 0)
        return std::nullopt;
    const std::optional<QStringList> pieces = relayPieces(url->path);
    if (!pieces || !isNonce((*pieces)[1]) || (*pieces)[2] != u"appcast.xml")
        return std::nullopt;
    return QUrl(text, QUrl::StrictMode);
}

bool isLoopbackArtifactURL(const QString &feedUrlString, const QString &archiveUrl)
{
    if (feedUrlString.isEmpty())
        return false;
    const std::optional<WrittenUrl> feed = splitUrl(feedUrlString);
    const std::optional<WrittenUrl> archive = splitUrl(archiveUrl);
    // The feed is not tested for loopback again, because startUpdate stores only a feed that
    // passed validatedLoopbackFeedURL. The archive has to match its port.
    if (!feed || !archive || !isPlainLoopback(*archive) || archive->port != feed->port)
        return false;
    const std::optional<QStringList> feedPieces = relayPieces(feed->path);
    const std::optional<QStringList> archivePieces = relayPieces(archive->path);
    // The archive's nonce needs no pattern check of its own, since it must equal the one in the
    // feed. For a feed at "/N/appcast.xml", "/N/app.zip" passes here and "/M/app.zip" does not.
    if (!feedPieces || !archivePieces || (*feedPieces)[1] != (*archivePieces)[1])
        return false;
    static const QRegularExpression fileName = anchored(QStringLiteral("[A-Za-z0-9._-]{1,255}"));
    const QString &file = (*archivePieces)[2];
    // The feed cannot be its own archive, and the pattern has no "%", so an escaped name is
    // refused instead of decoded.
    return file != u"appcast.xml" && fullMatch(fileName, file);
}

bool isValidPublicKey(const QString &key)
{
    // Strips just these six ASCII characters; QString::trimmed would also drop other Unicode
    // spaces.
    static const QRegularExpression ends =
        QRegularExpression(QStringLiteral("^[ \\t\\r\\n\\f\\v]+|[ \\t\\r\\n\\f\\v]+$"));
    const QString trimmed = QString(key).remove(ends);
    static const QRegularExpression base64 = anchored(QStringLiteral("[A-Za-z0-9+/]*={0,2}"));
    // Full padding is required: 32 bytes make 44 characters, the last of them "=".
    if (trimmed.isEmpty() || trimmed.size() % 4 != 0 || !fullMatch(base64, trimmed))
        return false;
    const auto decoded = QByteArray::fromBase64Encoding(trimmed.toLatin1(),
                                                        QByteArray::AbortOnBase64DecodingErrors);
    return decoded && decoded.decoded.size() == 32;
}

} // namespace updater_rules

namespace {

UpdateFrameworkError bridgeError(int code, const char *description)
{
    return {QString::fromLatin1(kUpdaterBridgeErrorDomain), code, QString::fromUtf8(description)};
}

// The domain has to match as well as the code, since the bridge reports errors with codes of its
// own under another domain.
bool isFrameworkError(const std::optional<UpdateFrameworkError> &error, int code)
{
    return error && error->domain == QLatin1String(kUpdateFrameworkErrorDomain) &&
           error->code == code;
}

} // namespace

OrvoUpdaterBridge::OrvoUpdaterBridge(HostMessenger &messenger, FrameworkMaker makeFramework,
                                     PackageReader packageInfo,
                                     std::function<bool()> installLocationWritable,
                                     QObject *parent)
    : QObject(parent), m_messenger(messenger), m_makeFramework(std::move(makeFramework)),
      m_packageInfo(std::move(packageInfo)),
      m_installLocationWritable(std::move(installLocationWritable))
{
    // The destructor does not withdraw the handler, so the messenger may call it after the bridge
    // is gone. The QPointer is null by then, and the call still gets an answer instead of reaching
    // a dead object.
    const QPointer<OrvoUpdaterBridge> bridge(this);
    messenger.setHostHandler(QString::fromLatin1(kUpdaterChannel),
                             [bridge](const MethodCall &call, const MethodReply &reply) {
                                 if (!bridge) {
                                     reply(MethodResult::error(
                                         QStringLiteral("updater_unavailable"),
                                         QStringLiteral("The updater is unavailable.")));
                                     return;
                                 }
                                 bridge->handle(call, reply);
                             });
}

OrvoUpdaterBridge::~OrvoUpdaterBridge() = default;

bool OrvoUpdaterBridge::hasValidPublicKey() const
{
    // The package info is read at each call, so the answer follows the current key and not one
    // remembered from construction.
    return updater_rules::isValidPublicKey(m_packageInfo().updateArchivePublicKey);
}

void OrvoUpdaterBridge::handle(const MethodCall &call, const MethodReply &reply)
{
    if (call.method == u"capabilities") {
        const bool keyValid = hasValidPublicKey();
        // With no function given, the folder counts as writable; startUpdate follows the same
        // rule.
        const bool writable = !m_installLocationWritable || m_installLocationWritable();
        QVariantMap answer{{QStringLiteral("supported"), true},
                           {QStringLiteral("available"), keyValid && writable}};
        // Only one reason is given, and a bad key hides an unwritable folder. No reason is sent
        // when the updater is available.
        if (!keyValid)
            answer.insert(QStringLiteral("reason"), QStringLiteral("missingOrInvalidPublicKey"));
        else if (!writable)
            answer.insert(QStringLiteral("reason"), QStringLiteral("installLocationNotWritable"));
        reply(MethodResult::success(answer));
    } else if (call.method == u"currentVersion") {
        const PackageInfo info = m_packageInfo();
        reply(MethodResult::success(QVariantMap{{QStringLiteral("version"), info.version},
                                                {QStringLiteral("buildNumber"), info.build}}));
    } else if (call.method == u"installFromFeed") {
        startUpdate(call, reply);
    } else {
        reply(MethodResult::notImplemented());
    }
}

// Refuses in a fixed order: busy, key, folder, feed. Each refusal answers at once and leaves the
// stored state alone. The busy test has to stay ahead of the assignments below, or a second call
// would replace the feed and the reply of the cycle under way.
void OrvoUpdaterBridge::startUpdate(const MethodCall &call, const MethodReply &reply)
{
    if (m_pendingResult) {
        reply(MethodResult::error(QStringLiteral("updater_busy"),
                                  QStringLiteral("An update check is already in progress.")));
        return;
    }
    if (!hasValidPublicKey()) {
        reply(MethodResult::error(
            QStringLiteral("updater_unavailable"),
            QStringLiteral("The updater's Ed25519 public key for update archives is missing or "
                           "invalid.")));
        return;
    }
    if (m_installLocationWritable && !m_installLocationWritable()) {
        reply(MethodResult::error(QStringLiteral("updater_unavailable"),
                                  QStringLiteral("Orvo cannot update itself where it is installed: "
                                                 "its folder is not writable.")));
        return;
    }
    // The type is tested first because toString() would also turn a number or another convertible
    // value into text.
    const std::optional<QUrl> feed = call.arguments.typeId() == QMetaType::QString
                                         ? updater_rules::validatedLoopbackFeedURL(
                                               call.arguments.toString())
                                         : std::nullopt;
    if (!feed) {
        reply(MethodResult::error(QStringLiteral("invalid_feed_url"),
                                  QStringLiteral("Expected an ephemeral 127.0.0.1 appcast URL.")));
        return;
    }
    // Feed, flags and reply are in place before the framework runs, because a delegate call made
    // from within checkForUpdates() already reads them.
    m_feedURLString = feed->toString(QUrl::FullyEncoded);
    m_flags = {};
    m_pendingResult = reply;
    // The framework is made at the first accepted request and kept; start() runs once, and later
    // requests go straight to the check.
    if (!m_updaterStarted) {
        if (!m_updaterController)
            m_updaterController = m_makeFramework(*this);
        m_updaterController->start();
        m_updaterStarted = true;
    }
    if (m_updaterController->canCheckForUpdates()) {
        m_updaterController->checkForUpdates();
    } else {
        // Goes through finish() and not straight to the reply, so that the pending slot is freed
        // and the app can ask again.
        finish(QStringLiteral("error"),
               bridgeError(1, "The updater cannot start an update check right now."));
    }
}

// Answers the held request exactly once; without one, as on a second call, it does nothing.
// Failures of a cycle also travel as a success result, with status "error" and a description,
// while error results are for requests refused before the cycle.
void OrvoUpdaterBridge::finish(const QString &status, const std::optional<UpdateFrameworkError> &error)
{
    if (!m_pendingResult)
        return;
    // The slot and the feed are cleared before the reply runs. An app that asks for another update
    // from within the reply is then not told "busy", and its new feed is not wiped afterwards.
    const MethodReply reply = *std::exchange(m_pendingResult, std::nullopt);
    m_feedURLString.clear();
    QVariantMap answer{{QStringLiteral("status"), status}, {QStringLiteral("installed"), false}};
    if (error)
        answer.insert(QStringLiteral("error"), error->description);
    reply(MethodResult::success(answer));
}

void OrvoUpdaterBridge::emitState(const QString &state)
{
    m_messenger.sendToApp(QString::fromLatin1(kUpdaterChannel), QStringLiteral("updaterEvent"),
                          QVariantMap{{QStringLiteral("state"), state}});
}

std::optional<QString> OrvoUpdaterBridge::feedUrl()
{
    // Between requests there is no feed, which stops a cycle that no request asked for.
    if (m_feedURLString.isEmpty())
        return std::nullopt;
    return m_feedURLString;
}

void OrvoUpdaterBridge::foundValidUpdate()
{
    m_flags.didFindUpdate = true;
    emitState(QStringLiteral("updateAvailable"));
}

void OrvoUpdaterBridge::foundNoUpdate(const UpdateFrameworkError &)
{
    // No event goes out here; the app learns of it from the final status.
    m_flags.didReportNoUpdate = true;
}

std::optional<UpdateFrameworkError> OrvoUpdaterBridge::mayProceedWithUpdate(const QString &archiveUrl)
{
    // Outside a request the stored feed is empty, and isLoopbackArtifactURL then refuses any
    // archive.
    if (!archiveUrl.isEmpty() && updater_rules::isLoopbackArtifactURL(m_feedURLString, archiveUrl))
        return std::nullopt;
    return bridgeError(2, "Update archives must come from this request's loopback relay.");
}

void OrvoUpdaterBridge::downloadedUpdate()
{
    m_flags.didDownloadUpdate = true;
    emitState(QStringLiteral("downloaded"));
}

void OrvoUpdaterBridge::userCancelledDownload()
{
    m_flags.didCancelDownload = true;
    emitState(QStringLiteral("cancelled"));
}

void OrvoUpdaterBridge::willInstallUpdate()
{
    m_flags.didBeginInstallation = true;
    emitState(QStringLiteral("installing"));
}

// Only notes the two outcomes that are not failures. The reply waits for finishedUpdateCycle,
// which receives the cycle's error itself.
void OrvoUpdaterBridge::abortedWithError(const UpdateFrameworkError &error)
{
    if (isFrameworkError(error, kNoUpdateFoundCode))
        m_flags.didReportNoUpdate = true;
    if (isFrameworkError(error, kInstallationCancelledCode))
        m_flags.didCancelDownload = true;
}

void OrvoUpdaterBridge::finishedUpdateCycle(const std::optional<UpdateFrameworkError> &error)
{
    // Cancelling and finding nothing may arrive as errors, so both are sorted out before a real
    // error is reported. A cancel noted earlier wins over whatever error the cycle ends with.
    if (error) {
        if (m_flags.didCancelDownload || isFrameworkError(error, kInstallationCancelledCode))
            return finish(QStringLiteral("cancelled"));
        if (m_flags.didReportNoUpdate || isFrameworkError(error, kNoUpdateFoundCode))
            return finish(QStringLiteral("noUpdate"));
        return finish(QStringLiteral("error"), error);
    }
    if (m_flags.didCancelDownload)
        return finish(QStringLiteral("cancelled"));
    if (m_flags.didReportNoUpdate)
        return finish(QStringLiteral("noUpdate"));
    // The flags add up during a cycle, so the furthest step is tested first. Found, downloaded and
    // installing together give "installing"; found alone means the user turned the offer down and
    // gives "dismissed".
    if (m_flags.didBeginInstallation)
        return finish(QStringLiteral("installing"));
    if (m_flags.didDownloadUpdate)
        return finish(QStringLiteral("readyToInstall"));
    if (m_flags.didFindUpdate)
        return finish(QStringLiteral("dismissed"));
    finish(QStringLiteral("cycleFinished"));
}

} // namespace orvo::host
