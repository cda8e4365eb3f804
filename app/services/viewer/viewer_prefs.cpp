/*
 * Keeps a few viewer choices in memory, backed by a small JSON file. The first getter or setter
 * starts one read on a worker thread, and callers wait for the loaded signal before they touch
 * m_values. A setter changes m_values, turns the whole set into bytes and queues them on the
 * one-thread pool that also did the read, so files are written in call order. A failed lookup,
 * read or write is reported through ignoreFailure, and the values in memory stay in use.
 */
#include "services/viewer/viewer_prefs.h"

#include "core/ignored_failure.h"
#include "core/json.h"

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroSignal>

#include <QDir>
#include <QFile>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

#include <cstdio>
#include <stdexcept>
#include <unistd.h>

namespace orvo {

namespace {

// The formats that the first read looks for. One missing here would be saved but not loaded again.
constexpr PaperFormat kPaperFormats[] = {PaperFormat::sheet, PaperFormat::word,
                                         PaperFormat::slides};

FileViewerPrefs::DirectoryLookup &sharedPrefsLookup()
{
    static FileViewerPrefs::DirectoryLookup lookup;
    return lookup;
}

// Sheet gives "paperMode.sheet". The read and the save both build their keys here, so a changed
// name loses the choices already stored.
QString prefsKey(PaperFormat format)
{
    return QStringLiteral("paperMode.") + paperFormatName(format);
}

// None when the file does not exist; throws when it exists and cannot be read.
std::optional<QByteArray> readPrefsFile(const QString &path)
{
    QFile file(path);
    if (!file.exists())
        return std::nullopt;
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error(file.errorString().toStdString());
    // The file holds four small keys; a huge one is not ours.
    return file.read(64 * 1024);
}

// Creates the directory, writes "<file>.tmp" flushed to disk and renames it over the file.
void writePrefsFile(const QString &directory, const QByteArray &bytes)
{
    // An empty directory would make the path relative to the working directory.
    if (directory.isEmpty())
        throw std::runtime_error("no application-support directory");
    if (!QDir().mkpath(directory))
        throw std::runtime_error("cannot create the application-support directory");
    const QString path = QDir(directory).filePath(QString::fromLatin1(FileViewerPrefs::kFileName));
    const QString temporary = path + QStringLiteral(".tmp");
    QFile file(temporary);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw std::runtime_error(file.errorString().toStdString());
    // The bytes must be on disk before the rename. Otherwise a crash could leave a short file
    // under the real name; a failure here throws with the old file still in place.
    if (file.write(bytes) != bytes.size() || !file.flush() || ::fsync(file.handle()) != 0)
        throw std::runtime_error("cannot write the viewer preferences");
    file.close();
    // rename(2) replaces the old file in one step; QFile::rename would refuse.
    if (std::rename(QFile::encodeName(temporary).constData(),
                    QFile::encodeName(path).constData()) != 0)
        throw std::runtime_error("cannot rename the viewer preferences");
}

} // namespace

QString paperFormatName(PaperFormat format)
{
    switch (format) {
    case PaperFormat::sheet:
        return QStringLiteral("sheet");
    case PaperFormat::word:
        return QStringLiteral("word");
    case PaperFormat::slides:
        return QStringLiteral("slides");
    }
    return {};
}

QString paperModeName(PaperMode mode)
{
    return mode == PaperMode::paper ? QStringLiteral("paper") : QStringLiteral("dark");
}

FileViewerPrefs::FileViewerPrefs(DirectoryLookup findDirectory)
    : m_findDirectory(std::move(findDirectory)), m_writeChain(std::make_unique<QThreadPool>())
{
    m_writeChain->setMaxThreadCount(1);
}

FileViewerPrefs::~FileViewerPrefs()
{
    // Queued writes finish first, so a change made just before teardown still reaches the file.
    m_writeChain->waitForDone();
}

FileViewerPrefs &FileViewerPrefs::shared()
{
    static FileViewerPrefs instance([] {
        // The lookup is fetched at the first read, so it may be set after this instance exists but
        // before its first use. With none set, the values live in memory alone.
        const DirectoryLookup &lookup = sharedPrefsLookup();
        return lookup ? lookup() : QString();
    });
    return instance;
}

void FileViewerPrefs::setSharedDirectoryLookup(DirectoryLookup findDirectory)
{
    sharedPrefsLookup() = std::move(findDirectory);
}

void FileViewerPrefs::startFirstRead()
{
    // Set before the lookup, so a lookup that throws is not tried again; m_directory then stays
    // empty.
    m_loadStarted = true;
    try {
        m_directory = m_findDirectory();
    } catch (...) {
        ignoreFailure("finding the viewer preferences' directory");
    }
}

QCoro::Task<> FileViewerPrefs::ensureLoaded()
{
    // The task runs at once up to its first wait. With no directory it ends inside this call, its
    // signal already sent, which is why m_loaded is tested before waiting.
    if (!m_loadStarted)
        m_firstRead.emplace(readOnce());
    // Every caller, the first included, waits for the one signal, so callers resume in the order
    // of their calls and queue their writes in that order.
    if (!m_loaded)
        co_await qCoro(this, &FileViewerPrefs::loaded);
}

QCoro::Task<> FileViewerPrefs::readOnce()
{
    // The read outlives a caller that drops its prefs while the file is on its way; it then ends
    // without touching them.
    const QPointer<FileViewerPrefs> alive(this);
    startFirstRead();
    std::optional<QByteArray> bytes;
    if (!m_directory.isEmpty()) {
        const QString path = QDir(m_directory).filePath(QString::fromLatin1(kFileName));
        try {
            QFuture<std::optional<QByteArray>> reading =
                QtConcurrent::run(m_writeChain.get(), readPrefsFile, path);
            bytes = co_await reading;
        } catch (...) {
            ignoreFailure("reading the viewer preferences");
        }
    }
    if (!alive)
        co_return;
    if (bytes) {
        // Each key is taken on its own: a missing one or one of the wrong type keeps its default,
        // and a file that is not an object keeps them all.
        const std::optional<Json> object = json::parseObject(*bytes);
        if (object) {
            if (const Json &v = json::member(*object, "sidebarOpen"); v.is_boolean())
                m_values.sidebarOpen = v.get<bool>();
            if (const Json &v = json::member(*object, "wrapLines"); v.is_boolean())
                m_values.wrapLines = v.get<bool>();
            for (const PaperFormat format : kPaperFormats) {
                const std::optional<QString> name = json::stringOrNone(
                    json::member(*object, prefsKey(format).toUtf8().constData()));
                if (name == paperModeName(PaperMode::paper))
                    m_values.paperModes.emplace_back(format, PaperMode::paper);
                else if (name == paperModeName(PaperMode::dark))
                    m_values.paperModes.emplace_back(format, PaperMode::dark);
            }
        }
    }
    // Set before the signal, so code that runs from it finds the values ready.
    m_loaded = true;
    emit loaded();
}

QCoro::Task<bool> FileViewerPrefs::sidebarOpen()
{
    co_await ensureLoaded();
    co_return m_values.sidebarOpen;
}

QCoro::Task<bool> FileViewerPrefs::wrapLines()
{
    co_await ensureLoaded();
    co_return m_values.wrapLines;
}

QCoro::Task<std::optional<PaperMode>> FileViewerPrefs::paperMode(PaperFormat format)
{
    co_await ensureLoaded();
    for (const auto &[stored, mode] : m_values.paperModes)
        if (stored == format)
            co_return mode;
    co_return std::nullopt;
}

QCoro::Task<> FileViewerPrefs::setSidebarOpen(bool value)
{
    co_await ensureLoaded();
    m_values.sidebarOpen = value;
    co_await save();
}

QCoro::Task<> FileViewerPrefs::setWrapLines(bool value)
{
    co_await ensureLoaded();
    m_values.wrapLines = value;
    co_await save();
}

QCoro::Task<> FileViewerPrefs::setPaperMode(PaperFormat format, PaperMode mode)
{
    co_await ensureLoaded();
    bool replaced = false;
    // Replacing in place keeps one entry per format, since paperMode returns the first match.
    for (auto &[stored, storedMode] : m_values.paperModes) {
        if (stored == format) {
            storedMode = mode;
            replaced = true;
        }
    }
    if (!replaced)
        m_values.paperModes.emplace_back(format, mode);
    co_await save();
}

QCoro::Task<> FileViewerPrefs::save()
{
    // The bytes are made before the first wait, so each write carries the values as of its own
    // call and the last one queued is the newest.
    Json object = Json::object();
    object["sidebarOpen"] = m_values.sidebarOpen;
    object["wrapLines"] = m_values.wrapLines;
    for (const auto &[format, mode] : m_values.paperModes)
        object[prefsKey(format).toStdString()] = paperModeName(mode).toStdString();
    const QByteArray bytes = json::dumpPretty(object);
    try {
        // An empty m_directory makes the worker throw; the exception comes out of the wait below
        // and the setter still completes.
        QFuture<void> writing =
            QtConcurrent::run(m_writeChain.get(), writePrefsFile, m_directory, bytes);
        co_await writing;
    } catch (...) {
        // The choice holds in memory until the program ends.
        ignoreFailure("writing the viewer preferences");
    }
}

} // namespace orvo
