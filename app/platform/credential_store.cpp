/*
 * Keeps text values by key, either in the system keychain or in a hash in memory. Each keychain
 * method sets up a job and hands it to runJob, which starts it, suspends until it has finished and
 * returns its error code. The method then decides which codes are a normal outcome: a missing
 * entry is one for read and remove, and other errors raise CredentialStoreError.
 */
#include "platform/credential_store.h"

#include <QCoro/QCoroSignal>

#include <qt6keychain/keychain.h>

namespace orvo {
namespace {

// Runs one keychain job to its end. The job deletes itself after `finished`; the result is read in
// the slot that resumes us, before that deletion runs.
template <typename JobType>
QCoro::Task<QKeychain::Error> runJob(JobType *job, QString *text = nullptr)
{
    job->setAutoDelete(true);
    // Connected before the start, so a job that finishes at once is not missed.
    auto finished = qCoro(static_cast<QKeychain::Job *>(job), &QKeychain::Job::finished);
    job->start();
    co_await std::move(finished);
    const QKeychain::Error error = job->error();
    // Only a read job has text to hand back. It is taken on success alone, so a failed read leaves
    // the caller's string as it was.
    if constexpr (std::is_same_v<JobType, QKeychain::ReadPasswordJob>) {
        if (text && error == QKeychain::NoError)
            *text = job->textData();
    }
    co_return error;
}

} // namespace

std::shared_ptr<CredentialStore> CredentialStore::system()
{
    static const auto store = std::make_shared<KeychainCredentialStore>();
    return store;
}

KeychainCredentialStore::KeychainCredentialStore(QString service) : m_service(std::move(service)) {}

QCoro::Task<std::optional<QString>> KeychainCredentialStore::read(QString key)
{
    // The job has no parent and deletes itself once runJob has started it, so it must not be
    // touched after the co_await below.
    auto *job = new QKeychain::ReadPasswordJob(m_service);
    job->setInsecureFallback(false);
    job->setKey(key);
    QString value;
    const QKeychain::Error error = co_await runJob(job, &value);
    if (error == QKeychain::EntryNotFound)
        co_return std::nullopt;
    if (error != QKeychain::NoError)
        throw CredentialStoreError();
    co_return value;
}

QCoro::Task<> KeychainCredentialStore::write(QString key, QString value)
{
    auto *job = new QKeychain::WritePasswordJob(m_service);
    job->setInsecureFallback(false);
    job->setKey(key);
    job->setTextData(value);
    const QKeychain::Error error = co_await runJob(job);
    if (error != QKeychain::NoError)
        throw CredentialStoreError();
}

QCoro::Task<> KeychainCredentialStore::remove(QString key)
{
    auto *job = new QKeychain::DeletePasswordJob(m_service);
    job->setInsecureFallback(false);
    job->setKey(key);
    const QKeychain::Error error = co_await runJob(job);
    if (error != QKeychain::NoError && error != QKeychain::EntryNotFound)
        throw CredentialStoreError();
}

// Answers from the hash without suspending, as do write and remove below.
QCoro::Task<std::optional<QString>> InMemoryCredentialStore::read(QString key)
{
    const auto found = m_entries.constFind(key);
    if (found == m_entries.constEnd())
        co_return std::nullopt;
    co_return *found;
}

QCoro::Task<> InMemoryCredentialStore::write(QString key, QString value)
{
    m_entries.insert(key, value);
    co_return;
}

QCoro::Task<> InMemoryCredentialStore::remove(QString key)
{
    m_entries.remove(key);
    co_return;
}

} // namespace orvo
