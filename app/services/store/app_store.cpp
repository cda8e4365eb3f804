#include "services/store/app_store.h"

#include "core/clock.h"
#include "core/errors.h"
#include "core/ignored_failure.h"
#include "models/server_identity.h"
#include "platform/directories.h"
#include "platform/file_system.h"
#include "platform/worker_pool.h"
#include "services/store/account_data_changes.h"
#include "services/store/account_file_encoder.h"
#include "services/store/atomic_file.h"
#include "services/store/chat_recovery_store.h"
#include "services/store/file_operation_queue.h"
#include "services/store/off_thread_release.h"

#include <QPointer>
#include <QRandomGenerator>

#include <algorithm>
#include <stdexcept>
#include <utility>
#include <vector>

namespace orvo {

using account_data::DataPtr;

namespace {

const QString kRecoveryOpenFailed =
    QStringLiteral("Saved drafts could not be opened. Reopen Orvo before sending.");

struct LeaseToken {};

// Normalised path of "orvo.json" -> the token of the newest store opened for it.
QHash<QString, std::shared_ptr<LeaseToken>> &activeStoreLeases()
{
    static QHash<QString, std::shared_ptr<LeaseToken>> table;
    return table;
}

bool decodes(const QByteArray &bytes)
{
    try {
        OrvoData::decode(bytes);
        return true;
    } catch (const FormatError &) {
        return false;
    } catch (...) {
        ignoreFailure("checking the previous account file");
        return false;
    }
}

} // namespace

// An upsertMessage change: its message list is copied one chunk at a time, so it costs the same
// at 100,000 messages as at ten.
struct MessageUpsert {
    QString conversationId;
    ChatMessage message;
    UpsertMessageOptions options;
};

// One change waiting for the write that will hold it.
struct ChangeRequest {
    SessionGuard isCurrentSession;
    // Runs the transform on the data and keeps its result for the caller.
    std::function<DataPtr(const DataPtr &)> apply;
    // Set for upsertMessage, in place of apply.
    std::optional<MessageUpsert> upsert;
    std::exception_ptr failure;
    std::shared_ptr<QueueTail> done = std::make_shared<QueueTail>();

    void finish(std::exception_ptr error)
    {
        failure = std::move(error);
        done->complete();
    }
};

// The changes asked for while the file's previous operation ran; one write serves them all. They
// take effect in memory as they are asked for, on top of `base`.
struct ChangeBatch {
    std::vector<std::shared_ptr<ChangeRequest>> changes;
    DataPtr base;   // the data the changes were applied on
    DataPtr result; // with them applied
};

struct AppStoreState {
    QPointer<AppStore> owner;
    std::shared_ptr<FileSystem> fileSystem;
    const Clock *clock = nullptr;
    QString directory;
    QString leasePath;
    std::shared_ptr<LeaseToken> lease;
    // What readers see: `settled` with the open batch's changes.
    DataPtr data;
    // The data the next write builds on: what the file holds, or the data being written now.
    DataPtr settled;
    // The bytes "orvo.json" held when this store last read or wrote it: a file still holding them
    // decodes, so replacing it need not decode the whole account again.
    QByteArray knownGoodText;
    // "orvo.json.bak" was read or made by this store and decodes, so replacing it needs no read.
    bool backupKnownGood = false;
    // Used only by the encoding step of the work that holds the file's queue, on a worker thread.
    AccountFileEncoder encoder;
    // The batch whose write has not started yet: a new change joins it.
    std::shared_ptr<ChangeBatch> openBatch;
    std::shared_ptr<UiPreferences> uiPreferences;
    std::shared_ptr<ChatRecoveryStore> chatRecovery;
    std::optional<QString> chatRecoveryError;
    bool disposed = false;

    // The last holder of a store may be the UI thread at sign-out: the account's records, its
    // text and the encoder's record of it go to the worker.
    ~AppStoreState()
    {
        releaseOffThread(std::move(data));
        releaseOffThread(std::move(settled));
        releaseOffThread(std::move(knownGoodText));
        releaseOffThread(std::move(encoder));
    }

