/*
 * Runs an update cycle as a chain of coroutines on the caller's thread, with the signature check,
 * the unpacking, the swap and the folder removals on the thread pool. runCycle fetches the feed,
 * compares builds and asks the delegate; offerAndInstall then shows the offer, downloads, checks,
 * unpacks and swaps. The two share a StagingFolder, which tells runCycle what to remove and
 * whether to restart. Both look at the shared m_alive flag after each wait, since the updater may
 * be destroyed meanwhile. While it lives, a cycle ends in endCycle.
 */
#include "updater/orvo_updater.h"

#include "core/completion.h"
#include "core/json.h"
#include "updater/appcast_reader.h"
#include "updater/program_swap.h"
#include "updater/update_archive.h"
#include "updater/update_offer_window.h"

#include <QCoro/QCoroFuture>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <unistd.h>

#include <utility>

namespace orvo::host::updater {
namespace {

// The feed is collected in memory, hence a limit: 1048576 bytes still pass, one more does not.
constexpr qint64 kMaxFeedBytes = 1 << 20;

// Codes of our framework beyond the two its callers tell apart.
constexpr int kFeedFailed = 2001;
constexpr int kLocationNotWritable = 2002;
constexpr int kDownloadFailed = 3001;
constexpr int kSignatureInvalid = 3002;
constexpr int kUnpackRefused = 3003;
constexpr int kInstallFailed = 3004;

QNetworkRequest loopbackRequest(const QString &url)
{
    QNetworkRequest request{QUrl(url, QUrl::StrictMode)};
    // A redirect is not followed: it comes back as a 3xx reply, which isOk refuses.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute,
                         QNetworkRequest::AlwaysNetwork);
    return request;
}

bool isOk(QNetworkReply &reply)
{
    // The status is needed as well: an unfollowed redirect carries no network error. A reply that
    // did not come over HTTP has no status, which reads as 0 and is refused.
    return reply.error() == QNetworkReply::NoError &&
           reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 200;
}

// Waits for `reply` to finish.
QCoro::Task<> finished(QNetworkReply *reply)
{
    // A reply that has already finished does not signal again, and the wait below would not end.
    if (reply->isFinished())
        co_return;
    Completion<bool> done;
    QObject::connect(reply, &QNetworkReply::finished, reply, [done] { done.complete(true); });
    QCoro::Task<bool> waiting = done.wait();
    co_await std::move(waiting);
}

// The feed, at most kMaxFeedBytes; none when it could not be had.
QCoro::Task<std::optional<QByteArray>> fetchFeed(QNetworkAccessManager *network, QString url)
{
    // `url` is taken by value because a coroutine keeps a copy of such a parameter in its frame; a
    // reference could dangle once it suspends.
    std::unique_ptr<QNetworkReply> reply(network->get(loopbackRequest(url)));
    auto body = std::make_shared<QByteArray>();
    auto tooLarge = std::make_shared<bool>(false);
    QNetworkReply *raw = reply.get();
    QObject::connect(raw, &QNetworkReply::readyRead, raw, [raw, body, tooLarge] {
        *body += raw->readAll();
        // Checked as the data arrives, so that an oversized feed is cut off early. The last bytes
        // may come without passing here, so the size is checked again after the wait.
        if (body->size() > kMaxFeedBytes) {
            *tooLarge = true;
            raw->abort();
        }
    });
    QCoro::Task<> waiting = finished(raw);
    co_await std::move(waiting);
    *body += raw->readAll();
    if (*tooLarge || !isOk(*raw) || body->size() > kMaxFeedBytes)
        co_return std::nullopt;
    co_return *body;
}

// The unpacked package description's version and build must be those that the feed named.
bool describesRelease(const QString &folder, const AppcastItem &item)
{
    QFile file(QDir(folder).filePath(QLatin1String(kPackageInfoFileName)));
    if (!file.open(QIODevice::ReadOnly) || file.size() > 65536)
        return false;
    const std::optional<Json> object = json::parseObject(file.readAll());
    if (!object || !(*object)["version"].is_string() || !(*object)["build"].is_string())
        return false;
    const QString version = QString::fromStdString((*object)["version"].get<std::string>());
    const QString build = QString::fromStdString((*object)["build"].get<std::string>());
    // The build is compared as text in its plain form: a feed that says "007" is read as 7, and
    // the package must then say "7".
    return version == item.version && build == QString::number(item.build);
}

// The refusal's sentence; empty once unpacked.
QString unpackOffThread(QString archive, QString destination)
{
    // A refusal becomes a plain string here, on the worker, so the waiting coroutine needs no
    // exception handling for it.
    try {
        if (!QDir().mkpath(destination))
            return QStringLiteral("The update could not be unpacked.");
        unpackArchive(archive, destination);
        return {};
    } catch (const UpdateRefused &refused) {
        return refused.message();
    }
}

// The failure's sentence; empty once swapped. Removing the older ".previous" folder alone can
// take longer than the UI thread may wait.
QString swapInOffThread(QString unpacked, QString programDirectory)
{
    try {
        installProgramDirectory(unpacked, programDirectory);
    } catch (const UpdateRefused &failure) {
        return failure.message();
    }
    // Reached only when the swap succeeded, so a refused one writes no marker.
    writeFirstStartMarker(programDirectory);
    return {};
}

void removeFolder(QString path)
{
    QDir(path).removeRecursively();
}

QCoro::Task<> removeStaging(std::shared_ptr<StagingFolder> staging)
{
    // The path is taken out before the wait, so that the StagingFolder's destructor finds it empty
    // and does not start a second removal.
    const QString path = std::exchange(staging->path, QString());
    if (path.isEmpty())
        co_return;
    co_await QtConcurrent::run(removeFolder, path);
}

bool canWrite(const QString &folder)
{
    return ::access(QFile::encodeName(folder).constData(), W_OK) == 0;
}

} // namespace

