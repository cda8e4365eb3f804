/*
 * Downloads the artifact of a checked release into a staging folder and returns it as a staged
 * update. download() turns away a check that does not belong to this service, begins an operation
 * and leaves the work to downloadSteps(), which streams the body into a ".partial" file, compares
 * size and digest and then renames it. The steps hand folder, file and progress of ownership back
 * through pointers, so that download() can clean up wherever they throw. The lease is checked
 * again after the awaits, because the session may change while a step is suspended.
 */
#include "core/text.h"
#include "platform/directories.h"
#include "services/control_plane/gateway/session_request_registry.h"
#include "services/updates/client_update_service_state.h"
#include "services/updates/staging_io.h"

#include <QUrl>

#include <utility>

namespace orvo::client_update {
namespace {

// 2 GiB, a ceiling that holds even when the declared size is larger. The value is one above the
// 32-bit signed maximum, so the counters it is compared with have to be 64 bits wide.
constexpr std::int64_t kMaxArchiveBytes = 2147483648;

// Binds the check to this service: same session identity, same verifier token, and an artifact
// that the release itself lists. The platform has to match exactly, while a universal artifact
// fits either architecture.
bool fitsThisService(const ServiceState &state, const ClientUpdateCheck &check)
{
    if (!check.release || !check.artifact)
        return false;
    const ClientUpdateArtifact &artifact = *check.artifact;
    return check.sessionIdentity == state.initialSessionIdentity &&
           check.release->verifiedBy == state.verifierToken &&
           check.release->artifacts.contains(artifact) && artifact.platform == state.platform &&
           (artifact.architecture == ClientUpdateArchitecture::universal ||
            artifact.architecture == state.architecture);
}

// Percent-encoding also covers "/", which becomes "%2F", so the text stays a single path segment.
// The result is pure ASCII, hence Latin-1 loses nothing.
QString encodedSegment(const QString &text)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(text));
}

// What the chunk handler of one download works on.
struct Transfer {
    State state;
    Lease lease;
    std::shared_ptr<staging::StagingFile> file;
    std::int64_t received = 0;
    std::int64_t size = 0;
    ClientUpdateProgressCallback onProgress;

    // The callback is optional, and calling an empty std::function would throw.
    void report() const
    {
        if (onProgress)
            onProgress(ClientUpdateProgress{received, size});
    }
};

// Shared with the chunk handler: a read that lost its race to a cancellation may still hand over
// a chunk after the download has returned.
QCoro::Task<> takeArchiveChunk(std::shared_ptr<Transfer> transfer, QByteArray chunk)
{
    // Counted before writing: with a size of 100 and 90 received, a chunk of 20 makes 110 and
    // raises, and none of that chunk is appended.
    transfer->received += chunk.size();
    // Refused before the chunk reaches the disk.
    if (transfer->received > transfer->size || transfer->received > kMaxArchiveBytes)
        raise(ClientUpdateFailure::sizeExceeded);
    QCoro::Task<> appending = transfer->file->append(std::move(chunk));
    co_await std::move(appending);
    // The operation may have ended during the append; the check keeps progress from being reported
    // for it.
    transfer->state->ensureCurrent(transfer->lease);
    transfer->report();
}