    QString file() const { return directory + QStringLiteral("/orvo.json"); }

    // The text of "orvo.json": the data with blank connection settings. `sizeHint` is the size of
    // the text the file holds.
    QByteArray encodePersistedData(const OrvoData &current, qsizetype sizeHint)
    {
        OrvoData persisted = current;
        persisted.controlPlaneSettings = ControlPlaneSettings{};
        return encoder.encode(persisted, sizeHint);
    }

    bool leaseIsCurrent() const { return activeStoreLeases().value(leasePath) == lease; }

    bool isCurrentStore(const SessionGuard &isCurrentSession) const
    {
        return !disposed && leaseIsCurrent() && (!isCurrentSession || isCurrentSession());
    }

    void ensureCurrentStore(const SessionGuard &isCurrentSession) const
    {
        if (!isCurrentStore(isCurrentSession))
            throw AppStoreSessionEnded();
    }

    void notifyChanged() const
    {
        if (!disposed && owner)
            emit owner->changed();
    }
};

namespace {

using StatePtr = std::shared_ptr<AppStoreState>;

// Replaces "orvo.json"; called only from work that holds the file's queue.
QCoro::Task<> replaceOrvoFile(StatePtr state, QByteArray text, std::function<void()> allowReplace,
                              std::function<void()> onReplaced)
{
    AtomicReplaceOptions options;
    options.previousIsGood = [](const QByteArray &bytes) { return decodes(bytes); };
    options.knownGoodContent = state->knownGoodText;
    // An unreadable "orvo.json" or "orvo.json.bak" is moved aside rather than deleted, so no local
    // chat is lost without a copy.
    options.keepRejectedCopy = true;
    options.backupKnownGood = state->backupKnownGood;
    options.beforeRename = std::move(allowReplace);
    options.onReplaced = std::move(onReplaced);
    // Until a replacement succeeds, what its undo left under ".bak" is not known.
    state->backupKnownGood = false;
    QCoro::Task<AtomicReplaceResult> replacing =
        replaceFileAtomically(state->fileSystem, state->file(), text, std::move(options));
    const AtomicReplaceResult replaced = co_await std::move(replacing);
    state->backupKnownGood = replaced.backupKnownGood;
    QByteArray old = std::exchange(state->knownGoodText, text);
    // No encoding runs now (both hold the file's queue), so the encoder can be asked. What it keeps
    // for the next text must be let go of at once, or the next encoding may find it still shared
    // and take new memory; anything else goes on the worker (the replacement drops its own copy of
    // the old text there as well).
    if (!state->encoder.keepsForReuse(old))
        releaseOffThread(std::move(old));
}

// The text of "orvo.json" for `data`, encoded on a worker thread.
QCoro::Task<QByteArray> encodeOffThread(StatePtr state, DataPtr data)
{
    const qsizetype sizeHint = state->knownGoodText.size();
    auto encoding = onPool(storeWorkPool(), std::function<QByteArray()>([state, data, sizeHint] {
                               return state->encodePersistedData(*data, sizeHint);
                           }));
    co_return co_await encoding;
}

QCoro::Task<> ignoreOutcome(QCoro::Task<bool> task)
{
    try {
        co_await std::move(task);
    } catch (...) {
        ignoreFailure("writing a batch of account changes");
    }
}

template <typename Result>
QCoro::Task<Result> onFileQueue(StatePtr state, std::function<QCoro::Task<Result>()> operation)
{
    co_return co_await FileOperationQueue::perFile().run<Result>(state->leasePath,
                                                                 std::move(operation));
}

// One change of the data (the store's _updateData): the transform gives the new data and a result;
// the very same data pointer means nothing changed.
template <typename Result>
using Transform = std::function<account_data::Outcome<Result>(const DataPtr &)>;

// The undo of a change that the file already held: written back also when the store has just been
// retired, since nothing a failed change wrote may remain.
QCoro::Task<> writeBack(StatePtr state, DataPtr remembered)
{
    try {
        QCoro::Task<QByteArray> encoding = encodeOffThread(state, remembered);
        const QByteArray text = co_await std::move(encoding);
        co_await replaceOrvoFile(state, text, {}, {});
    } catch (...) {
        ignoreFailure("writing back the account file after a failed change");
    }
}

// One change applied to `data`, with the store's and the caller's currency checked before and
// after it; raises what the check or the transform raised.
DataPtr applyChange(const AppStoreState &state, ChangeRequest &change, const DataPtr &data)
{
    state.ensureCurrentStore(change.isCurrentSession);
    DataPtr next = change.upsert
                       ? account_data::upsertMessage(data, change.upsert->conversationId,
                                                     change.upsert->message, change.upsert->options)
                       : change.apply(data);
    state.ensureCurrentStore(change.isCurrentSession);
    return next;
}

// Applies the changes in the order they were asked for, on top of `base`. A change whose currency
// check or transform fails leaves with its failure; the others go on.
DataPtr applyChanges(const AppStoreState &state,
                     std::vector<std::shared_ptr<ChangeRequest>> &changes, DataPtr base)
{
    DataPtr data = std::move(base);
    for (auto it = changes.begin(); it != changes.end();) {
        try {
            data = applyChange(state, **it, data);
            ++it;
        } catch (...) {
            (*it)->finish(std::current_exception());
            it = changes.erase(it);
        }
    }
    return data;
}

// Makes readers see `settled` with the open batch's changes, applying them again when `settled`
// is no longer the data they were applied on (an earlier write failed or left a change out).
void refreshView(AppStoreState &state)
{
    const std::shared_ptr<ChangeBatch> &open = state.openBatch;
    if (!open) {
        state.data = state.settled;
        return;
    }
    if (open->base != state.settled) {
        open->base = state.settled;
        open->result = applyChanges(state, open->changes, state.settled);
    }
    state.data = open->result;
}

// A change that only touches memory (the connection settings): no file work, so it never joins a
// write.
template <typename Result>
QCoro::Task<Result> updateMemoryNow(StatePtr state, Transform<Result> transform,
                                    SessionGuard isCurrentSession)
{
    state->ensureCurrentStore(isCurrentSession);
    account_data::Outcome<Result> outcome = transform(state->settled);
    state->ensureCurrentStore(isCurrentSession);
    if (outcome.data != state->settled) {
        state->settled = outcome.data;
        refreshView(*state);
        state->notifyChanged();
    }
    co_return outcome.result;
}

// Takes the changes for which `ended` holds out of the batch, failing them with
// AppStoreSessionEnded; true when there was one.
bool dropChangesWhere(std::vector<std::shared_ptr<ChangeRequest>> &changes,
                      const std::function<bool(const ChangeRequest &)> &ended)
{
    const auto dropped = std::remove_if(
        changes.begin(), changes.end(), [&ended](const std::shared_ptr<ChangeRequest> &change) {
            if (!ended(*change))
                return false;
            change->finish(std::make_exception_ptr(AppStoreSessionEnded()));
            return true;
        });
    const bool any = dropped != changes.end();
    changes.erase(dropped, changes.end());
    return any;
}

// The changes whose caller's session has ended, taken out of the batch.
bool dropEndedSessions(std::vector<std::shared_ptr<ChangeRequest>> &changes)
{
    return dropChangesWhere(changes, [](const ChangeRequest &change) {
        return change.isCurrentSession && !change.isCurrentSession();
    });
}

// The store is current and so is the session of every change of the batch.
void ensureAllCurrent(const AppStoreState &state,
                      const std::vector<std::shared_ptr<ChangeRequest>> &changes)
{
    state.ensureCurrentStore({});
    for (const auto &change : changes)
        state.ensureCurrentStore(change->isCurrentSession);
}

void finishAll(std::vector<std::shared_ptr<ChangeRequest>> &changes, std::exception_ptr failure)
{
    for (const auto &change : changes)
        change->finish(failure);
    changes.clear();
}

// The changes of the batch whose store or caller's session is no longer current when its write
// starts, taken out of the batch.
bool dropChangesNoLongerCurrent(const AppStoreState &state,
                                std::vector<std::shared_ptr<ChangeRequest>> &changes)
{
    return dropChangesWhere(changes, [&state](const ChangeRequest &change) {
        return !state.isCurrentStore(change.isCurrentSession);
    });
}

// One write serving every change of the batch: the changes asked for while the previous write ran,
// already applied in memory. The newest state is written once, and each caller resumes once that
// write is on the disk. When a caller's session ends during the write, the write is undone and
// done again without that caller's change, since the other changes may build on it; changes asked
// for meanwhile are applied again on what the file then holds.
QCoro::Task<bool> writeBatch(StatePtr state, std::shared_ptr<ChangeBatch> batch)
{
    if (state->openBatch == batch)
        state->openBatch.reset();
    std::vector<std::shared_ptr<ChangeRequest>> changes = std::move(batch->changes);
    DataPtr remembered = state->settled;
    DataPtr data = batch->result;
    if (dropChangesNoLongerCurrent(*state, changes) || batch->base != remembered)
        data = applyChanges(*state, changes, remembered);
    // The batch outlives this write in the file queue's frames; the states it names are held here,
    // so that the replaced one is let go on the worker below.
    batch->base.reset();
    batch->result.reset();
    while (!changes.empty()) {
        if (data == remembered) {
            finishAll(changes, {});
            break;
        }
        bool replaced = false;
        std::exception_ptr failure;
        try {
            state->settled = data;
            refreshView(*state);
            QCoro::Task<QByteArray> encoding = encodeOffThread(state, data);
            const QByteArray text = co_await std::move(encoding);
            std::function<void()> allowReplace = [state, &changes] {
                ensureAllCurrent(*state, changes);
            };
            std::function<void()> onReplaced = [&replaced] { replaced = true; };
            co_await replaceOrvoFile(state, text, std::move(allowReplace), std::move(onReplaced));
            ensureAllCurrent(*state, changes);
        } catch (...) {
            failure = std::current_exception();
        }
        const bool dropped = state->isCurrentStore({}) && dropEndedSessions(changes);
        if (!failure && !dropped) {
            state->notifyChanged();
            finishAll(changes, {});
            releaseOffThread(std::move(remembered));
            break;
        }
        state->settled = remembered;
        refreshView(*state);
        if (replaced)
            co_await writeBack(state, remembered);
        // With changes of ended sessions dropped, the rest are written again.
        if (!dropped)
            finishAll(changes, failure);
        else
            data = applyChanges(*state, changes, remembered);
    }
    // Changes left out above no longer show; those asked for meanwhile build on what stays.
    refreshView(*state);
    co_return true;
}

// Applies the change in memory at once, on top of every change asked for before it, and queues it:
// it joins the batch that waits for the running write, or starts a new one. A change that fails
// to apply finishes with its failure at once and leaves nothing behind.
void submitChange(const StatePtr &state, std::shared_ptr<ChangeRequest> change)
{
    std::shared_ptr<ChangeBatch> batch = state->openBatch;
    const bool starts = !batch;
    if (starts) {
        batch = std::make_shared<ChangeBatch>();
        batch->base = state->data;
        batch->result = state->data;
    }
    try {
        DataPtr next = applyChange(*state, *change, batch->result);
        batch->changes.push_back(std::move(change));
        batch->result = std::move(next);
    } catch (...) {
        change->finish(std::current_exception());
        return;
    }
    state->data = batch->result;
    if (!starts)
        return;
    state->openBatch = batch;
    std::function<QCoro::Task<bool>()> writing = [state, batch] {
        return writeBatch(state, batch);
    };
    // Runs at once when the file is free; the batch's callers wait on their own changes.
    ignoreOutcome(onFileQueue<bool>(state, std::move(writing)));
}

// Waits until the change is written (or has failed) and raises its failure.
QCoro::Task<> awaitChange(std::shared_ptr<ChangeRequest> change)
{
    QueueTail::Awaiter waiting{change->done};
    co_await waiting;
    if (change->failure)
        std::rethrow_exception(change->failure);
}

template <typename Result>
QCoro::Task<Result> updateData(StatePtr state, Transform<Result> transform,
                               SessionGuard isCurrentSession, bool persist = true)
{
    if (!persist) {
        // Later changes must not overtake this one by joining a batch queued before it.
        state->openBatch.reset();
        std::function<QCoro::Task<Result>()> updating = [state, transform, isCurrentSession] {
            return updateMemoryNow<Result>(state, transform, isCurrentSession);
        };
        co_return co_await onFileQueue<Result>(state, std::move(updating));
    }
    auto result = std::make_shared<std::optional<Result>>();
    auto change = std::make_shared<ChangeRequest>();
    change->isCurrentSession = std::move(isCurrentSession);
    change->apply = [transform, result](const DataPtr &data) {
        account_data::Outcome<Result> outcome = transform(data);
        *result = std::move(outcome.result);
        return outcome.data;
    };
    submitChange(state, change);
    QCoro::Task<> waiting = awaitChange(change);
    co_await std::move(waiting);
    co_return std::move(**result);
}

// Transforms without a result of their own.
QCoro::Task<> updateDataOnly(StatePtr state, std::function<DataPtr(const DataPtr &)> transform,
                             SessionGuard isCurrentSession, bool persist = true)
{
    Transform<bool> wrapped = [transform](const DataPtr &data) {
        return account_data::Outcome<bool>{transform(data), true};
    };
    co_await updateData<bool>(state, wrapped, isCurrentSession, persist);
}

QCoro::Task<std::optional<OrvoData>> readCandidate(std::shared_ptr<FileSystem> fileSystem,
                                                   QString path, const Clock *clock,
                                                   QByteArray *bytesRead)
{
    QByteArray bytes;
    try {
        const FileStatus status = co_await fileSystem->status(path);
        if (!status.exists)
            co_return std::nullopt;
        bytes = co_await fileSystem->readFile(path);
        auto decoding = onPool(storeWorkPool(), std::function<OrvoData()>([bytes, clock] {
                                   return OrvoData::decode(bytes, *clock);
                               }));
        OrvoData data = co_await decoding;
        *bytesRead = std::move(bytes);
        co_return data;
    } catch (...) {
        ignoreFailure("reading the account file");
    }
    // An unreadable text of tens of megabytes is dropped on the worker as well.
    releaseOffThread(std::move(bytes));
    co_return std::nullopt;
}

bool isCurrentStoreOf(const std::weak_ptr<AppStoreState> &weak)
{
    const StatePtr state = weak.lock();
    return state && state->isCurrentStore({});
}

QCoro::Task<std::shared_ptr<AppStore>>
openQueued(StatePtr state, ControlPlaneSettings settings,
           std::function<std::shared_ptr<AppStore>(StatePtr)> construct);

} // namespace

AppStore::AppStore(std::shared_ptr<AppStoreState> state) : m_state(std::move(state))
{
    m_state->owner = this;
}

AppStore::~AppStore()
{
    dispose();
}

QCoro::Task<std::shared_ptr<AppStore>> AppStore::openForAccount(ControlPlaneSettings settings,
                                                                QString userId)
{
    co_return co_await openForAccount(std::move(settings), std::move(userId), Environment{});
}

QCoro::Task<std::shared_ptr<AppStore>>
AppStore::openForAccount(ControlPlaneSettings settings, QString userId, Environment environment)
{
    auto state = std::make_shared<AppStoreState>();
    state->fileSystem = environment.fileSystem ? environment.fileSystem : FileSystem::real();
    state->clock = environment.clock ? environment.clock : &Clock::system();

    const QString support = Directories::applicationSupport();
    if (support.isEmpty())
        throw std::runtime_error("The application-support directory could not be found.");
    const QString name = accountStorageNamespace(settings, userId);
    const QString directory = Directories::orvoData() + QStringLiteral("/accounts/") + name;
    co_await state->fileSystem->makeDirectories(directory);
    state->directory = co_await state->fileSystem->canonicalPath(directory);
    state->leasePath = FileOperationQueue::normalisedPath(state->file());
    // Taken before any file work is queued: of two opens, the later lease wins.
    state->lease = std::make_shared<LeaseToken>();
    activeStoreLeases().insert(state->leasePath, state->lease);

    std::function<std::shared_ptr<AppStore>(StatePtr)> construct = [](StatePtr opened) {
        return std::shared_ptr<AppStore>(new AppStore(std::move(opened)));
    };
    std::function<QCoro::Task<std::shared_ptr<AppStore>>()> opening = [state, settings, construct] {
        return openQueued(state, settings, construct);
    };
    co_return co_await onFileQueue<std::shared_ptr<AppStore>>(state, std::move(opening));
}

namespace {

QCoro::Task<std::shared_ptr<AppStore>>
openQueued(StatePtr state, ControlPlaneSettings settings,
           std::function<std::shared_ptr<AppStore>(StatePtr)> construct)
{
    if (!state->leaseIsCurrent())
        throw AppStoreSessionEnded();

    std::optional<OrvoData> found;
    for (const QString &candidate : {state->file(), state->file() + QStringLiteral(".bak")}) {
        QByteArray bytes;
        found = co_await readCandidate(state->fileSystem, candidate, state->clock, &bytes);
        if (found) {
            if (candidate == state->file())
                state->knownGoodText = bytes;
            else
                state->backupKnownGood = true;
            break;
        }
    }
    OrvoData data = found ? std::move(*found) : OrvoData{};
    data.controlPlaneSettings = settings;
    state->data = std::make_shared<const OrvoData>(std::move(data));
    state->settled = state->data;
    state->chatRecovery = ChatRecoveryStore::memory();
    const std::weak_ptr<AppStoreState> weak = state;
    state->uiPreferences =
        std::make_shared<UiPreferences>(state->fileSystem, state->directory, [weak] {
            if (!isCurrentStoreOf(weak))
                throw AppStoreSessionEnded();
        });

    std::shared_ptr<AppStore> store = construct(state);
    try {
        if (!found) {
            std::function<void()> allowReplace = [state] { state->ensureCurrentStore({}); };
            QCoro::Task<QByteArray> encoding = encodeOffThread(state, state->data);
            const QByteArray text = co_await std::move(encoding);
            co_await replaceOrvoFile(state, text, std::move(allowReplace), {});
        }
        co_await UiPreferences::load(state->uiPreferences);
        try {
            std::function<bool()> isCurrent = [weak] { return isCurrentStoreOf(weak); };
            const QString recoveryDirectory = state->directory + QStringLiteral("/chat-recovery");
            state->chatRecovery = co_await ChatRecoveryStore::open(
                recoveryDirectory, std::move(isCurrent), state->fileSystem);
            state->chatRecoveryError.reset();
        } catch (...) {
            state->chatRecovery.reset();
            state->chatRecoveryError = kRecoveryOpenFailed;
        }
        state->ensureCurrentStore({});
    } catch (...) {
        // A failed open keeps its lease in the table until a newer open replaces it.
        state->disposed = true;
        state->owner = nullptr;
        throw;
    }
    co_return store;
}

} // namespace

void AppStore::dispose()
{
    if (!m_state->disposed) {
        m_state->disposed = true;
        // Only this store's own token goes: a newer store of the account keeps its lease.
        auto &leases = activeStoreLeases();
        const auto found = leases.constFind(m_state->leasePath);
        if (found != leases.constEnd() && found.value() == m_state->lease)
            leases.erase(found);
    }
    disconnect(this, nullptr, nullptr, nullptr);
}

bool AppStore::isDisposed() const
{
    return m_state->disposed;
}

bool AppStore::isCurrent(const SessionGuard &isCurrentSession) const
{
    return m_state->isCurrentStore(isCurrentSession);
}

QString AppStore::directory() const
{
    return m_state->directory;
}

std::shared_ptr<const OrvoData> AppStore::data() const
{
    return m_state->data;
}

std::shared_ptr<ChatRecoveryStore> AppStore::chatRecovery() const
{
    return m_state->chatRecovery;
}

std::optional<QString> AppStore::chatRecoveryError() const
{
    return m_state->chatRecoveryError;
}

double AppStore::sidebarWidth() const
{
    return m_state->uiPreferences->sidebarWidth();
}

FloatingChatPreference AppStore::floatingChatPreference(FloatingChatSurface surface) const
{
    return m_state->uiPreferences->floatingChatPreference(surface);
}

namespace {

QCoro::Task<> setFloatingChat(StatePtr state, FloatingChatSurface surface,
                              FloatingChatPreference preference)
{
    UiPreferences::checkFloatingChatPreference(preference);
    state->ensureCurrentStore({});
    co_await UiPreferences::write(state->uiPreferences, std::nullopt,
                                  std::make_pair(surface, preference));
}

QCoro::Task<> setSidebarWidth(StatePtr state, double width)
{
    UiPreferences::checkSidebarWidth(width);
    state->ensureCurrentStore({});
    const bool written = co_await UiPreferences::write(state->uiPreferences, width, std::nullopt);
    if (written)
        state->notifyChanged();
}

QCoro::Task<> setReducedMotion(StatePtr state, bool reduced)
{
    state->ensureCurrentStore({});
    // Named, not a temporary of the co_await: GCC 12 destroys such temporaries twice when the
    // awaited task fails.
    QCoro::Task<bool> writing = UiPreferences::writeReducedMotion(state->uiPreferences, reduced);
    if (co_await std::move(writing))
        state->notifyChanged();
}

} // namespace

QCoro::Task<> AppStore::setFloatingChatPreference(FloatingChatSurface surface,
                                                  FloatingChatPreference preference)
{
    return setFloatingChat(m_state, surface, preference);
}

QCoro::Task<> AppStore::updateSidebarWidthPreference(double width)
{
    return setSidebarWidth(m_state, width);
}

bool AppStore::reducedMotionPreference() const
{
    return m_state->uiPreferences->reducedMotion();
}

QCoro::Task<> AppStore::updateReducedMotionPreference(bool reduced)
{
    return setReducedMotion(m_state, reduced);
}

ConversationPtr AppStore::conversationById(const std::optional<QString> &id) const
{
    if (!id)
        return nullptr;
    for (const ConversationPtr &conversation : m_state->data->conversations) {
        if (conversation->id == *id)
            return conversation;
    }
    return nullptr;
}

namespace {

QString makeId(const Clock &clock, const QString &prefix)
{
    const quint32 random = QRandomGenerator::global()->bounded(16'777'216u);
    return prefix + QLatin1Char('-') + QString::number(clock.now().micros()) + QLatin1Char('-') +
           QString::number(random, 16);
}

} // namespace

QString AppStore::createId(const QString &prefix) const
{
    return makeId(*m_state->clock, prefix);
}

QCoro::Task<ConversationPtr> AppStore::createConversation(QStringList botIds)
{
    const StatePtr state = m_state;
    Transform<ConversationPtr> transform = [state, botIds](const DataPtr &data) {
        const auto newId = [state] { return makeId(*state->clock, QStringLiteral("chat")); };
        return account_data::createConversation(data, botIds, newId, state->clock->nowLocal());
    };
    return updateData<ConversationPtr>(state, transform, {});
}

QCoro::Task<> AppStore::createBot(Bot bot, SessionGuard isCurrentSession)
{
    auto stored = std::make_shared<const Bot>(std::move(bot));
    return updateDataOnly(
        m_state, [stored](const DataPtr &data) { return account_data::createBot(data, stored); },
        std::move(isCurrentSession));
}

QCoro::Task<> AppStore::createMissingBots(QList<Bot> bots, SessionGuard isCurrentSession)
{
    QList<BotPtr> stored;
    stored.reserve(bots.size());
    for (Bot &bot : bots)
        stored.append(std::make_shared<const Bot>(std::move(bot)));
    return updateDataOnly(
        m_state,
        [stored](const DataPtr &data) { return account_data::createMissingBots(data, stored); },
        std::move(isCurrentSession));
}

QCoro::Task<> AppStore::deleteBot(QString botId, SessionGuard isCurrentSession)
{
    return updateDataOnly(
        m_state, [botId](const DataPtr &data) { return account_data::deleteBot(data, botId); },
        std::move(isCurrentSession));
}

QCoro::Task<> AppStore::deleteConversation(QString conversationId)
{
    return updateDataOnly(m_state,
                          [conversationId](const DataPtr &data) {
                              return account_data::deleteConversation(data, conversationId);
                          },
                          {});
}

QCoro::Task<ConversationPtr> AppStore::syncBotWorkspace(Bot bot, QString conversationId,
                                                        SessionGuard isCurrentSession)
{
    const StatePtr state = m_state;
    Transform<ConversationPtr> transform = [state, bot, conversationId](const DataPtr &data) {
        return account_data::syncBotWorkspace(data, bot, conversationId, state->clock->nowLocal());
    };
    return updateData<ConversationPtr>(state, transform, std::move(isCurrentSession));
}

QCoro::Task<> AppStore::upsertMessage(QString conversationId, ChatMessage message,
                                      SessionGuard isCurrentSession, UpsertMessageOptions options)
{
    auto change = std::make_shared<ChangeRequest>();
    change->isCurrentSession = std::move(isCurrentSession);
    change->upsert =
        MessageUpsert{std::move(conversationId), std::move(message), std::move(options)};
    submitChange(m_state, change);
    return awaitChange(std::move(change));
}

QCoro::Task<> AppStore::replacePendingMessage(QString conversationId, QString pendingId,
                                              ChatMessage message, SessionGuard isCurrentSession)
{
    return updateDataOnly(
        m_state,
        [conversationId, pendingId, message = std::move(message)](const DataPtr &data) {
            return account_data::replacePendingMessage(data, conversationId, pendingId, message);
        },
        std::move(isCurrentSession));
}

QCoro::Task<> AppStore::rewriteMessages(MessageRewrite rewrite, SessionGuard isCurrentSession)
{
    return updateDataOnly(
        m_state,
        [rewrite = std::move(rewrite)](const DataPtr &data) {
            return account_data::rewriteMessages(data, rewrite);
        },
        std::move(isCurrentSession));
}

QCoro::Task<> AppStore::rewriteMessagesWithIds(QStringList ids, MessageRewrite rewrite,
                                               SessionGuard isCurrentSession)
{
    return updateDataOnly(
        m_state,
        [ids = std::move(ids), rewrite = std::move(rewrite)](const DataPtr &data) {
            return account_data::rewriteMessagesWithIds(data, ids, rewrite);
        },
        std::move(isCurrentSession));
}

QCoro::Task<> AppStore::markConversationRead(QString conversationId)
{
    return updateDataOnly(m_state,
                          [conversationId](const DataPtr &data) {
                              return account_data::markConversationRead(data, conversationId);
                          },
                          {});
}

QCoro::Task<> AppStore::updateControlPlaneSettings(ControlPlaneSettings settings)
{
    return updateDataOnly(
        m_state,
        [settings](const DataPtr &data) { return account_data::withSettings(data, settings); }, {},
        false);
}

} // namespace orvo
