#pragma once

#include "core/json_fwd.h"
#include "models/chat_context_ref.h"
#include "models/chat_records.h"
#include "services/store/ui_preferences.h"

#include <QList>
#include <QSize>
#include <QString>

#include <cstdint>

#include <optional>

// The rules of a floating chat box that need no widget: its size and place over a surface, the
// key and record of its draft, and which messages its list shows.
//   const QSize size = floatingChatBoxSize(surface->size(), minimised);
//   const QPoint corner = floatingChatInsets(preference, surface->size(), size);
namespace orvo::floating_chat {

inline constexpr int expandedWidth = 340;
inline constexpr int expandedHeight = 460;
inline constexpr int minimisedSize = 52;
inline constexpr int surfaceMargin = 16; // the expanded box leaves this much of the surface
inline constexpr int minInset = 8;
inline constexpr int maxBubbleWidth = 260;
inline constexpr int windowStep = 50;
inline constexpr int olderLoadDistance = 160; // px of list left above the view that load more
inline constexpr int stickyHideMillis = 1500;
inline constexpr int stickyTopInset = 8;
inline constexpr int maxFieldLines = 4;
inline constexpr std::uint32_t unreadDot = 0xFF5AB0FF; // the minimised button's new-reply dot

// Minimised 52 by 52; expanded 340 by 460, at most the surface less 16 each way, never negative.
QSize floatingChatBoxSize(QSize viewport, bool minimised);
// The value clamped into [8, farLimit], the far limit being at least 8.
double clampFloatingInset(double value, double farLimit);
// The right and bottom distances at which a box of `box` stands on `viewport` for the preference;
// the preference itself is left as it is, so a surface that grows again lets the box return.
QPointF floatingChatInsets(const FloatingChatPreference &preference, QSize viewport, QSize box);

// "floating:<bot>:<surface>:" and the compact JSON of the context.
QString floatingDraftKey(const QString &botId, FloatingChatSurface surface,
                         const ChatContextRef &context);

struct FloatingDraft {
    QString text;
    std::optional<ChatMessage> reply;
    bool contextOn = true;
};
// {"text","reply","context_on"}; null (no record) for an empty text without a reply.
Json floatingDraftRecord(const FloatingDraft &draft);
// Null reads as an empty draft; none when the record cannot be read (a text that is no text, a
// reply object that is no message).
std::optional<FloatingDraft> readFloatingDraft(const Json &record);

// The conversation's messages the list may show, in stored order: no peer messages and no system
// lines without an owner alert.
QList<ChatMessagePtr> floatingHistoryMessages(const ConversationPtr &conversation);
// "1 attachment", "3 attachments".
QString floatingAttachmentLine(qsizetype count);
// "Replying to " + author + ": " + the content on one line.
QString floatingReplyText(const ChatMessage &message, const QString &botName);

} // namespace orvo::floating_chat
