#pragma once

#include "services/control_plane/chat_search/chat_search.h"

#include <QList>
#include <QString>

// The rules of the server history search that need no widget: who a hit is by, the title of its
// row and how a new page joins the hits already shown.
//   const QList<ChatSearchItem> shown = mergeChatSearchHits(more ? shown : {}, page.items);
namespace orvo {

// "You" for the user's messages, the bot's name for its replies, "Activity" for anything else.
QString chatSearchHitAuthor(MessageRole role, const QString &botName);

// The author, " · " and the hit's creation time as a local date, "Dec 16, 2026".
QString chatSearchHitTitle(const ChatSearchItem &hit, const QString &botName);

// `shown` followed by the hits of `page` in the server's order, each id once: a hit already
// present is replaced in its first place.
QList<ChatSearchItem> mergeChatSearchHits(const QList<ChatSearchItem> &shown,
                                          const QList<ChatSearchItem> &page);

} // namespace orvo
