/*
 * Reads, checks and writes the smaller parts of a chat message: attachments, reactions, reply
 * quotes, research jobs and owner alerts. Attachments are strict and throw JsonTypeError on a
 * wrong type; the other parts give none when a required field fails its check, so the message
 * survives without them. Research jobs and reactions can also be built from data other than the
 * stored form, and both routes share one set of checks. Changes to a research job or an alert
 * return a copy and leave the original as it was.
 */
#include "models/message_parts.h"

#include "core/errors.h"
#include "core/json.h"
#include "core/patterns.h"
#include "core/text.h"
#include "models/chat_records.h"
#include "models/record_json.h"

namespace orvo {
namespace {

// Limits named Bytes count UTF-8 bytes and those named Units count UTF-16 units, as QString::size
// does. One emoji of 4 bytes is 2 units, so the two cannot be swapped.
constexpr qsizetype kEmojiMaxBytes = 32;
constexpr qsizetype kAuthorMaxUnits = 64;
// One more than kQuotedExcerptUnits, which leaves room for the ellipsis that quoting adds: 280 + 1
// = 281. Raise both together, or a stored quote loses its ellipsis when read back.
constexpr qsizetype kExcerptMaxUnits = 281;
constexpr qsizetype kQuotedExcerptUnits = 280;
constexpr qsizetype kResearchTitleMaxUnits = 80;
constexpr int kResearchMinSeconds = 60;
constexpr int kResearchMaxSeconds = 2700;

const QString kUnavailable = QStringLiteral("unavailable");
const QString kPending = QStringLiteral("pending");

// Accepts 1 to 63 characters, the first of them a letter or digit.
bool isBotId(const QString &text)
{
    static const QRegularExpression pattern =
        anchored(QStringLiteral("[A-Za-z0-9][A-Za-z0-9_.-]{0,62}"));
    return fullMatch(pattern, text);
}

bool isAlertId(const QString &text)
{
    static const QRegularExpression pattern = anchored(QStringLiteral("[A-Za-z0-9-]{1,64}"));
    return fullMatch(pattern, text);
}

// A string cut to `units`, or none when the value is not a string.
std::optional<QString> cutString(const Json &value, qsizetype units)
{
    if (!value.is_string())
        return std::nullopt;
    return records::cutKeepingPairs(json::toQString(value), units);
}

// The key spellings of one source, so that stored records and events go through the same checks.
// The fields are filled by position, so their order must match the lists in fromJson and
// fromEvent.
struct ResearchKeys {
    const char *jobId;
    const char *title;
    const char *size;
    const char *timeLimitSeconds;
    const char *deliveryRunId;
};

// All or nothing: one field that fails its check drops the whole reference, because no part of it
// has a default.
std::optional<ResearchRef> readResearch(const Json &value, const ResearchKeys &keys)
{
    if (!value.is_object())
        return std::nullopt;
    const auto jobId = json::stringOrNone(json::member(value, keys.jobId));
    if (!jobId || !isLowerUuid(*jobId))
        return std::nullopt;
    const auto title = json::stringOrNone(json::member(value, keys.title));
    // A title that is too long is refused, not cut, and its length is taken before trimming: 80
    // letters and a trailing space make 81 units and fail.
    if (!title || title->size() > kResearchTitleMaxUnits || text::isBlank(*title))
        return std::nullopt;
    const auto size = json::stringOrNone(json::member(value, keys.size));
    if (!size || (*size != u"quick" && *size != u"standard" && *size != u"deep"))
        return std::nullopt;
    const Json &limitValue = json::member(value, keys.timeLimitSeconds);
    const auto limit = json::toInt64(limitValue);
    // Both ends are included, so 60 and 2700 pass. The check also guarantees that the later cast
    // to int loses nothing.
    if (!limit || *limit < kResearchMinSeconds || *limit > kResearchMaxSeconds)
        return std::nullopt;
    std::optional<QString> deliveryRunId;
    const Json &delivery = json::member(value, keys.deliveryRunId);
    // Null means not delivered yet and is fine, but a value that is present and malformed rejects
    // the whole reference.
    if (!delivery.is_null()) {
        deliveryRunId = json::stringOrNone(delivery);
        if (!deliveryRunId || !isLowerUuid(*deliveryRunId))
            return std::nullopt;
    }
    return ResearchRef{*jobId, text::trimmed(*title), *size, static_cast<int>(*limit),
                       deliveryRunId};
}

// Runs of white space become one space; the ends are trimmed.
QString foldWhiteSpace(const QString &text)
{
    return text::trimmed(text::collapseWhiteSpace(text));
}

} // namespace

// ChatAttachmentRef

ChatAttachmentRef ChatAttachmentRef::fromJson(const Json &object)
{
    ChatAttachmentRef attachment;
    attachment.id = json::strictString(object, "id", QString(), records::invalidAccountData());
    attachment.filename =
        json::strictString(object, "filename", QString(), records::invalidAccountData());
    // Both spellings of this key are read, while toJson writes only sizeBytes. A null leaves the
    // record's default size; a value that is no 64-bit integer throws.
    const Json &size = records::memberOr(object, "sizeBytes", "size_bytes");
    if (!size.is_null()) {
        const auto bytes = json::toInt64(size);
        if (!bytes)
            throw JsonTypeError(records::invalidAccountData());
        attachment.sizeBytes = *bytes;
    }
    attachment.sha256 =
        json::strictString(object, "sha256", QString(), records::invalidAccountData());
    // Also read in two spellings; toJson writes bot_id, with null when there is no bot.
    const Json &botId = records::memberOr(object, "bot_id", "botId");
    if (!botId.is_null()) {
        if (!botId.is_string())
            throw JsonTypeError(records::invalidAccountData());
        attachment.botId = json::toQString(botId);
    }
    return attachment;
}

Json ChatAttachmentRef::toJson() const
{
    Json object = records::objectWithCapacity(5);
    records::append(object, "id", json::fromString(id));
    records::append(object, "filename", json::fromString(filename));
    records::append(object, "sizeBytes", sizeBytes);
    records::append(object, "sha256", json::fromString(sha256));
    records::append(object, "bot_id", records::stringOrNull(botId));
    return object;
}

// ChatReaction

std::optional<ChatReaction> ChatReaction::fromJson(const Json &value)
{
    if (!value.is_object())
        return std::nullopt;
    return fromFields(json::stringOrNone(json::member(value, "reactor")),
                      json::stringOrNone(json::member(value, "bot_id")),
                      json::stringOrNone(json::member(value, "emoji")));
}

// The shared check for stored reactions and for callers that already hold the separate fields. An
// unset reactor equals neither name and so ends in none.
std::optional<ChatReaction> ChatReaction::fromFields(const std::optional<QString> &reactor,
                                                     const std::optional<QString> &botId,
                                                     const std::optional<QString> &emoji)
{
    // The limit applies to the encoded size: eight code points of 4 bytes each make 32 and pass, a
    // ninth does not.
    if (!emoji || emoji->isEmpty() || text::utf8ByteCount(*emoji) > kEmojiMaxBytes)
        return std::nullopt;
    // A bot id given along with an owner reaction is discarded, so two owner reactions with the
    // same emoji hold the same values.
    if (reactor == u"owner")
        return ChatReaction{Reactor::owner, std::nullopt, *emoji};
    // A bot reaction without a well-formed bot id is refused, since nothing else tells which bot
    // reacted.
    if (reactor == u"bot" && botId && isBotId(*botId))
        return ChatReaction{Reactor::bot, botId, *emoji};
    return std::nullopt;
}

Json ChatReaction::toJson() const
{
    Json object = Json::object();
    object["reactor"] = reactor == Reactor::bot ? "bot" : "owner";
    if (botId)
        object["bot_id"] = json::fromString(*botId);
    object["emoji"] = json::fromString(emoji);
    return object;
}

// ChatReplyRef

std::optional<ChatReplyRef> ChatReplyRef::fromJson(const Json &value)
{
    if (!value.is_object())
        return std::nullopt;
    const auto messageId = json::stringOrNone(json::member(value, "message_id"));
    // A quote has to point to an id the server can address, so a reply to any other kind of
    // message reads as none.
    if (!messageId || !isChatMessageId(*messageId))
        return std::nullopt;
    const auto author = json::stringOrNone(json::member(value, "author"));
    if (!author || text::isBlank(*author))
        return std::nullopt;
    const auto excerpt = json::stringOrNone(json::member(value, "excerpt"));
    // The excerpt must be a string but may be empty, unlike the author. Author and excerpt are cut
    // to their limits instead of being refused.
    if (!excerpt)
        return std::nullopt;
    return ChatReplyRef{*messageId, records::cutKeepingPairs(*author, kAuthorMaxUnits),
                        records::cutKeepingPairs(*excerpt, kExcerptMaxUnits)};
}

Json ChatReplyRef::toJson() const
{
    Json object = Json::object();
    object["message_id"] = json::fromString(messageId);
    object["author"] = json::fromString(author);
    object["excerpt"] = json::fromString(excerpt);
    return object;
}

// Call this for a message whose id passes isChatMessageId, as fromJson reads any other reply as
// none. The author is stored uncut here and shortened to 64 units on the next read.
ChatReplyRef ChatReplyRef::quoting(const ChatMessage &message, const QString &author)
{
    // White space is folded before measuring, so indentation and blank lines do not use up the
    // limit. A folded text of 300 units becomes 280 plus the ellipsis; one of exactly 280 stays
    // whole.
    QString excerpt = foldWhiteSpace(message.content);
    if (excerpt.size() > kQuotedExcerptUnits)
        excerpt = records::cutKeepingPairs(excerpt, kQuotedExcerptUnits) + QStringLiteral("…");
    return ChatReplyRef{message.id, author, excerpt};
}

// ResearchRef

std::optional<ResearchRef> ResearchRef::fromJson(const Json &value)
{
    return readResearch(value, {"jobId", "title", "size", "timeLimitSeconds", "deliveryRunId"});
}

std::optional<ResearchRef> ResearchRef::fromEvent(const Json &data)
{
    const Json &final = json::member(data, "final");
    // Only a boolean true stops here; a missing or non-boolean value counts as not final.
    if (final.is_boolean() && final.get<bool>())
        return std::nullopt;
    return readResearch(data, {"job_id", "title", "size", "time_limit_seconds", "delivery_run_id"});
}

Json ResearchRef::toJson() const
{
    Json object = Json::object();
    object["jobId"] = json::fromString(jobId);
    object["title"] = json::fromString(title);
    object["size"] = json::fromString(size);
    object["timeLimitSeconds"] = timeLimitSeconds;
    if (deliveryRunId)
        object["deliveryRunId"] = json::fromString(*deliveryRunId);
    return object;
}

// The run id is not checked here, but fromJson drops the whole reference when it is not a
// lower-case UUID, so pass one in that form.
ResearchRef ResearchRef::withDelivery(const QString &runId) const
{
    ResearchRef copy = *this;
    copy.deliveryRunId = runId;
    return copy;
}

// Stops an update that lacks the delivery run from erasing one already known; a run in this object
// wins. Job ids are not compared, so the caller must pass the earlier state of the same job.
ResearchRef ResearchRef::keepDelivery(const std::optional<ResearchRef> &previous) const
{
    if (!deliveryRunId && previous && previous->deliveryRunId)
        return withDelivery(*previous->deliveryRunId);
    return *this;
}

// OwnerAlert

std::optional<OwnerAlert> OwnerAlert::fromJson(const Json &value)
{
    if (!value.is_object())
        return std::nullopt;
    const auto alertId = json::stringOrNone(records::memberOr(value, "alert_id", "alertId"));
    if (!alertId || !isAlertId(*alertId))
        return std::nullopt;
    const auto kind = json::stringOrNone(json::member(value, "kind"));
    // An unset kind differs from both names and is refused here, which is why *kind below has a
    // value.
    if (kind != u"alert" && kind != u"schedule")
        return std::nullopt;
    // Texts that are too long are cut, unlike a research title. Only a value that is not a string
    // makes the alert none, so an empty title is accepted.
    const auto title = cutString(json::member(value, "title"), 60);
    const auto message = cutString(json::member(value, "message"), 500);
    if (!title || !message)
        return std::nullopt;
    OwnerAlert alert;
    alert.alertId = *alertId;
    alert.kind = *kind;
    alert.title = *title;
    alert.message = *message;
    // A missing delivery state reads as unavailable, not pending, so smsSettled is true and nobody
    // waits for a result.
    alert.push = cutString(json::member(value, "push"), 20).value_or(kUnavailable);
    alert.sms = cutString(json::member(value, "sms"), 20).value_or(kUnavailable);
    alert.phoneHint = cutString(records::memberOr(value, "phone_hint", "phoneHint"), 24);
    alert.seriesId = cutString(records::memberOr(value, "series_id", "seriesId"), 64);
    return alert;
}

Json OwnerAlert::toJson() const
{
    Json object = Json::object();
    object["alert_id"] = json::fromString(alertId);
    object["kind"] = json::fromString(kind);
    object["title"] = json::fromString(title);
    object["message"] = json::fromString(message);
    object["push"] = json::fromString(push);
    object["sms"] = json::fromString(sms);
    if (phoneHint)
        object["phone_hint"] = json::fromString(*phoneHint);
    if (seriesId)
        object["series_id"] = json::fromString(*seriesId);
    return object;
}

// Every value except "pending" counts as settled, including a state this code does not know.
bool OwnerAlert::smsSettled() const
{
    return sms != kPending;
}

bool OwnerAlert::isSchedule() const
{
    return kind == u"schedule";
}

QString OwnerAlert::plainText() const
{
    return title + QStringLiteral(": ") + message;
}

OwnerAlert OwnerAlert::withSms(const QString &status) const
{
    OwnerAlert copy = *this;
    copy.sms = status;
    // The phone hint goes when no SMS can be sent; with any other status it stays.
    if (status == kUnavailable)
        copy.phoneHint.reset();
    return copy;
}

// Gives none when there is nothing to change, so the caller can skip an update. With sms at
// "pending", "sent" gives a new alert; a second "sent" gives none.
std::optional<OwnerAlert> OwnerAlert::afterSmsStatus(const QString &status) const
{
    static const QStringList statuses = {QStringLiteral("pending"),     QStringLiteral("sent"),
                                         QStringLiteral("failed"),      QStringLiteral("opted_out"),
                                         QStringLiteral("unavailable"), QStringLiteral("not_used")};
    // An unknown status is ignored, and "pending" is refused so that a late report cannot reopen a
    // settled alert. A change between settled states, such as "sent" to "failed", goes through.
    if (!statuses.contains(status) || status == kPending || status == sms)
        return std::nullopt;
    return withSms(status);
}

} // namespace orvo
