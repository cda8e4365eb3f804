#pragma once

#include "core/json_fwd.h"

#include <QCoro/QCoroTask>

#include <QHash>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace orvo {

class FileSystem;

// What became of one change the service queued for this computer, kept until the service hears
// of it: "applied" or "failed", the event's id, a failure's reason.
struct MacOpOutcome {
    QString status;
    std::optional<QString> eventId;
    std::optional<QString> reason;

    bool operator==(const MacOpOutcome &other) const = default;
};

// Which of this computer's calendars an account shares, and this computer's identifier for the
// sharing. Every call reads the record anew.
class MacCalendarPrefs {
public:
    virtual ~MacCalendarPrefs() = default;

    // The ids the account shares (an empty list shares none); none when it does not share.
    virtual QCoro::Task<std::optional<QStringList>> sharedCalendarIds() = 0;
    // None removes the account's entry.
    virtual QCoro::Task<> setSharedCalendarIds(std::optional<QStringList> ids) = 0;
    // Made once and then kept for good.
    virtual QCoro::Task<QString> deviceId() = 0;

    // The outcomes of the account's changes that were applied here but whose report to the
    // service has not been confirmed, by operation id: a later pass reports them instead of
    // applying the change a second time.
    virtual QCoro::Task<QHash<QString, MacOpOutcome>> recordedOutcomes() = 0;
    virtual QCoro::Task<> recordOutcome(QString operationId, MacOpOutcome outcome) = 0;
    // Forgets the recorded outcomes whose ids are not in `listed` (the service no longer queues
    // them); writes nothing when none is forgotten.
    virtual QCoro::Task<> keepOutcomesOf(QStringList listed) = 0;

    // Whether the account stopped sharing but the service has not yet confirmed removing the
    // share.
    virtual QCoro::Task<bool> removalPending() = 0;
    virtual QCoro::Task<> setRemovalPending(bool pending) = 0;
};

// The record in mac_calendars.json directly in the application-support directory, one file for
// all accounts: {"device_id": a UUID, "shared": {account key: [calendar ids]}, "op_outcomes":
// {account key: {operation id: {"status", "event_id", "reason"}}}, "pending_removals": [account
// keys]}, written without indentation; other keys survive a rewrite. Reading never fails: a missing, unreadable or
// damaged file reads as empty. A write reads the file afresh, changes only its own entry and
// replaces the file atomically; writes of one file run one at a time in call order, also from
// several instances, so that a change of the shared list and the first storing of the device id
// never undo each other. A damaged file is kept beside it as a ".corrupt" copy before the first
// write replaces it. Write errors reach the caller.
class FileMacCalendarPrefs final : public MacCalendarPrefs {
public:
    // `accountKey`: the server's base URL trimmed, "|", the user name. `directory` yields the
    // application-support directory (Directories by default).
    explicit FileMacCalendarPrefs(QString accountKey, std::function<QString()> directory = {},
                                  std::shared_ptr<FileSystem> fileSystem = {});

    QString accountKey() const { return m_accountKey; }

    QCoro::Task<std::optional<QStringList>> sharedCalendarIds() override;
    QCoro::Task<> setSharedCalendarIds(std::optional<QStringList> ids) override;
    QCoro::Task<QString> deviceId() override;
    QCoro::Task<QHash<QString, MacOpOutcome>> recordedOutcomes() override;
    QCoro::Task<> recordOutcome(QString operationId, MacOpOutcome outcome) override;
    QCoro::Task<> keepOutcomesOf(QStringList listed) override;
    QCoro::Task<bool> removalPending() override;
    QCoro::Task<> setRemovalPending(bool pending) override;

private:
    QString path() const;
    // Reads the file afresh in its queue, lets `change` edit the object (false: nothing to
    // write) and writes it.
    QCoro::Task<> update(std::function<bool(Json &)> change);

    QString m_accountKey;
    std::function<QString()> m_directory;
    std::shared_ptr<FileSystem> m_fileSystem;
};

} // namespace orvo
