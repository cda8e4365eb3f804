/*
 * Keeps a short list of error reports in memory and mirrors it, with the on/off flag, into one
 * JSON file. open() loads both; record() builds a report, drops repeats and trims the list, and
 * capture() or captureBeforeExit() then saves the result. setEnabled() and clear() go through
 * change(), which writes before it touches memory and blocks record() meanwhile. Asynchronous
 * writes pass through persist() and a queue keyed by the file's path, while the exit path writes
 * directly. The state has no lock.
 */
#include "services/diagnostics/diagnostic_store.h"

#include "core/build_info.h"
#include "core/clock.h"
#include "core/crypto.h"
#include "core/json.h"
#include "platform/file_system.h"
#include "services/store/file_operation_queue.h"

#include <QFile>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

namespace orvo {
namespace {

constexpr int kMaxReports = 20;
constexpr qint64 kMaxFileBytes = 131'072;
constexpr std::int64_t kDuplicateWindowMicros = 60'000'000;

// Arguments are taken by value because the coroutine can outlive the call that started it. A
// failed write throws before the rename, so the file under the real name stays as it was.
QCoro::Task<> writeThroughTemporary(std::shared_ptr<FileSystem> fileSystem, QString path,
                                    QByteArray text)
{
    const QString temporary = path + QStringLiteral(".tmp");
    co_await fileSystem->writeFile(temporary, text);
    co_await fileSystem->rename(temporary, path);
}

// The same steps, blocking, for a process that ends right after.
void writeThroughTemporaryNow(const QString &path, const QByteArray &text)
{
    const QByteArray target = QFile::encodeName(path);
    const QByteArray temporary = target + ".tmp";
    const int fd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    qsizetype written = 0;
    // write() may take fewer bytes than offered, so the loop goes on from the first unwritten
    // byte. An error or zero ends it with `written` short, which skips the rename.
    while (written < text.size()) {
        const ssize_t n =
            ::write(fd, text.constData() + written, static_cast<size_t>(text.size() - written));
        if (n <= 0)
            break;
        written += n;
    }
    // The data must reach the disk before the rename; otherwise a crash could leave the real name
    // on a file without its contents.
    const bool complete = written == text.size() && ::fsync(fd) == 0;
    ::close(fd);
    if (complete)
        std::rename(temporary.constData(), target.constData());
}

// The stored reports, or none when the file must be ignored whole.
std::optional<std::pair<bool, QList<AppDiagnostic>>> readFileContent(const QByteArray &bytes)
{
    const std::optional<Json> value = json::parse(bytes);
    if (!value || !value->is_object())
        return std::nullopt;
    const Json &version = json::member(*value, "version");
    const Json &enabled = json::member(*value, "enabled");
    const Json &reports = json::member(*value, "reports");
    // A wrong version, a flag that is not a boolean or a 21st report rejects the file; 20 reports
    // pass.
    if (json::toInt64(version) != 1 || !enabled.is_boolean() || !reports.is_array() ||
        reports.size() > static_cast<std::size_t>(kMaxReports))
        return std::nullopt;
    QList<AppDiagnostic> read;
    for (const Json &entry : reports) {
        if (!entry.is_object())
            return std::nullopt;
        try {
            read.append(AppDiagnostic::fromJson(entry));
        } catch (const FormatError &) {
            return std::nullopt;
        }
    }
    return std::make_pair(enabled.get<bool>(), read);
}

// The id is drawn anew for each report, so repeats of one error can match only once it is removed.
// Works on a copy, as stored reports are shared and constant.
Json withoutId(const Json &report)
{
    Json copy = report;
    copy.erase("id");
    return copy;
}

} // namespace

// Keeps the address of `clock`, so the clock must outlive the store.
DiagnosticStore::DiagnosticStore(QString directory, QString buildText,
                                 std::shared_ptr<FileSystem> fileSystem, const Clock &clock)
    : m_directory(std::move(directory)), m_build(diagnostics::safeBuildOrUnknown(buildText)),
      m_fileSystem(std::move(fileSystem)), m_clock(&clock)
{}

QString DiagnosticStore::filePath() const
{
    return m_directory + QStringLiteral("/diagnostics.json");
}

QCoro::Task<std::shared_ptr<DiagnosticStore>> DiagnosticStore::open(QString directory,
                                                                    QString buildText)
{
    co_return co_await open(std::move(directory), std::move(buildText), FileSystem::real(),
                            Clock::system());
}

QCoro::Task<std::shared_ptr<DiagnosticStore>>
DiagnosticStore::open(QString directory, QString buildText, std::shared_ptr<FileSystem> fileSystem,
                      const Clock &clock)
{
    // The constructor is private, which rules out std::make_shared. A shared_ptr must own the
    // store from the start, since its coroutines call shared_from_this().
    std::shared_ptr<DiagnosticStore> store(
        new DiagnosticStore(directory, buildText, fileSystem, clock));
    const QString file = store->filePath();
    // Stands outside the try block, so a directory that cannot be created fails the opening
    // instead of giving an empty store.
    co_await fileSystem->makeDirectories(directory);
    try {
        const FileStatus status = co_await fileSystem->status(file);
        // The limit is exclusive: a file of 131,071 bytes is read, one of 131,072 is not. A
        // missing file leaves the defaults, off and empty.
        if (status.exists && !status.isDirectory && status.size < kMaxFileBytes) {
            const QByteArray bytes = co_await fileSystem->readFile(file);
            // Checked again on the bytes themselves: the file may have grown in between.
            if (bytes.size() < kMaxFileBytes) {
                if (auto content = readFileContent(bytes)) {
                    store->m_enabled = content->first;
                    if (store->m_enabled)
                        store->m_reports = content->second;
                }
            }
        }
    } catch (const std::exception &) {
        // An unreadable file leaves the store empty and off; the next write replaces it.
    }
    co_return store;
}

std::optional<AppDiagnostic>
DiagnosticStore::record(const QString &errorType, const QString &stackTrace, const QString &source)
{
    // A report taken while the flag or the list is being written would be lost or outlive a
    // "recording off" that is about to land.
    if (!m_enabled || m_disposed || m_changesRunning > 0 || !diagnostics::isKnownSource(source))
        return std::nullopt;
    Json report = Json::object();
    report["app"] = "desktop";
    report["build"] = json::fromString(m_build);
    report["platform"] = build::platformName;
    report["source"] = json::fromString(source);
    report["error_type"] = json::fromString(diagnostics::safeTypeOrError(errorType));
    Json frames = Json::array();
    for (const QString &frame : diagnostics::framesOf(stackTrace))
        frames.push_back(json::fromString(frame));
    report["frames"] = std::move(frames);

    const Instant now = m_clock->now().toUtc();
    const QByteArray encoded = json::dumpCompact(report);
    for (const AppDiagnostic &stored : std::as_const(m_reports)) {
        // Tests the age, then the content. With an equal report stored at second 10, one at second
        // 69 comes 59,000,000 microseconds later and is dropped; at second 70 the difference is
        // 60,000,000 and it is kept. A dropped repeat does not extend the window, because the
        // stored time stays.
        if (now.micros() - stored.recordedAt().micros() < kDuplicateWindowMicros &&
            json::dumpCompact(withoutId(stored.report())) == encoded)
            return std::nullopt;
    }

    Json withId = Json::object();
    withId["id"] = json::fromString(crypto::uuidV4());
    for (auto it = report.begin(); it != report.end(); ++it)
        withId[it.key()] = it.value();
    AppDiagnostic diagnostic(std::make_shared<const Json>(std::move(withId)), now);
    m_reports.prepend(diagnostic);
    while (m_reports.size() > kMaxReports)
        m_reports.removeLast();
    return diagnostic;
}

QCoro::Task<> DiagnosticStore::capture(QString errorType, QString stackTrace, QString source)
{
    // Holds the store alive while the coroutine is suspended, even if the caller lets go of it.
    const std::shared_ptr<DiagnosticStore> self = shared_from_this();
    if (!self->record(errorType, stackTrace, source))
        co_return;
    // Encoded now, so each write carries the state of its own call.
    QCoro::Task<> writing = self->persist(self->encode(self->m_enabled, self->m_reports));
    co_await std::move(writing);
    self->notifyChanged();
}

// Bypasses the queue, which needs a running event loop. record() still decides, so a repeat or a
// store with recording off writes nothing.
void DiagnosticStore::captureBeforeExit(const QString &errorType, const QString &stackTrace,
                                        const QString &source)
{
    if (record(errorType, stackTrace, source))
        writeThroughTemporaryNow(filePath(), encode(m_enabled, m_reports));
}

QCoro::Task<> DiagnosticStore::setEnabled(bool enabled)
{
    const std::shared_ptr<DiagnosticStore> self = shared_from_this();
    QCoro::Task<> changing =
        self->change(enabled, enabled ? self->m_reports : QList<AppDiagnostic>());
    co_await std::move(changing);
}

QCoro::Task<> DiagnosticStore::clear()
{
    const std::shared_ptr<DiagnosticStore> self = shared_from_this();
    QCoro::Task<> changing = self->change(self->m_enabled, QList<AppDiagnostic>());
    co_await std::move(changing);
}

QCoro::Task<> DiagnosticStore::change(bool enabled, QList<AppDiagnostic> reports)
{
    const std::shared_ptr<DiagnosticStore> self = shared_from_this();
    // The file first: memory that ran ahead of a failed write would show recording as off while
    // the file still records, and keeps every report for the next start.
    ++self->m_changesRunning;
    try {
        QCoro::Task<> writing = self->persist(encode(enabled, reports));
        co_await std::move(writing);
    } catch (...) {
        --self->m_changesRunning;
        // Listeners redraw from the unchanged state (a switch springs back).
        self->notifyChanged();
        throw;
    }
    // A counter rather than a flag, because a second change may start before the first has
    // finished; record() stays blocked until both are done.
    --self->m_changesRunning;
    self->m_enabled = enabled;
    self->m_reports = std::move(reports);
    self->notifyChanged();
}

void DiagnosticStore::dispose()
{
    m_disposed = true;
}

// Produces the layout that readFileContent() accepts. The two must change together, or saved
// reports are ignored at the next opening.
QByteArray DiagnosticStore::encode(bool enabled, const QList<AppDiagnostic> &stored)
{
    Json reports = Json::array();
    for (const AppDiagnostic &report : stored)
        reports.push_back(report.toJson());
    Json file = Json::object();
    file["version"] = 1;
    file["enabled"] = enabled;
    file["reports"] = std::move(reports);
    return json::dumpCompact(file);
}

QCoro::Task<> DiagnosticStore::persist(QByteArray text)
{
    const QString path = filePath();
    const std::shared_ptr<FileSystem> fileSystem = m_fileSystem;
    // Named before the co_await: GCC 12 destroys a lambda temporary of a co_await expression twice.
    const std::function<QCoro::Task<>()> write = [fileSystem, path, text] {
        return writeThroughTemporary(fileSystem, path, text);
    };
    // Writes to one file share a key and so wait for each other; they also share the temporary
    // name and would otherwise overwrite it midway.
    const QString key = FileOperationQueue::normalisedPath(path);
    co_await FileOperationQueue::perFile().run<void>(key, write);
}

void DiagnosticStore::notifyChanged()
{
    if (!m_disposed)
        emit changed();
}

} // namespace orvo
