/*
 * Converts texting replies into records and formats phone numbers for display. Page readers build
 * on the entry readers, and these share the two enum mappings for sender and status. Values pass
 * through the lenient helpers, so one bad field costs only that field, not the whole list or page.
 */
#include "services/control_plane/texting/texting.h"

#include "core/json.h"
#include "core/patterns.h"
#include "services/control_plane/gateway/lenient_readers.h"

namespace orvo {
namespace {

// Anything but "bot" or "owner" counts as the contact, so an unknown sender is never shown as
// written by the account's own side.
TextSender senderFrom(const Json &value)
{
    const QString sender = lenient::text(value);
    if (sender == QLatin1String("bot"))
        return TextSender::bot;
    if (sender == QLatin1String("owner"))
        return TextSender::owner;
    return TextSender::contact;
}

TextStatus statusFrom(const Json &value)
{
    // A new status needs a row here as well as an enum value; without the row its name falls
    // through to sent.
    static const std::pair<const char *, TextStatus> statuses[] = {
        {"received", TextStatus::received}, {"queued", TextStatus::queued},
        {"sent", TextStatus::sent},         {"delivered", TextStatus::delivered},
        {"failed", TextStatus::failed},
    };
    const QString status = lenient::text(value);
    for (const auto &[name, known] : statuses) {
        if (status == QLatin1String(name))
            return known;
    }
    return TextStatus::sent;
}

} // namespace

MessagingConnectionSettings MessagingConnectionSettings::fromPayload(const Json &reply)
{
    MessagingConnectionSettings settings;
    // The default provider is replaced only by a non-empty text. A missing or empty "provider"
    // therefore leaves "orvo" in place.
    if (auto provider = lenient::nonEmptyText(json::member(reply, "provider")))
        settings.provider = *provider;
    settings.configured = json::isTrue(json::member(reply, "configured"));
    settings.label = lenient::text(json::member(reply, "label"));
    settings.accountRef = lenient::text(json::member(reply, "account_ref"));
    settings.messagingProfileId = lenient::text(json::member(reply, "messaging_profile_id"));
    settings.webhookKey = lenient::text(json::member(reply, "webhook_key"));
    settings.secretConfigured = json::isTrue(json::member(reply, "secret_configured"));
    // An empty address is stored as absent, so callers have a single case to test for.
    settings.webhookUrl = lenient::nonEmptyText(json::member(reply, "webhook_url"));
    return settings;
}

BotPhoneNumber BotPhoneNumber::fromPayload(const Json &value)
{
    return BotPhoneNumber{lenient::text(json::member(value, "e164"))};
}

BotTextingStatus BotTextingStatus::fromPayload(const Json &reply)
{
    BotTextingStatus status;
    // The object test keeps "no number" apart from a number with an empty text. Without it, a null
    // "number" would yield a present BotPhoneNumber whose e164 is empty.
    const Json &number = json::member(reply, "number");
    if (number.is_object())
        status.number = BotPhoneNumber::fromPayload(number);
    status.canSend = json::isTrue(json::member(reply, "can_send"));
    status.pausedReason = lenient::nonEmptyText(json::member(reply, "paused_reason"));
    return status;
}

AvailablePhoneNumber AvailablePhoneNumber::fromPayload(const Json &value)
{
    return AvailablePhoneNumber{lenient::text(json::member(value, "e164")),
                                lenient::text(json::member(value, "locality"))};
}

TextThreadSummary TextThreadSummary::fromPayload(const Json &value)
{
    TextThreadSummary summary;
    summary.id = lenient::text(json::member(value, "id"));
    summary.peerE164 = lenient::text(json::member(value, "peer_e164"));
    summary.lastBody = lenient::text(json::member(value, "last_body"));
    // Absent when the server knows no name or sends an empty one, which leaves peerE164 to
    // identify the other party.
    summary.contactName = lenient::nonEmptyText(json::member(value, "contact_name"));
    summary.lastSender = senderFrom(json::member(value, "last_sender"));
    summary.lastMessageAt = lenient::secondsOrEpoch(json::member(value, "last_message_at"));
    summary.unreadCount = lenient::integerOrZero(json::member(value, "unread_count"));
    summary.optedOut = json::isTrue(json::member(value, "opted_out"));
    return summary;
}

TextMessage TextMessage::fromPayload(const Json &value)
{
    TextMessage message;
    message.sender = senderFrom(json::member(value, "sender"));
    message.body = lenient::text(json::member(value, "body"));
    message.status = statusFrom(json::member(value, "status"));
    message.createdAt = lenient::secondsOrEpoch(json::member(value, "created_at"));
    return message;
}

TextThreadPage TextThreadPage::fromPayload(const Json &reply)
{
    TextThreadPage page;
    // The opt-out flag sits inside "thread", beside the messages and not within them. If "thread"
    // is missing, the flag reads as false.
    page.optedOut = json::isTrue(json::member(json::member(reply, "thread"), "opted_out"));
    // Entries are appended as they come, with no sorting by time, so the page keeps the order of
    // the reply.
    for (const Json &entry : lenient::objectEntries(json::member(reply, "messages")))
        page.messages.append(TextMessage::fromPayload(entry));
    return page;
}

QString formatPhoneNumber(const QString &number)
{
    // The three groups are area code, exchange and line: "+14155550123" gives 415, 555 and 0123,
    // shown as "(415) 555-0123". "+11155550123" doesn't match, because its area code starts with
    // 1.
    static const QRegularExpression pattern =
        anchored(QStringLiteral(R"(\+1([2-9]\d{2})(\d{3})(\d{4}))"));
    // anchored(): a match covers the whole text.
    const QRegularExpressionMatch match = pattern.match(number);
    // Foreign numbers, short codes and empty texts end here and are shown as received.
    if (!match.hasMatch())
        return number;
    return QLatin1Char('(') + match.captured(1) + QStringLiteral(") ") + match.captured(2) +
           QLatin1Char('-') + match.captured(3);
}

} // namespace orvo
