/*
 * Reads mail replies into plain records, from the mailbox down to threads, messages and
 * attachments. `MailThreadPage` reads its messages through `MailMessage`, which in turn reads its
 * attachments through `MailAttachment`. The readers share no state and depend on nothing but the
 * JSON they are given, so a caller can run them away from its own thread.
 */
#include "services/control_plane/mail/bot_mail.h"

#include "core/json.h"
#include "services/control_plane/gateway/lenient_readers.h"

namespace orvo {

BotMailbox BotMailbox::fromPayload(const Json &reply)
{
    BotMailbox mailbox;
    mailbox.address = json::stringOrNone(json::member(reply, "address"));
    // An empty or unusable status leaves the struct's `disabled` in place.
    if (auto status = lenient::nonEmptyText(json::member(reply, "status")))
        mailbox.status = *status;
    // Compares with the JSON value `false` instead of reading a boolean, so null, the string
    // `false` or the number 0 all count as paused, and a garbled value doesn't turn sending on.
    mailbox.sendingPaused = json::member(reply, "sending_paused") != Json(false);
    return mailbox;
}

MailThreadSummary MailThreadSummary::fromPayload(const Json &value)
{
    MailThreadSummary summary;
    summary.id = lenient::text(json::member(value, "id"));
    summary.subject = lenient::text(json::member(value, "subject"));
    summary.lastFrom = lenient::text(json::member(value, "last_from"));
    summary.lastFromName = lenient::text(json::member(value, "last_from_name"));
    summary.lastBody = lenient::text(json::member(value, "last_body"));
    summary.lastKind = lenient::text(json::member(value, "last_kind"));
    summary.participants = json::stringEntries(json::member(value, "participants"));
    // A direction other than the exact text `outbound`, a missing one included, counts as inbound.
    summary.lastOutbound =
        lenient::text(json::member(value, "last_direction")) == QLatin1String("outbound");
    summary.lastMessageAt = lenient::secondsOrEpoch(json::member(value, "last_message_at"));
    summary.unreadCount = lenient::integerOrZero(json::member(value, "unread_count"));
    summary.needsOwner = json::isTrue(json::member(value, "needs_owner"));
    return summary;
}

QString MailThreadSummary::senderLabel() const
{
    // Tested first, so the sender fields are ignored for outbound mail even when they are filled.
    if (lastOutbound)
        return QStringLiteral("You");
    return lastFromName.isEmpty() ? lastFrom : lastFromName;
}

MailAttachment MailAttachment::fromPayload(const Json &value)
{
    MailAttachment attachment;
    attachment.id = lenient::text(json::member(value, "id"));
    attachment.filename = lenient::text(json::member(value, "filename"));
    attachment.saved = json::isTrue(json::member(value, "saved"));
    // Keeps just the one reason known here; for another text, say `too_big`, the field stays
    // empty.
    if (lenient::text(json::member(value, "not_saved_reason")) == QLatin1String("storage_full"))
        attachment.notSavedReason = QStringLiteral("storage_full");
    return attachment;
}

MailMessage MailMessage::fromPayload(const Json &value)
{
    MailMessage message;
    message.id = lenient::text(json::member(value, "id"));
    message.kind = lenient::text(json::member(value, "kind"));
    message.fromAddress = lenient::text(json::member(value, "from_address"));
    message.fromName = lenient::text(json::member(value, "from_name"));
    message.body = lenient::text(json::member(value, "body"));
    message.status = lenient::text(json::member(value, "status"));
    message.outbound = lenient::text(json::member(value, "direction")) == QLatin1String("outbound");
    message.to = json::stringEntries(json::member(value, "to"));
    message.cc = json::stringEntries(json::member(value, "cc"));
    message.createdAt = lenient::secondsOrEpoch(json::member(value, "created_at"));
    for (const Json &entry : lenient::objectEntries(json::member(value, "attachments")))
        message.attachments.append(MailAttachment::fromPayload(entry));
    return message;
}

bool MailMessage::quiet() const
{
    // An exact match on the stored text, so `Bulk` or an unknown kind is not quiet.
    return kind == QLatin1String("bulk") || kind == QLatin1String("automatic");
}

MailThreadPage MailThreadPage::fromPayload(const Json &reply)
{
    MailThreadPage page;
    // The flag sits inside the reply's `thread` object, while the messages are beside it at the
    // top level.
    page.needsOwner = json::isTrue(json::member(json::member(reply, "thread"), "needs_owner"));
    for (const Json &entry : lenient::objectEntries(json::member(reply, "messages")))
        page.messages.append(MailMessage::fromPayload(entry));
    return page;
}

} // namespace orvo
