/*
 * Loads, searches and changes the account's contacts through the callbacks and announces new state
 * with changed(). Loads and changes are coroutines that take a generation number before awaiting
 * and compare it afterwards, so a result that was overtaken is dropped. Starting a change also
 * advances the load generation, which makes a page on its way stale, and load refuses to start
 * while a change runs. Create, update and delete follow one path: startMutation, the server call,
 * an edit of the local list, then finishMutation, which ends the change and rethrows any failure.
 */
#include "services/contacts/account_contacts_controller.h"

#include "core/clock.h"
#include "core/text.h"
#include "services/control_plane/gateway/control_plane_exception.h"

#include <QHash>
#include <QPointer>
#include <QTimer>

namespace orvo {
namespace {

const QString kUnavailable = QStringLiteral("Contacts are unavailable.");
const QString kSessionEnded = QStringLiteral("Your Orvo session has ended.");
const QString kDifferentContact = QStringLiteral("The Orvo server returned a different contact.");
const QString kSearchTooLong = QStringLiteral("Search must be 120 characters or fewer.");
const QString kLoadFailed = QStringLiteral("Could not load contacts.");
const QString kSaveFailed = QStringLiteral("Could not save this contact.");

// Adds `candidates` to `merged`, whose places `placeOf` holds: each id keeps the place of its first
// appearance and the data of its last.
void mergeById(QList<AccountContact> &merged, QHash<QString, qsizetype> &placeOf,
               const QList<AccountContact> &candidates)
{
    // With [A, B] merged and candidates [B2, C], where B2 has B's id, the result is [A, B2, C].
    for (const AccountContact &contact : candidates) {
        const auto found = placeOf.constFind(contact.id);
        if (found != placeOf.constEnd()) {
            merged[*found] = contact;
            continue;
        }
        placeOf.insert(contact.id, merged.size());
        merged.append(contact);
    }
}

QList<AccountContact> mergedById(const QList<AccountContact> &candidates)
{
    QList<AccountContact> merged;
    QHash<QString, qsizetype> placeOf;
    mergeById(merged, placeOf, candidates);
    return merged;
}

bool holds(const QList<AccountContact> &contacts, const QString &id)
{
    for (const AccountContact &contact : contacts) {
        if (contact.id == id)
            return true;
    }
    return false;
}

} // namespace

AccountContactsController::AccountContactsController(bool configured, SessionGuard guard,
                                                     Clock *clock)
    : SessionBoundFeature(configured, std::move(guard)), m_clock(clock ? clock : &Clock::system())
{
    // An unconfigured controller schedules nothing. Passing this as the timer's context drops the
    // call if the controller is destroyed before the turn comes.
    if (!m_configured)
        return;
    // The home hands the callbacks right after making the controller.
    QTimer::singleShot(0, this, [this] { startLoad(); });
}

AccountContactsController::~AccountContactsController()
{
    cancelSearchTimer();
}

void AccountContactsController::setCallbacks(AccountContactsCallbacks callbacks)
{
    m_callbacks = std::move(callbacks);
}

std::optional<AccountContact> AccountContactsController::selected() const
{
    if (!m_selectedId)
        return std::nullopt;
    for (const AccountContact &contact : m_contacts) {
        if (contact.id == *m_selectedId)
            return contact;
    }
    return std::nullopt;
}

bool AccountContactsController::isCurrent() const
{
    // The guard may be empty; without one nothing counts as current, so neither loads nor results
    // go through.
    return !m_disposed && m_guard && m_guard();
}

bool AccountContactsController::isLoadCurrent(std::uint64_t generation) const
{
    return isCurrent() && generation == m_loadGeneration;
}

bool AccountContactsController::isMutationCurrent(std::uint64_t generation) const
{
    return isCurrent() && generation == m_mutationGeneration;
}

void AccountContactsController::notify()
{
    if (!m_disposed)
        emit changed();
}

void AccountContactsController::startLoad()
{
    QCoro::Task<> loading = load();
    Q_UNUSED(loading) // load() catches its own failures; it finishes on its own
}

void AccountContactsController::cancelSearchTimer()
{
    if (m_searchTimer)
        m_searchTimer->cancel();
    m_searchTimer.reset();
}

QCoro::Task<> AccountContactsController::load(bool append, std::optional<QString> cursor)
{
    // A call made while another load or a change runs is dropped, not queued. A search whose timer
    // fires during a load is picked up by the query check at the end of that load.
    if (!m_configured || !isCurrent() || m_mutating || m_loading || m_loadingMore ||
        !m_callbacks.listContacts)
        co_return;
    const std::uint64_t generation = ++m_loadGeneration;
    const QString query = m_query;
    const std::optional<QString> selectedBefore = m_selectedId;
    if (append && !cursor)
        co_return;
    if (append) {
        m_loadingMore = true;
    } else {
        m_loading = true;
        m_error.reset();
        // A new first page makes the old cursor meaningless, and it stays cleared if the load
        // fails. An append leaves the cursor in place, so a failed one can be tried again.
        m_nextCursor.reset();
    }
    notify();

    // The controller can be destroyed during the wait, so self is tested before any member is
    // touched.
    QPointer<AccountContactsController> self(this);
    try {
        QCoro::Task<AccountContactPage> fetching = m_callbacks.listContacts(query, cursor);
        AccountContactPage page = co_await std::move(fetching);
        if (!self || !isLoadCurrent(generation))
            co_return;
        if (append)
            appendPage(page.contacts);
        else
            setContacts(mergedById(page.contacts));
        m_nextCursor = page.nextCursor;
        // If the contact selected at the start is still listed, m_selectedId is left alone,
        // including a selection made during the wait. Otherwise the first contact is selected, or
        // none in an empty list.
        if (!selectedBefore || !holds(m_contacts, *selectedBefore))
            m_selectedId =
                m_contacts.isEmpty() ? std::nullopt : std::optional<QString>(m_contacts.first().id);
    } catch (const ControlPlaneException &error) {
        if (!self || !isLoadCurrent(generation))
            co_return;
        m_error = error.message();
    } catch (...) {
        if (!self || !isLoadCurrent(generation))
            co_return;
        m_error = kLoadFailed;
    }
    // A stale load returns before this point, because the flags may by then belong to a newer
    // load.
    m_loading = false;
    m_loadingMore = false;
    notify();
    // A search typed while this page was on its way.
    if (m_query != query)
        startLoad();
}

void AccountContactsController::setContacts(QList<AccountContact> contacts)
{
    m_contacts = std::move(contacts);
    // The indexed places belong to the old list. An empty index makes appendPage build a new one.
    m_placeOf.clear();
}

void AccountContactsController::appendPage(const QList<AccountContact> &page)
{
    // With 50 contacts loaded the index gets places 0 to 49; a page of 50 that repeats one of them
    // then gives 99 contacts, 49 of them appended.
    if (m_placeOf.isEmpty()) {
        for (qsizetype place = 0; place < m_contacts.size(); ++place)
            m_placeOf.insert(m_contacts.at(place).id, place);
    }
    mergeById(m_contacts, m_placeOf, page);
}

void AccountContactsController::search(const QString &typed)
{
    const QString trimmedText = text::trimmed(typed);
    // Length is counted in code points, so 120 characters of two UTF-16 units each still pass.
    // Refused text leaves m_query and the list as they are but cancels the pending search.
    if (text::codePointCount(trimmedText) > kMaxQueryCodePoints || trimmedText.contains(QChar(0))) {
        cancelSearchTimer();
        m_error = kSearchTooLong;
        notify();
        return;
    }
    if (trimmedText == m_query)
        return;
    m_query = trimmedText;
    m_error.reset();
    cancelSearchTimer();
    QPointer<AccountContactsController> self(this);
    // Each new query replaces the pending call: typing "a", "an", "ann" within 300 ms of one
    // another gives one load, for "ann".
    m_searchTimer = m_clock->schedule(kSearchDebounceMillis, [self] {
        if (self && self->isCurrent())
            self->startLoad();
    });
    notify();
}

void AccountContactsController::select(const QString &id)
{
    if (!holds(m_contacts, id))
        return;
    m_selectedId = id;
    notify();
}

void AccountContactsController::throwUnavailable() const
{
    throw ControlPlaneException(kUnavailable);
}

AccountContactsController::MutationStart AccountContactsController::startMutation()
{
    if (m_disposed || !m_guard || !m_guard() || !m_configured || m_mutating)
        throwUnavailable();
    MutationStart start{++m_mutationGeneration, m_query};
    // A page on its way becomes stale here and will return without clearing its flags, so they are
    // cleared below.
    ++m_loadGeneration;
    cancelSearchTimer();
    m_loading = false;
    m_loadingMore = false;
    m_mutating = true;
    m_error.reset();
    notify();
    return start;
}

void AccountContactsController::endMutation(const MutationStart &start, bool reload)
{
    // After an account reset the generation no longer matches, so a late change of the old account
    // cannot clear m_mutating for the new one.
    if (!isMutationCurrent(start.generation))
        return;
    // Cleared before startLoad, because load refuses to run while m_mutating is set.
    m_mutating = false;
    notify();
    // A filtered list may no longer hold what the change made.
    if (reload || m_query != start.query || !m_query.isEmpty())
        startLoad();
}

bool AccountContactsController::conflictReloads(const std::exception_ptr &failure,
                                                std::uint64_t generation) const
{
    try {
        std::rethrow_exception(failure);
    } catch (const ControlPlaneException &error) {
        // Changed or deleted elsewhere: the list on screen is no longer the server's.
        return error.statusCode() == 409 && isMutationCurrent(generation);
    } catch (...) {
        return false;
    }
}

void AccountContactsController::finishMutation(QPointer<AccountContactsController> self,
                                               const MutationStart &start, bool reload,
                                               const std::exception_ptr &failure)
{
    // Ending comes before the rethrow, so a change that is still current no longer blocks the next
    // one when the caller sees the failure.
    if (self)
        self->endMutation(start, reload);
    if (failure)
        std::rethrow_exception(failure);
}

QCoro::Task<AccountContact> AccountContactsController::create(AccountContactFields fields)
{
    if (!m_callbacks.createContact)
        throwUnavailable();
    // A refusal is thrown here, outside the try block, so it neither sets m_error nor ends the
    // change already running.
    const MutationStart start = startMutation();
    QPointer<AccountContactsController> self(this);
    std::optional<AccountContact> created;
    std::exception_ptr failure;
    try {
        QCoro::Task<AccountContact> creating = m_callbacks.createContact(fields);
        AccountContact contact = co_await std::move(creating);
        // The server may have made the contact already; the caller still gets a failure, and the
        // list of the new session is left alone.
        if (!self || !isMutationCurrent(start.generation))
            throw ControlPlaneException(kSessionEnded);
        if (contact.name != fields.name)
            throw ControlPlaneException(kDifferentContact);
        QList<AccountContact> next{contact};
        for (const AccountContact &existing : std::as_const(m_contacts)) {
            if (existing.id != contact.id)
                next.append(existing);
        }
        setContacts(next);
        m_selectedId = contact.id;
        m_error.reset();
        created = std::move(contact);
    } catch (...) {
        failure = std::current_exception();
        if (self && isMutationCurrent(start.generation)) {
            try {
                throw;
            } catch (const ControlPlaneException &error) {
                m_error = error.message();
            } catch (...) {
                m_error = kSaveFailed;
            }
        }
    }
    finishMutation(self, start, false, failure);
    // finishMutation throws on failure, so created holds a value here.
    co_return std::move(*created);
}

QCoro::Task<AccountContact> AccountContactsController::update(AccountContact contact,
                                                              AccountContactFields fields)
{
    if (!m_callbacks.updateContact)
        throwUnavailable();
    const MutationStart start = startMutation();
    QPointer<AccountContactsController> self(this);
    std::optional<AccountContact> updated;
    std::exception_ptr failure;
    bool reload = false;
    try {
        QCoro::Task<AccountContact> updating =
            m_callbacks.updateContact(contact.id, contact.version, fields);
        AccountContact reply = co_await std::move(updating);
        if (!self || !isMutationCurrent(start.generation))
            throw ControlPlaneException(kSessionEnded);
        if (reply.id != contact.id)
            throw ControlPlaneException(kDifferentContact);
        QList<AccountContact> next = m_contacts;
        bool replaced = false;
        for (AccountContact &existing : next) {
            if (existing.id == reply.id) {
                existing = reply;
                replaced = true;
            }
        }
        // The contact need not be in the loaded list, for example when a filter hides it; then it
        // is put first.
        if (!replaced)
            next.prepend(reply);
        setContacts(next);
        m_selectedId = reply.id;
        m_error.reset();
        updated = std::move(reply);
    } catch (...) {
        failure = std::current_exception();
        // Unlike create, a failure here does not set m_error; a 409 asks for a reload, and the
        // failure itself goes to the caller.
        reload = self && conflictReloads(failure, start.generation);
    }
    finishMutation(self, start, reload, failure);
    co_return std::move(*updated);
}

QCoro::Task<> AccountContactsController::deleteContact(AccountContact contact)
{
    if (!m_callbacks.deleteContact)
        throwUnavailable();
    const MutationStart start = startMutation();
    QPointer<AccountContactsController> self(this);
    std::exception_ptr failure;
    bool reload = false;
    try {
        QCoro::Task<> deleting = m_callbacks.deleteContact(contact.id, contact.version);
        co_await std::move(deleting);
        if (!self || !isMutationCurrent(start.generation))
            throw ControlPlaneException(kSessionEnded);
        QList<AccountContact> next;
        for (const AccountContact &existing : std::as_const(m_contacts)) {
            if (existing.id != contact.id)
                next.append(existing);
        }
        setContacts(next);
        // The first remaining contact is selected even if the deleted one was not the selection.
        m_selectedId = next.isEmpty() ? std::nullopt : std::optional<QString>(next.first().id);
    } catch (...) {
        failure = std::current_exception();
        reload = self && conflictReloads(failure, start.generation);
    }
    finishMutation(self, start, reload, failure);
}

void AccountContactsController::resetForAccount(bool configured, SessionGuard guard)
{
    SessionBoundFeature::resetForAccount(configured, std::move(guard));
    // Both generations advance so that loads and changes begun for the previous account are
    // ignored when they come back.
    ++m_loadGeneration;
    ++m_mutationGeneration;
    ++m_resetVersion;
    cancelSearchTimer();
    setContacts({});
    m_selectedId.reset();
    m_nextCursor.reset();
    m_error.reset();
    m_query.clear();
    m_loading = false;
    m_loadingMore = false;
    m_mutating = false;
    notify();
    if (m_configured)
        startLoad();
}

void AccountContactsController::dispose()
{
    if (m_disposed)
        return;
    // From here isCurrent is false, so results of running loads and changes are ignored, and
    // notify stays silent.
    m_disposed = true;
    ++m_loadGeneration;
    cancelSearchTimer();
}

} // namespace orvo