StagingFolder::~StagingFolder()
{
    // For a cycle that ends without removeStaging, as when the updater is destroyed halfway. The
    // path is copied because this object is gone by the time the pool runs the removal.
    if (!path.isEmpty())
        QThreadPool::globalInstance()->start([folder = path] { removeFolder(folder); });
}

UpdateFrameworkError updaterError(int code, const QString &description)
{
    return {QString::fromLatin1(kUpdateFrameworkErrorDomain), code, description};
}

OrvoUpdaterEnvironment OrvoUpdaterEnvironment::current()
{
    OrvoUpdaterEnvironment environment;
    environment.programDirectory = QCoreApplication::applicationDirPath();
    environment.programPath = QCoreApplication::applicationFilePath();
    const QString directory = environment.programDirectory;
    // A function and not a value: the package description is read when a cycle needs it. It
    // captures its own copy of the directory, as `environment` is local.
    environment.installed = [directory] { return PackageInfo::readFrom(directory); };
    environment.isWritable = canWrite;
    environment.restart = requestRestartAfterEventLoop;
    return environment;
}

OrvoUpdater::OrvoUpdater(UpdateFrameworkDelegate &delegate, OrvoUpdaterEnvironment environment,
                         QObject *parent)
    : QObject(parent), m_delegate(delegate), m_environment(std::move(environment)),
      m_network(std::make_unique<QNetworkAccessManager>())
{
    // The feed and the archive come from 127.0.0.1 only: a proxy would be a detour at best.
    m_network->setProxy(QNetworkProxy::NoProxy);
}

// The flag falls first. Coroutines hold their own pointer to it, and one that resumes later
// returns before it touches this object.
OrvoUpdater::~OrvoUpdater()
{
    *m_alive = false;
    if (m_window)
        delete m_window.data();
}

UpdateOfferWindow *OrvoUpdater::offerWindow() const
{
    return m_window.data();
}

void OrvoUpdater::checkForUpdates()
{
    // A call during a running cycle is dropped, not queued.
    if (m_running)
        return;
    // Set before the call, because a QCoro task runs at once up to its first suspension: without a
    // feed URL, endCycle has already cleared the flag when runCycle returns.
    m_running = true;
    runCycle();
}

void OrvoUpdater::endCycle(const std::optional<UpdateFrameworkError> &error)
{
    if (m_window) {
        m_window->hide();
        // Deleted from the event loop, in case one of the window's own handlers is still on the
        // stack.
        m_window->deleteLater();
    }
    // Cleared before the delegate hears of the end, so that it can start the next check from that
    // very call.
    m_running = false;
    m_delegate.finishedUpdateCycle(error);
}

