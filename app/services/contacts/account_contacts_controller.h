#pragma once

#include "core/session_guard.h"
#include "services/control_plane/contacts/account_contacts.h"

#include <QCoro/QCoroTask>

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace orvo {

class Clock;
class ScheduledCall;

// The contacts' server operations, as the home hands them over: each runs under the session guard
// of the home that made it.
struct AccountContactsCallbacks {
    // Search text and cursor; pages of 50.
    std::function<QCoro::Task<AccountContactPage>(QString, std::optional<QString>)> listContacts;
    std::function<QCoro::Task<AccountContact>(AccountContactFields)> createContact;
    // Contact id, expected version, fields.
    std::function<QCoro::Task<AccountContact>(QString, std::int64_t, AccountContactFields)>
        updateContact;
    std::function<QCoro::Task<>(QString, std::int64_t)> deleteContact;
};

// The account's shared address book as the sidebar list and the details page show it: pages the
// contacts in, searches them with a short debounce, keeps the selection and runs one change at a
// time. Every result is applied only while its generation is the current one and the session
// guard holds; stale work is left to finish and ignored. One coarse changed() tells the views of
// every change. Everything runs on the UI thread.
class AccountContactsController : public QObject, public SessionBoundFeature {
    Q_OBJECT
public:
    static constexpr std::int64_t kSearchDebounceMillis = 300;
    static constexpr qsizetype kMaxQueryCodePoints = 120;

    // The home's form: it hands the callbacks right after, so the first load waits one event-loop
    // turn for them.
    AccountContactsController(bool configured, SessionGuard guard, Clock *clock = nullptr);
    ~AccountContactsController() override;

    // Given at creation and again at every account reset, after resetForAccount.
    virtual void setCallbacks(AccountContactsCallbacks callbacks);
    const AccountContactsCallbacks &callbacks() const { return m_callbacks; }

    // Observable state. `contacts` is replaced as a whole on every change.
    const QList<AccountContact> &contacts() const { return m_contacts; }
    const std::optional<QString> &selectedId() const { return m_selectedId; }
    std::optional<AccountContact> selected() const;
    const QString &query() const { return m_query; }
    const std::optional<QString> &nextCursor() const { return m_nextCursor; }
    const std::optional<QString> &error() const { return m_error; }
    bool loading() const { return m_loading; }
    bool loadingMore() const { return m_loadingMore; }
    bool mutating() const { return m_mutating; }
    std::int64_t resetVersion() const { return m_resetVersion; }
    bool disposed() const { return m_disposed; }

    // The first page (append false) or the page after `cursor`. Reports only through error().
    QCoro::Task<> load(bool append = false, std::optional<QString> cursor = std::nullopt);
    // Trims the text and, when it is a new valid query, loads its first page 300 ms later.
    void search(const QString &text);
    // Only a loaded contact can be selected.
    void select(const QString &id);

    // Each raises ControlPlaneException; "Contacts are unavailable." while another change runs.
    QCoro::Task<AccountContact> create(AccountContactFields fields);
    QCoro::Task<AccountContact> update(AccountContact contact, AccountContactFields fields);
    QCoro::Task<> deleteContact(AccountContact contact);

    void resetForAccount(bool configured, SessionGuard guard) override;
    void dispose() override;

signals:
    void changed();

private:
    struct MutationStart {
        std::uint64_t generation;
        QString query;
    };

    bool isCurrent() const;
    bool isLoadCurrent(std::uint64_t generation) const;
    bool isMutationCurrent(std::uint64_t generation) const;
    void notify();
    void startLoad();
    void cancelSearchTimer();
    MutationStart startMutation();
    void endMutation(const MutationStart &start, bool reload);
    bool conflictReloads(const std::exception_ptr &failure, std::uint64_t generation) const;
    // Ends the change when its controller is still there, then passes its failure on.
    static void finishMutation(QPointer<AccountContactsController> self, const MutationStart &start,
                               bool reload, const std::exception_ptr &failure);
    [[noreturn]] void throwUnavailable() const;
    void setContacts(QList<AccountContact> contacts);
    void appendPage(const QList<AccountContact> &page);

    Clock *m_clock;
    AccountContactsCallbacks m_callbacks;
    QList<AccountContact> m_contacts;
    // The place of each loaded contact, kept while pages are appended (empty when not known), so
    // that the next page is merged in place at the cost of its own rows.
    QHash<QString, qsizetype> m_placeOf;
    std::optional<QString> m_selectedId;
    QString m_query;
    std::optional<QString> m_nextCursor;
    std::optional<QString> m_error;
    bool m_loading = false;
    bool m_loadingMore = false;
    bool m_mutating = false;
    std::uint64_t m_loadGeneration = 0;
    std::uint64_t m_mutationGeneration = 0;
    std::int64_t m_resetVersion = 0;
    bool m_disposed = false;
    std::shared_ptr<ScheduledCall> m_searchTimer;
};

} // namespace orvo
