#include "services/chat/chat_feed_cursors.h"

#include "core/ignored_failure.h"
#include "core/json.h"
#include "platform/directories.h"
#include "services/control_plane/gateway/reply_readers.h"

#include <QHash>
#include <QList>
#include <QStringList>

#include <coroutine>
#include <deque>
#include <utility>
#include <vector>

namespace orvo {
namespace {

const QString kFileName = QStringLiteral("chat-feed-cursors.json");

struct CursorMap {
    QHash<QString, std::int64_t> values;
    QStringList order; // keys in the order they were first stored
};

QByteArray encoded(const CursorMap &map)
{
    Json object = Json::object();
    for (const QString &key : map.order)
        object[key.toStdString()] = map.values.value(key);
    return json::dumpCompact(object);
}

// The map of one candidate file, or none when the candidate does not count.
QCoro::Task<std::optional<CursorMap>> readCursorCandidate(std::shared_ptr<FileSystem> fileSystem,
                                                          QString path)
{
    try {
        const FileStatus status = co_await fileSystem->status(path);
        if (!status.exists)
            co_return std::nullopt;
        const QByteArray bytes = co_await fileSystem->readFile(path);
        const auto decoded = reply::decodeStrictJson(bytes);
        if (!decoded || !decoded->is_object())
            co_return std::nullopt;
        CursorMap map;
        for (const auto &[key, value] : decoded->items()) {
            const auto cursor = json::toInt64(value);
            if (!cursor || *cursor < 0)
                continue;
            const QString name = QString::fromStdString(key);
            if (!map.values.contains(name))
                map.order.append(name);
            map.values.insert(name, *cursor);
        }
        co_return map;
    } catch (...) {
        ignoreFailure("reading the feed cursor file");
        co_return std::nullopt;
    }
}

QCoro::Task<CursorMap> load(std::shared_ptr<FileSystem> fileSystem, QString path)
{
    // A file that counts is the result even when it holds no cursor; ".bak" is then not read.
    if (auto map = co_await readCursorCandidate(fileSystem, path))
        co_return std::move(*map);
    if (auto map = co_await readCursorCandidate(fileSystem, path + QStringLiteral(".bak")))
        co_return std::move(*map);
    co_return CursorMap{};
}

// Replaces the file through ".tmp", keeping the previous file as ".bak". After a failed rename
// the ".bak" copy is not moved back: the file is then missing and the next load falls back to it.
QCoro::Task<> write(std::shared_ptr<FileSystem> fileSystem, QString path, QByteArray text)
{
    const QString tmp = path + QStringLiteral(".tmp");
    const QString bak = path + QStringLiteral(".bak");
    co_await fileSystem->writeFile(tmp, text);
    bool replaced = false;
    try {
        if (co_await fileExists(fileSystem, path)) {
            if (co_await fileExists(fileSystem, bak))
                co_await fileSystem->remove(bak);
            co_await fileSystem->rename(path, bak);
        }
        co_await fileSystem->rename(tmp, path);
        replaced = true;
    } catch (...) {
        // Reported below as a failed replacement, once the ".tmp" file is gone.
    }
    if (!replaced) {
        if (co_await fileExists(fileSystem, tmp))
            co_await fileSystem->remove(tmp);
        throw FileSystemError(QStringLiteral("Could not replace ") + path + QLatin1Char('.'), 0);
    }
    if (co_await fileExists(fileSystem, tmp))
        co_await fileSystem->remove(tmp);
}

} // namespace

struct ChatFeedCursors::State {
    std::shared_ptr<FileSystem> fileSystem;
    std::optional<QString> file;
    CursorMap map;

    // The write chain: texts waiting to be written, how many writes were queued and how many have
    // ended, and the callers waiting for a given write to end.
    std::deque<QByteArray> queue;
    bool draining = false;
    std::uint64_t queued = 0;
    std::uint64_t ended = 0;
    std::vector<std::pair<std::uint64_t, std::coroutine_handle<>>> waiters;

    void resumeEndedWaiters()
    {
        std::vector<std::coroutine_handle<>> ready;
        for (auto it = waiters.begin(); it != waiters.end();) {
            if (it->first <= ended) {
                ready.push_back(it->second);
                it = waiters.erase(it);
            } else {
                ++it;
            }
        }
        for (auto handle : ready)
            handle.resume();
    }
};

namespace {

// Suspends until the write with the given number has ended.
struct WriteEnded {
    ChatFeedCursors::State *state;
    std::uint64_t ticket;

    bool await_ready() const noexcept { return state->ended >= ticket; }
    void await_suspend(std::coroutine_handle<> handle)
    {
        state->waiters.emplace_back(ticket, handle);
    }
    void await_resume() const noexcept {}
};

QCoro::Task<> waitForWrite(std::shared_ptr<ChatFeedCursors::State> state, std::uint64_t ticket)
{
    co_await WriteEnded{state.get(), ticket};
}

// Writes the queued texts one after another; a failed write is dropped.
QCoro::Task<> drain(std::shared_ptr<ChatFeedCursors::State> state)
{
    state->draining = true;
    while (!state->queue.empty()) {
        QByteArray text = std::move(state->queue.front());
        state->queue.pop_front();
        try {
            co_await write(state->fileSystem, *state->file, std::move(text));
        } catch (...) {
            ignoreFailure("writing the feed cursor file");
        }
        ++state->ended;
        state->resumeEndedWaiters();
    }
    state->draining = false;
}

} // namespace

ChatFeedCursors::ChatFeedCursors() : m_state(std::make_shared<State>()) {}

ChatFeedCursors::ChatFeedCursors(std::shared_ptr<State> state) : m_state(std::move(state)) {}

QCoro::Task<ChatFeedCursors> ChatFeedCursors::open(std::shared_ptr<FileSystem> fileSystem)
{
    auto state = std::make_shared<State>();
    state->fileSystem = fileSystem;
    try {
        if (!fileSystem || Directories::applicationSupport().isEmpty())
            co_return ChatFeedCursors(state);
        const QString directory = Directories::orvoData();
        co_await fileSystem->makeDirectories(directory);
        const QString file = directory + QLatin1Char('/') + kFileName;
        state->map = co_await load(fileSystem, file);
        state->file = file;
    } catch (...) {
        ignoreFailure("opening the feed cursor file");
        state->map = CursorMap{};
        state->file.reset();
    }
    co_return ChatFeedCursors(state);
}

std::int64_t ChatFeedCursors::cursor(const QString &feedKey) const
{
    return m_state->map.values.value(feedKey, 0);
}

QCoro::Task<> ChatFeedCursors::advance(const QString &feedKey, std::int64_t value)
{
    State &state = *m_state;
    if (cursor(feedKey) >= value)
        return waitForWrite(m_state, state.queued);
    if (!state.map.values.contains(feedKey))
        state.map.order.append(feedKey);
    state.map.values.insert(feedKey, value);
    if (!state.file)
        return waitForWrite(m_state, 0);
    state.queue.push_back(encoded(state.map));
    const std::uint64_t ticket = ++state.queued;
    QCoro::Task<> waiting = waitForWrite(m_state, ticket);
    if (!state.draining)
        drain(m_state);
    return waiting;
}

std::optional<QString> ChatFeedCursors::file() const
{
    return m_state->file;
}

} // namespace orvo
