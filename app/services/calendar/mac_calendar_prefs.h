#pragma once

#include <QCoro/QCoroTask>

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace orvo {

class FileSystem;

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
};

// The record in mac_calendars.json directly in the application-support directory, one file for
// all accounts: {"device_id": a UUID, "shared": {account key: [calendar ids]}}, written without
// indentation; other keys survive a rewrite. Reading never fails: a missing, unreadable or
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

private:
    QString path() const;

    QString m_accountKey;
    std::function<QString()> m_directory;
    std::shared_ptr<FileSystem> m_fileSystem;
};

} // namespace orvo
