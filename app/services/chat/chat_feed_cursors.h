#pragma once

#include "platform/file_system.h"

#include <QCoro/QCoroTask>

#include <QString>

#include <cstdint>
#include <memory>
#include <optional>

namespace orvo {

// The persisted position of every chat feed the client reads: feed key (chatFeedKey) to the next
// sequence to ask after. One file, "chat-feed-cursors.json" in the data directory, serves every
// account and server of the user; keys of others are kept and rewritten untouched.
//
//   ChatFeedCursors cursors = co_await ChatFeedCursors::open();
//   const auto page = co_await gateway.getChatFeed(botId, cursors.cursor(key));
//   ... apply page.items ...
//   cursors.advance(key, page.nextAfterSeq); // the write runs on; awaiting it is optional
//
// Cursors only rise. Writes reach the disk one after another in the order of the advance() calls,
// each carrying the whole map as it was at its call, so a slow disk never lets an older map
// overwrite a newer one. Nothing here fails its caller: without a usable data directory the
// cursors live in memory only, a damaged file falls back to its ".bak" copy and then to an empty
// map, and a failed write is dropped (the next advance writes everything again).
// Copies share one set of cursors.
class ChatFeedCursors {
public:
    // In memory only, empty.
    ChatFeedCursors();

    // Creates the data directory when missing and loads the file. Never fails.
    static QCoro::Task<ChatFeedCursors>
    open(std::shared_ptr<FileSystem> fileSystem = FileSystem::real());

    // 0 when the key has no cursor.
    std::int64_t cursor(const QString &feedKey) const;

    // Raises the key's cursor to `value` and queues a write of the whole map. The result completes
    // when that write has ended, well or not; when nothing changed, when the last queued write has.
    QCoro::Task<> advance(const QString &feedKey, std::int64_t value);

    // The cursors file, or none when the cursors live in memory only.
    std::optional<QString> file() const;

    struct State;

private:
    explicit ChatFeedCursors(std::shared_ptr<State> state);

    std::shared_ptr<State> m_state;
};

} // namespace orvo
