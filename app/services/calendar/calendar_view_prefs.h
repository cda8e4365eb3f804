#pragma once

#include <QCoro/QCoroTask>

#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace orvo {

class FileSystem;

// Per account: the hidden calendars, the recently chosen zones and the time grid's hour height,
// in calendar_view.json directly in the application-support directory (one file for all
// accounts; what an update does not touch is written back unchanged). Nothing is kept between
// calls: every getter and every save reads the file anew. Saves of one file run one at a time in
// call order, also from several instances; the file work runs on the file system's worker
// threads.
class FileCalendarViewPrefs {
public:
    // `directory` yields the application-support directory (Directories by default).
    explicit FileCalendarViewPrefs(QString accountKey, std::function<QString()> directory = {},
                                   std::shared_ptr<FileSystem> fileSystem = {});

    // The server's base URL trimmed, "|", and the user name.
    static QString accountKeyFor(const QString &serverBaseUrl, const QString &userName);

    QString accountKey() const { return m_accountKey; }

    // The getters give empty values for a missing or unreadable file and fail only on other I/O
    // errors; the setters fail with the error of their save.
    QCoro::Task<QSet<QString>> hiddenCalendars();
    // An empty set removes the account's entry; otherwise the keys are stored sorted.
    QCoro::Task<> setHiddenCalendars(QSet<QString> keys);
    // At most 5, most recent first.
    QCoro::Task<QStringList> recentTimeZones();
    QCoro::Task<> setRecentTimeZones(QStringList zones);
    // No range is applied here.
    QCoro::Task<std::optional<double>> hourHeight();
    QCoro::Task<> setHourHeight(double height);

private:
    QString path() const;
    QCoro::Task<> enqueue(const char *member, std::optional<QStringList> strings,
                          std::optional<double> number);

    QString m_accountKey;
    std::function<QString()> m_directory;
    std::shared_ptr<FileSystem> m_fileSystem;
};

} // namespace orvo