QCoro::Task<> OrvoUpdater::runCycle()
{
    // A copy in the coroutine's frame: reading m_alive itself after a wait would already touch a
    // destroyed updater.
    const std::shared_ptr<bool> alive = m_alive;
    const std::optional<QString> feed = m_delegate.feedUrl();
    if (!feed) {
        endCycle(updaterError(kFeedFailed, QStringLiteral("No update feed was given.")));
        co_return;
    }
    QCoro::Task<std::optional<QByteArray>> fetching = fetchFeed(m_network.get(), *feed);
    const std::optional<QByteArray> document = co_await std::move(fetching);
    if (!*alive)
        co_return;
    const std::optional<AppcastItem> item = document ? readAppcast(*document) : std::nullopt;
    if (!item) {
        endCycle(updaterError(kFeedFailed, QStringLiteral("The update feed could not be read.")));
        co_return;
    }
    const PackageInfo installed = m_environment.installed();
    // Builds decide, not version strings. With 412 installed, a feed's 412 is no update and 413
    // is. An installed build that is not a number reads as 0, so every build from 1 up counts as
    // newer.
    if (item->build <= installed.build.toLongLong()) {
        const UpdateFrameworkError none =
            updaterError(kNoUpdateFoundCode, QStringLiteral("Orvo is up to date."));
        m_delegate.foundNoUpdate(none);
        endCycle(none);
        co_return;
    }
    m_delegate.foundValidUpdate();
    if (const std::optional<UpdateFrameworkError> refusal =
            m_delegate.mayProceedWithUpdate(item->archiveUrl)) {
        m_delegate.abortedWithError(*refusal);
        endCycle(refusal);
        co_return;
    }
    const auto staging = std::make_shared<StagingFolder>();
    QCoro::Task<std::optional<UpdateFrameworkError>> installing =
        offerAndInstall(*item, installed, staging);
    const std::optional<UpdateFrameworkError> outcome = co_await std::move(installing);
    if (!*alive)
        co_return;
    // Gone before the restart: an exec would stop a removal still running.
    QCoro::Task<> removing = removeStaging(staging);
    co_await std::move(removing);
    if (!*alive)
        co_return;
    // `outcome` is empty after an install but also after "later" or a cancel, so only
    // staging->installed can tell that there is a new program to start.
    if (staging->installed && m_environment.restart)
        m_environment.restart(m_environment.programPath);
    endCycle(outcome);
}

