/*
 * Turns search hits into display text and joins result pages into one list without repeating a
 * hit. It keeps no state, so the caller passes in the hits shown so far.
 */
#include "ui/chat/search/chat_history_search_rules.h"

#include <QDateTime>
#include <QHash>
#include <QLocale>

namespace orvo {

QString chatSearchHitAuthor(MessageRole role, const QString &botName)
{
    switch (role) {
    case MessageRole::user:
        return QStringLiteral("You");
    case MessageRole::assistant:
        return botName;
    case MessageRole::system:
        break;
    }
    // Reached by system and, as the switch has no default, by a value outside the enumerators.
    return QStringLiteral("Activity");
}

QString chatSearchHitTitle(const ChatSearchItem &hit, const QString &botName)
{
    // Qt has no medium date format; this is the medium form of the user-interface locale's
    // month names, as "Dec 16, 2026" reads in English.
    const QDate day = hit.createdAt.toLocal().date();
    return chatSearchHitAuthor(hit.role, botName) + QStringLiteral(" · ") +
           QLocale().toString(day, QStringLiteral("MMM d, yyyy"));
}

QList<ChatSearchItem> mergeChatSearchHits(const QList<ChatSearchItem> &shown,
                                          const QList<ChatSearchItem> &page)
{
    QList<ChatSearchItem> merged;
    QHash<QString, qsizetype> places;
    // The stored indexes stay valid because merged only grows. Shown [a, b] with page [b, c] gives
    // [a, b, c], where b is the page's copy.
    const auto add = [&merged, &places](const ChatSearchItem &hit) {
        const auto place = places.constFind(hit.id);
        if (place != places.cend()) {
            merged[*place] = hit;
            return;
        }
        places.insert(hit.id, merged.size());
        merged.append(hit);
    };
    for (const ChatSearchItem &hit : shown)
        add(hit);
    for (const ChatSearchItem &hit : page)
        add(hit);
    return merged;
}

} // namespace orvo
