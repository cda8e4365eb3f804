/*
 * Ends the life of a staged archive by handing its path to the installer or by deleting its
 * folder. Both ways go through detach(), which cuts the value's ties to the registry and the
 * service, and both leave ensureValid() failing. invalidate() and deleteFiles() share one Deletion
 * record, so a single coroutine removes the folder however many callers ask.
 */
#include "services/updates/staged_client_update.h"

#include "core/completion.h"
#include "core/ignored_failure.h"
#include "services/updates/client_update_exception.h"
#include "services/updates/staging_io.h"

#include <utility>

namespace orvo {

// Shared by the value, the running coroutine and each waiter, so it stays alive even if the value
// goes first.
struct StagedClientUpdate::Deletion {
    bool done = false;
    Completion<bool> finished;
};

namespace {

QCoro::Task<> runDeletion(QString folder, std::shared_ptr<StagedClientUpdate::Deletion> deletion);

} // namespace

StagedClientUpdate::StagedClientUpdate(Parts parts) : m_parts(std::move(parts)) {}

StagedClientUpdate::~StagedClientUpdate() = default;

bool StagedClientUpdate::isDeleted() const
{
    return m_deletion && m_deletion->done;
}

void StagedClientUpdate::ensureValid()
{
    if (!m_valid || m_released)
        throw ClientUpdateException(ClientUpdateFailure::stagedUpdateInvalid);
    try {
        if (m_parts.sessionCheck)
            m_parts.sessionCheck();
    } catch (...) {
        invalidate();
        throw;
    }
}

QString StagedClientUpdate::file()
{
    ensureValid();
    return m_parts.file;
}

QString StagedClientUpdate::releaseForInstall()
{
    ensureValid();
    // detach() may drop the last outside reference, and m_parts.file is still read after it.
    const std::shared_ptr<StagedClientUpdate> keep = weak_from_this().lock();
    m_released = true;
    detach();
    return m_parts.file;
}

void StagedClientUpdate::invalidate()
{
    if (!m_valid || m_released)
        return;
    const std::shared_ptr<StagedClientUpdate> keep = weak_from_this().lock();
    // Cleared before the callbacks run, so one that calls invalidate() again returns at the check
    // above.
    m_valid = false;
    detach();
    startDeletion();
}

QCoro::Task<> StagedClientUpdate::deleteFiles()
{
    if (m_deletion && m_deletion->done)
        co_return;
    const std::shared_ptr<StagedClientUpdate> keep = weak_from_this().lock();
    m_valid = false;
    detach();
    const std::shared_ptr<Deletion> deletion = startDeletion();
    if (!deletion->done) {
        QCoro::Task<bool> waiting = deletion->finished.wait();
        co_await std::move(waiting);
    }
}

void StagedClientUpdate::detach()
{
    // Forgetting may drop the service's reference to this value while it is still in use.
    const std::shared_ptr<StagedClientUpdate> keep = weak_from_this().lock();
    // Taken out of the member before the call, so a nested or later detach() finds it empty and
    // does not call it twice.
    if (const std::function<void()> untrack = std::exchange(m_untrack, {}))
        untrack();
    if (const std::function<void()> forget = std::exchange(m_parts.forget, {}))
        forget();
}

std::shared_ptr<StagedClientUpdate::Deletion> StagedClientUpdate::startDeletion()
{
    if (!m_deletion) {
        m_deletion = std::make_shared<Deletion>();
        // Eager: it runs to its end by itself and catches its own failures.
        runDeletion(m_parts.stagingDirectory, m_deletion);
    }
    return m_deletion;
}

namespace {

QCoro::Task<> runDeletion(QString folder, std::shared_ptr<StagedClientUpdate::Deletion> deletion)
{
    try {
        QCoro::Task<> removing = staging::removeFolder(folder);
        co_await std::move(removing);
    } catch (...) {
        ignoreFailure("deleting a staged client update");
    }
    // Reached after a failure too, so waiters are not left hanging. Set before complete(), so a
    // caller resumed by it already sees isDeleted() as true.
    deletion->done = true;
    deletion->finished.complete(true);
}

} // namespace

} // namespace orvo
