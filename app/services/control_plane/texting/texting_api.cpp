/*
 * Carries out the texting operations as HTTP calls: input is checked where needed, a path and body
 * are built, the reply is awaited and then read into records. Two requesters divide the work.
 * Short replies arrive as parsed JSON through m_request, while the thread list and an opened
 * thread arrive as raw bytes through m_pages and are parsed on another thread. Apart from those
 * requesters the class holds no state, so its calls don't depend on one another.
 */
#include "services/control_plane/texting/texting_api.h"

#include "core/json.h"
#include "core/patterns.h"
#include "core/text.h"
#include "services/control_plane/gateway/control_plane_exception.h"
#include "services/control_plane/gateway/identifiers.h"
#include "services/control_plane/gateway/lenient_readers.h"
#include "services/control_plane/gateway/thread_read.h"
#include "services/control_plane/gateway/worker_reply.h"

namespace orvo {
namespace {

// The inner call needs its control_plane:: prefix, since the plain name would find this
// two-argument function. `rest` must begin with a slash, as in "/texts".
QString botPath(const QString &botId, const char *rest)
{
    return QStringLiteral("/v1/computers/") + control_plane::botPath(botId) + QLatin1String(rest);
}

// Adds `key` with the trimmed text when it is not blank.
void addTrimmed(Json &body, const char *key, const std::optional<QString> &value)
{
    // Absent and blank values end the same way, with the key missing from the body. Plain texts
    // such as the label also come through here, converted to an optional that is set.
    if (!value)
        return;
    const QString trimmed = text::trimmed(*value);
    if (!trimmed.isEmpty())
        body[key] = json::fromString(trimmed);
}

// Only "provider" is always present. A field the user cleared is left out and not sent as an empty
// text.
Json connectionBody(const MessagingConnectionChange &change)
{
    Json body = Json::object();
    body["provider"] = json::fromString(change.provider);
    addTrimmed(body, "label", change.label);
    addTrimmed(body, "account_ref", change.accountRef);
    if (change.secret && !change.secret->isEmpty())
        body["secret"] = json::fromString(*change.secret); // as typed: a secret may hold blanks
    addTrimmed(body, "webhook_key", change.webhookKey);
    addTrimmed(body, "messaging_profile_id", change.messagingProfileId);
    return body;
}

// The thread id is appended without escaping, so callers have to check that it is a UUID before
// building the path.
QString textThreadPath(const QString &botId, const QString &threadId)
{
    return botPath(botId, "/texts/") + threadId;
}

// Passed as a function pointer to the off-thread reader, so it must work from its argument alone
// and touch no shared or UI state.
QList<TextThreadSummary> textThreadsOfReply(const Json &reply)
{
    QList<TextThreadSummary> threads;
    for (const Json &entry : lenient::objectEntries(json::member(reply, "threads")))
        threads.append(TextThreadSummary::fromPayload(entry));
    return threads;
}

} // namespace

TextingApi::TextingApi(ControlPlaneRequester request, ControlPlaneTextRequester pages)
    : m_request(std::move(request)), m_pages(std::move(pages))
{}

QCoro::Task<MessagingConnectionSettings> TextingApi::messagingConnection()
{
    QCoro::Task<MessagingConnectionSettings> reading =
        connectionCall(QStringLiteral("GET"), std::nullopt);
    co_return co_await std::move(reading);
}

QCoro::Task<MessagingConnectionSettings>
TextingApi::saveMessagingConnection(MessagingConnectionChange change)
{
    QCoro::Task<MessagingConnectionSettings> saving =
        connectionCall(QStringLiteral("PUT"), connectionBody(change));
    co_return co_await std::move(saving);
}

QCoro::Task<MessagingConnectionSettings> TextingApi::deleteMessagingConnection()
{
    QCoro::Task<MessagingConnectionSettings> deleting =
        connectionCall(QStringLiteral("DELETE"), std::nullopt);
    co_return co_await std::move(deleting);
}

// Shared by reading, saving and removing the connection. The reply has the same shape for each, so
// a removal also returns the settings that apply afterwards.
QCoro::Task<MessagingConnectionSettings> TextingApi::connectionCall(QString method,
                                                                    std::optional<Json> body)
{
    QCoro::Task<Json> calling = m_request(
        std::move(method), QStringLiteral("/v1/account/messaging"), std::move(body), std::nullopt);
    const Json reply = co_await std::move(calling);
    co_return MessagingConnectionSettings::fromPayload(reply);
}

QCoro::Task<BotTextingStatus> TextingApi::textingStatus(QString botId)
{
    QCoro::Task<Json> reading = m_request(QStringLiteral("GET"), botPath(botId, "/phone-number"),
                                          std::nullopt, std::nullopt);
    const Json reply = co_await std::move(reading);
    co_return BotTextingStatus::fromPayload(reply);
}

QCoro::Task<QList<AvailablePhoneNumber>> TextingApi::availablePhoneNumbers(QString botId,
                                                                           QString areaCode)
{
    // The text isn't trimmed first: "415" passes, while "115", "41" and " 415" are refused before
    // a request is made.
    static const QRegularExpression pattern = anchored(QStringLiteral(R"([2-9]\d{2})"));
    if (!fullMatch(pattern, areaCode))
        throw ControlPlaneException(QStringLiteral("Enter a 3-digit US area code."));
    // The area code travels as a query pair, the requester's fourth argument, which the other
    // calls in this class leave empty.
    QCoro::Task<Json> searching =
        m_request(QStringLiteral("GET"), botPath(botId, "/phone-number/available"), std::nullopt,
                  form::QueryPairs{{QStringLiteral("area_code"), areaCode}});
    const Json reply = co_await std::move(searching);
    QList<AvailablePhoneNumber> numbers;
    for (const Json &entry : lenient::objectEntries(json::member(reply, "numbers"))) {
        AvailablePhoneNumber number = AvailablePhoneNumber::fromPayload(entry);
        // An entry whose number is missing or mistyped reads as an empty text. It is dropped,
        // since it could be neither shown nor claimed.
        if (!number.e164.isEmpty())
            numbers.append(std::move(number));
    }
    co_return numbers;
}

QCoro::Task<BotPhoneNumber> TextingApi::claimPhoneNumber(QString botId, QString number)
{
    Json body = Json::object();
    // The number goes out exactly as offered. Passing the display form from formatPhoneNumber()
    // would send a different text.
    body["e164"] = json::fromString(number);
    QCoro::Task<Json> claiming = m_request(QStringLiteral("POST"), botPath(botId, "/phone-number"),
                                           std::move(body), std::nullopt);
    const Json reply = co_await std::move(claiming);
    const Json &claimed = json::member(reply, "number");
    // A claim has to end with a number, so a reply without one is an error here. In
    // textingStatus() the same gap is normal and means that the bot has none.
    if (!claimed.is_object())
        throw ControlPlaneException(QStringLiteral("The phone number response is invalid."));
    co_return BotPhoneNumber::fromPayload(claimed);
}

QCoro::Task<> TextingApi::releasePhoneNumber(QString botId)
{
    QCoro::Task<Json> releasing = m_request(
        QStringLiteral("DELETE"), botPath(botId, "/phone-number"), std::nullopt, std::nullopt);
    // The reply's content is ignored, but the await is still needed: it makes the task finish only
    // after the request has, and it passes a failure on to the caller.
    co_await std::move(releasing);
}

QCoro::Task<QList<TextThreadSummary>> TextingApi::textThreads(QString botId)
{
    // m_pages gives back the body unparsed, which is what allows the parsing to happen elsewhere.
    QCoro::Task<QByteArray> listing =
        m_pages(QStringLiteral("GET"), botPath(botId, "/texts"), std::nullopt, std::nullopt);
    QByteArray reply = co_await std::move(listing);
    // The bytes are moved, not copied, into the reading task, so `reply` must not be used after
    // this.
    QCoro::Task<QList<TextThreadSummary>> reading =
        reply::readReplyOffThread<QList<TextThreadSummary>>(std::move(reply), &textThreadsOfReply);
    co_return co_await std::move(reading);
}

QCoro::Task<TextThreadPage> TextingApi::textThread(QString botId, QString threadId)
{
    // Checked before the path is built, because textThreadPath() inserts the id as it stands. An
    // id containing a slash would otherwise change which path is requested.
    if (!isUuid(threadId))
        throw ControlPlaneException(QStringLiteral("This conversation is invalid."));
    QCoro::Task<QByteArray> opening = m_pages(
        QStringLiteral("GET"), textThreadPath(botId, threadId), std::nullopt, std::nullopt);
    QByteArray reply = co_await std::move(opening);
    QCoro::Task<TextThreadPage> reading =
        reply::readReplyOffThread<TextThreadPage>(std::move(reply), &TextThreadPage::fromPayload);
    co_return co_await std::move(reading);
}

QCoro::Task<> TextingApi::markTextThreadRead(QString botId, QString threadId)
{
    // There is no UUID check or exception at this point, unlike in textThread(); ids that aren't
    // UUIDs are left to the shared helper. It gets the JSON requester, since marking brings back
    // no long page.
    QCoro::Task<> marking =
        control_plane::markThreadRead(m_request, std::move(botId), QStringLiteral("/texts/"),
                                      std::move(threadId), QStringLiteral("text"));
    co_await std::move(marking);
}

} // namespace orvo