// The three pointers refer to locals of download(), which awaits this coroutine to its end. Each
// is filled as soon as its step succeeds, so a later throw still leaves the caller knowing what to
// clean up.
QCoro::Task<std::shared_ptr<StagedClientUpdate>>
downloadSteps(State state, Lease lease, ClientUpdateCheck check,
              ClientUpdateProgressCallback onProgress, QString *stagingFolder,
              std::shared_ptr<staging::StagingFile> *openFile, bool *stagedMade)
{
    state->ensureCurrent(lease);
    // fitsThisService() compared the check with the service's initial session; this compares it
    // with the session of the lease. It also made sure that release and artifact are set, so both
    // are dereferenced below without a test.
    if (check.sessionIdentity != lease->sessionIdentity)
        raise(ClientUpdateFailure::accountChanged);
    const ClientUpdateArtifact artifact = *check.artifact;
    // Both names go into the URL, and the file name into a local path as well, so they are tested
    // before either is built.
    if (!meetsIdentifierRule(check.release->releaseId) || !meetsFileNameRule(artifact.filename))
        raise(ClientUpdateFailure::invalidArtifactPath);
    const QUrl url = state->endpoint(QStringLiteral("/v1/updates/artifacts/") +
                                     encodedSegment(check.release->releaseId) + u'/' +
                                     encodedSegment(artifact.filename));

    const QString caches =
        state->config.cacheDirectory ? state->config.cacheDirectory() : Directories::caches();
    if (caches.isEmpty())
        raise(ClientUpdateFailure::downloadFailed);
    state->ensureCurrent(lease);
    QCoro::Task<QString> preparing = staging::ensureUpdatesFolder(caches);
    const QString parent = co_await std::move(preparing);
    state->ensureCurrent(lease);
    QCoro::Task<QString> making = staging::makeStagingFolder(parent);
    *stagingFolder = co_await std::move(making);
    state->ensureCurrent(lease);

    QCoro::Task<std::unique_ptr<http::ResponseStream>> asking =
        get(state, url, lease, "application/octet-stream");
    const std::unique_ptr<http::ResponseStream> answer = co_await std::move(asking);
    // A contradicting Content-Length fails before a file is opened. A missing one is accepted, and
    // the byte count decides later.
    if (const std::optional<std::int64_t> length = answer->contentLength();
        length && *length != artifact.size)
        raise(ClientUpdateFailure::invalidSize);

    // The final name is given only after size and digest have matched; until then the content
    // stays under ".partial".
    const QString finalPath = *stagingFolder + u'/' + artifact.filename;
    QCoro::Task<std::shared_ptr<staging::StagingFile>> opening =
        staging::StagingFile::open(finalPath + QStringLiteral(".partial"));
    *openFile = co_await std::move(opening);
    state->ensureCurrent(lease);

    const auto transfer = std::make_shared<Transfer>(
        Transfer{state, lease, *openFile, 0, artifact.size, onProgress});
    // Reports 0 of the full size before the first chunk arrives.
    transfer->report();
    QCoro::Task<> reading =
        consumeStream(state, answer.get(), lease, [transfer](QByteArray chunk) {
            return takeArchiveChunk(transfer, std::move(chunk));
        });
    co_await std::move(reading);

    QCoro::Task<> flushing = transfer->file->flush();
    co_await std::move(flushing);
    state->ensureCurrent(lease);
    QCoro::Task<> closing = transfer->file->close();
    co_await std::move(closing);
    state->ensureCurrent(lease);
    const QString digest = transfer->file->finishDigest();
    // Excess bytes were refused chunk by chunk, so this finds a body that ended early: 80 bytes of
    // 100 give a size mismatch rather than a hash mismatch.
    if (transfer->received != artifact.size)
        raise(ClientUpdateFailure::sizeMismatch);
    if (digest != artifact.sha256)
        raise(ClientUpdateFailure::hashMismatch);

    state->ensureCurrent(lease);
    QCoro::Task<> renaming = staging::renameFile(finalPath + QStringLiteral(".partial"), finalPath);
    co_await std::move(renaming);
    state->ensureCurrent(lease);
    transfer->report();

    // The closures hold the service weakly, so a staged update that outlives it does not keep its
    // state alive; the session check then raises sessionEnded.
    const std::weak_ptr<ServiceState> owner = state;
    const std::shared_ptr<const void> identity = lease->sessionIdentity;
    StagedClientUpdate::Parts parts;
    parts.release = check.release;
    parts.artifact = artifact;
    parts.file = finalPath;
    parts.stagingDirectory = *stagingFolder;
    parts.sessionCheck = [owner, identity] {
        const State service = owner.lock();
        if (!service)
            raise(ClientUpdateFailure::sessionEnded);
        service->ensureSessionIdentity(identity);
    };
    auto staged = std::make_shared<StagedClientUpdate>(std::move(parts));
    const std::weak_ptr<StagedClientUpdate> weakStaged = staged;
    staged->setForget([owner, weakStaged] {
        if (const State service = owner.lock())
            service->stagedUpdates.erase(weakStaged.lock());
    });
    *stagedMade = true;
    // The flag is set just before this: from here the folder belongs to the staged update, and
    // download() no longer removes it by itself.
    state->stagedUpdates.insert(staged);
    staged->setUntrack(state->config.registry->track([weakStaged] {
        if (const std::shared_ptr<StagedClientUpdate> update = weakStaged.lock())
            update->invalidate();
    }));
    co_return staged;
}

} // namespace

QCoro::Task<std::shared_ptr<StagedClientUpdate>>
download(State state, ClientUpdateCheck check, ClientUpdateCancellation cancellation,
         ClientUpdateProgressCallback onProgress)
{
    // Refused before an operation begins, so there is nothing to finish or clean up.
    if (!fitsThisService(*state, check))
        raise(ClientUpdateFailure::unverifiedUpdate);
    const Lease lease = state->beginOperation(cancellation);
    QString stagingFolder;
    std::shared_ptr<staging::StagingFile> file;
    bool stagedMade = false;
    std::shared_ptr<StagedClientUpdate> staged;
    // The exception is stored because co_await is not allowed inside a catch handler, and the
    // clean-up has to await.
    std::exception_ptr failure;
    try {
        QCoro::Task<std::shared_ptr<StagedClientUpdate>> downloading = downloadSteps(
            state, lease, std::move(check), std::move(onProgress), &stagingFolder, &file,
            &stagedMade);
        staged = co_await std::move(downloading);
        staged->ensureValid();
    } catch (...) {
        failure = std::current_exception();
    }
    // Reached when the steps succeeded but ensureValid() threw; the staged update then deletes its
    // own files.
    if (failure && staged) {
        QCoro::Task<> deleting = staged->deleteFiles();
        co_await std::move(deleting);
    }
    if (failure) {
        // The file is given up before the folder around it is removed.
        if (file)
            file->abandon();
        if (!stagingFolder.isEmpty() && !stagedMade) {
            QCoro::Task<> removing = staging::removeFolder(stagingFolder);
            co_await std::move(removing);
        }
        // The operation is finished only after the clean-up. Update exceptions then pass
        // unchanged, while others go through throwOperationFailure() with downloadFailed.
        state->finishOperation(lease);
        try {
            std::rethrow_exception(failure);
        } catch (const ClientUpdateException &) {
            throw;
        } catch (...) {
            state->throwOperationFailure(lease, ClientUpdateFailure::downloadFailed);
        }
    }
    state->finishOperation(lease);
    co_return staged;
}

} // namespace orvo::client_update