// Gives an error only for a failure. Empty stands for installed, put off, cancelled or updater
// destroyed. The parameters are values, so that they last across the waits.
QCoro::Task<std::optional<UpdateFrameworkError>>
OrvoUpdater::offerAndInstall(AppcastItem item, PackageInfo installed,
                             std::shared_ptr<StagingFolder> staging)
{
    const std::shared_ptr<bool> alive = m_alive;
    // Without a trailing slash, or the parent and the name would come out wrong: "/opt/orvo/"
    // becomes "/opt/orvo", with the parent "/opt" and a staging folder named ".orvo.update-" plus
    // six characters.
    const QString programDirectory = QDir::cleanPath(m_environment.programDirectory);
    const QString parent = QFileInfo(programDirectory).absolutePath();
    // The parent must be writable too, because the staging folder is created in it. Asked before
    // the window opens, so that no update is offered that could not be put in place.
    if (!m_environment.isWritable(programDirectory) || !m_environment.isWritable(parent)) {
        co_return updaterError(kLocationNotWritable,
                               QStringLiteral("Orvo cannot update itself: its folder is not "
                                              "writable."));
    }

    enum class Choice { install, later, cancel };
    Completion<Choice> offered;
    Completion<bool> cancelled;
    // Empty until the download starts, so an earlier cancel only sets its mark, while a later one
    // also aborts the reply. The QPointer turns null when the reply is deleted, which keeps a late
    // cancel harmless.
    auto download = std::make_shared<QPointer<QNetworkReply>>();
    m_window = new UpdateOfferWindow(
        item.version, item.notes,
        {[offered] { offered.complete(Choice::install); },
         [offered] { offered.complete(Choice::later); },
         [cancelled, download] {
             cancelled.complete(true);
             if (*download)
                 (*download)->abort();
         }});
    m_window->show();
    QCoro::Task<Choice> choosing = offered.wait();
    const Choice choice = co_await std::move(choosing);
    if (!*alive)
        co_return std::nullopt;
    if (choice != Choice::install)
        co_return std::nullopt;
    // A cancel can follow the choice to install before this coroutine has run on.
    if (cancelled.isComplete()) {
        m_delegate.userCancelledDownload();
        co_return std::nullopt;
    }

    // Beside the program's folder, so that the swap is a rename on one file system.
    QTemporaryDir made(QDir(parent).filePath(
        QStringLiteral(".%1.update-XXXXXX").arg(QFileInfo(programDirectory).fileName())));
    if (!made.isValid())
        co_return updaterError(kInstallFailed,
                               QStringLiteral("The update could not be staged."));
    // The folder passes to `staging` here. Otherwise QTemporaryDir would delete it on this thread
    // when the coroutine ends, and the returns below rely on `staging` to clean up.
    made.setAutoRemove(false);
    staging->path = made.path();
    const QString archive = made.filePath(QStringLiteral("update.zip"));
    auto file = std::make_shared<QFile>(archive);
    if (!file->open(QIODevice::WriteOnly))
        co_return updaterError(kInstallFailed, QStringLiteral("The update could not be staged."));

    std::unique_ptr<QNetworkReply> reply(m_network->get(loopbackRequest(item.archiveUrl)));
    QNetworkReply *raw = reply.get();
    *download = raw;
    auto received = std::make_shared<qint64>(0);
    auto failed = std::make_shared<bool>(false);
    const qint64 length = item.length;
    // The handler below gets a weak pointer of its own and not `this`, so it can run without the
    // updater's members.
    const QPointer<UpdateOfferWindow> window = m_window;
    QObject::connect(raw, &QNetworkReply::readyRead, raw, [raw, file, received, failed, length,
                                                           window] {
        const QByteArray chunk = raw->readAll();
        *received += chunk.size();
        // Stops at the first byte beyond the promised length, or when the disk takes less than it
        // was given. With a length of 1000, a total of 1001 ends the download.
        if (*received > length || file->write(chunk) != chunk.size()) {
            *failed = true;
            raw->abort();
            return;
        }
        if (window)
            window->setProgress(*received, length);
    });
    QCoro::Task<> downloading = finished(raw);
    co_await std::move(downloading);
    if (!*alive)
        co_return std::nullopt;
    // Before the result is judged: a cancel aborts the reply, which would otherwise be reported as
    // a failed download. This is the last look at the cancel; the steps below run on regardless.
    if (cancelled.isComplete()) {
        m_delegate.userCancelledDownload();
        co_return std::nullopt;
    }
    // Bytes that arrived after the last readyRead are still in the reply and count towards the
    // length.
    const QByteArray rest = raw->readAll();
    *received += rest.size();
    if (*received > length || file->write(rest) != rest.size())
        *failed = true;
    // Closing flushes what QFile still buffers; the worker opens the archive by its path and must
    // find all of it.
    file->close();
    if (*failed || !isOk(*raw) || *received != length)
        co_return updaterError(kDownloadFailed, QStringLiteral("The update could not be downloaded."));
    m_delegate.downloadedUpdate();
    m_window->showStatus(QStringLiteral("Checking the update…"));

    // Checked with the installed program's key, not with anything from the feed, and before
    // unpackArchive reads a byte of the archive.
    const bool verified = co_await QtConcurrent::run(
        verifyArchiveSignature, archive, installed.updateArchivePublicKey, item.signature);
    if (!*alive)
        co_return std::nullopt;
    if (!verified)
        co_return updaterError(kSignatureInvalid,
                               QStringLiteral("The update's signature is not valid."));

    const QString unpacked = QDir(staging->path).filePath(QStringLiteral("unpacked"));
    const QString refusal = co_await QtConcurrent::run(unpackOffThread, archive, unpacked);
    if (!*alive)
        co_return std::nullopt;
    if (!refusal.isEmpty())
        co_return updaterError(kUnpackRefused, refusal);
    if (!describesRelease(unpacked, item) || item.build <= installed.build.toLongLong())
        co_return updaterError(kUnpackRefused,
                               QStringLiteral("The update does not describe the release that "
                                              "was offered."));

    // Told once every check has passed and before the program's folder is touched.
    m_delegate.willInstallUpdate();
    const QString failure =
        co_await QtConcurrent::run(swapInOffThread, unpacked, programDirectory);
    if (!*alive)
        co_return std::nullopt;
    if (!failure.isEmpty())
        co_return updaterError(kInstallFailed, failure);
    // Set only after a successful swap; runCycle restarts the program on the strength of it.
    staging->installed = true;
    co_return std::nullopt;
}

} // namespace orvo::host::updater
