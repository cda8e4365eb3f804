/*
 * Works out the floating chat's geometry, draft records and message selection from its arguments
 * alone. The box is sized first, and that size goes into floatingChatInsets, which fits the
 * preferred distances to the viewport. floatingDraftRecord and readFloatingDraft mirror each
 * other, with null standing for the empty draft in both directions.
 */
#include "ui/floating_chat/floating_chat_rules.h"

#include "core/json.h"

#include <QRegularExpression>

#include <algorithm>
#include <cmath>

namespace orvo::floating_chat {

QSize floatingChatBoxSize(QSize viewport, bool minimised)
{
    if (minimised)
        return {minimisedSize, minimisedSize};
    // A 300 by 600 viewport gives 284 by 460; the outer max stops one under 16 from giving a
    // negative size.
    return {std::max(0, std::min(expandedWidth, viewport.width() - surfaceMargin)),
            std::max(0, std::min(expandedHeight, viewport.height() - surfaceMargin))};
}

double clampFloatingInset(double value, double farLimit)
{
    // std::clamp needs low <= high: a 52 box in a 50 viewport gives a limit of -10, raised here to
    // 8.
    const double high = std::max<double>(minInset, farLimit);
    // NaN would pass through std::clamp unchanged, and infinity would land on the far limit.
    if (!std::isfinite(value))
        return minInset;
    return std::clamp<double>(value, minInset, high);
}

QPointF floatingChatInsets(const FloatingChatPreference &preference, QSize viewport, QSize box)
{
    // With a 1000 wide viewport and a 340 box the limit is 652, so a preferred 900 becomes 652.
    return {clampFloatingInset(preference.right, viewport.width() - box.width() - minInset),
            clampFloatingInset(preference.bottom, viewport.height() - box.height() - minInset)};
}

QString floatingDraftKey(const QString &botId, FloatingChatSurface surface,
                         const ChatContextRef &context)
{
    return QStringLiteral("floating:") + botId + u':' + floatingChatSurfaceName(surface) + u':' +
           QString::fromUtf8(json::dumpCompact(context.toJson()));
}

Json floatingDraftRecord(const FloatingDraft &draft)
{
    // contextOn alone makes no record, so switching it off in an otherwise empty draft reads back
    // as on.
    if (draft.text.isEmpty() && !draft.reply)
        return nullptr;
    Json record = Json::object();
    record["text"] = draft.text.toStdString();
    record["reply"] = draft.reply ? draft.reply->toJson() : Json(nullptr);
    record["context_on"] = draft.contextOn;
    return record;
}

std::optional<FloatingDraft> readFloatingDraft(const Json &record)
{
    FloatingDraft draft;
    // Every non-object, not only null, reads as the empty draft.
    if (!record.is_object())
        return draft;
    if (const auto text = record.find("text"); text != record.end()) {
        if (!text->is_string())
            return std::nullopt;
        draft.text = QString::fromStdString(text->get<std::string>());
    }
    // A wrongly typed flag keeps the default true, whereas a wrongly typed text rejects the whole
    // record.
    if (const auto on = record.find("context_on"); on != record.end() && on->is_boolean())
        draft.contextOn = on->get<bool>();
    if (const auto reply = record.find("reply"); reply != record.end() && reply->is_object()) {
        try {
            draft.reply = ChatMessage::fromJson(*reply);
        } catch (const std::exception &) {
            return std::nullopt;
        }
    }
    return draft;
}

QList<ChatMessagePtr> floatingHistoryMessages(const ConversationPtr &conversation)
{
    QList<ChatMessagePtr> shown;
    if (!conversation)
        return shown;
    for (const ChatMessagePtr &message : conversation->messages) {
        if (message->peerMessageId)
            continue;
        if (message->role == MessageRole::system && !message->alert)
            continue;
        shown.append(message);
    }
    return shown;
}

QString floatingAttachmentLine(qsizetype count)
{
    return count == 1 ? QStringLiteral("1 attachment")
                      : QString::number(count) + QStringLiteral(" attachments");
}

QString floatingReplyText(const ChatMessage &message, const QString &botName)
{
    static const QRegularExpression spaces(QStringLiteral("\\s+"));
    const QString author = message.role == MessageRole::user ? QStringLiteral("You") : botName;
    // Trimming follows the replacement, so "a\n\n b " becomes "a b".
    return QStringLiteral("Replying to ") + author + QStringLiteral(": ") +
           QString(message.content).replace(spaces, QStringLiteral(" ")).trimmed();
}

} // namespace orvo::floating_chat
