/*
 * Searches a bot's chat and fetches the full text of one hit. searchChat sends a single request
 * and leaves the reply to ChatSearchPage::fromJson. readSearchMessage makes two requests in order,
 * the run and then one of its events, and compares both with the hit before messageText builds the
 * text from the event's payload. A mismatch ends in the same "no longer available" error.
 */
#include "services/control_plane/chat_search/chat_search_api.h"

#include "core/errors.h"
#include "core/json.h"
#include "core/patterns.h"
#include "core/text.h"

namespace orvo {
namespace {

constexpr int kQueryMaxUnits = 200;

[[noreturn]] void unavailable()
{
    throw FormatError(QStringLiteral("The message is no longer available."));
}

// Accepts 1 to 63 characters, starting with a letter or digit. No slash, percent sign or space can
// occur, so searchChat puts the id into the path without escaping.
bool isBotId(const QString &botId)
{
    static const QRegularExpression pattern =
        anchored(QStringLiteral("[A-Za-z0-9][A-Za-z0-9_.-]{0,62}"));
    return fullMatch(pattern, botId);
}

QString fileLine(const QString &filename)
{
    return QStringLiteral("File: ") + filename;
}

// The text of the hit's message from its event's payload.
QString messageText(const QString &eventType, const Json &payload)
{
    // A missing title or message counts as empty and the line break stays: title "A" and message
    // "B" give two lines.
    if (eventType == u"owner_alert") {
        const QString title =
            json::stringOrNone(json::member(payload, "title")).value_or(QString());
        const QString message =
            json::stringOrNone(json::member(payload, "message")).value_or(QString());
        return title + QLatin1Char('\n') + message;
    }
    if (eventType == u"assistant_attachment") {
        // Without a file name this falls through to the content below, which must then be there.
        if (const auto filename = json::stringOrNone(json::member(payload, "filename")))
            return fileLine(*filename);
    }
    const auto content = json::stringOrNone(json::member(payload, "content"));
    if (!content)
        unavailable();
    QString text = *content;
    const Json &attachments = json::member(payload, "attachments");
    // Only user messages get a further line for each named attachment; entries without a filename
    // string add nothing.
    if (eventType == u"user_message" && attachments.is_array()) {
        for (const Json &attachment : attachments) {
            if (const auto filename = json::stringOrNone(json::member(attachment, "filename")))
                text += QLatin1Char('\n') + fileLine(*filename);
        }
    }
    return text;
}

} // namespace

ChatSearchApi::ChatSearchApi(ControlPlaneRequester request) : m_request(std::move(request)) {}

QCoro::Task<ChatSearchPage> ChatSearchApi::searchChat(QString botId, QString query,
                                                      std::optional<QString> before)
{
    const QString trimmedQuery = text::trimmed(query);
    // The length is taken from the query as typed, so 199 letters and two spaces are refused
    // although the trimmed text would fit. A bad bot id fails with the same sentence.
    if (!isBotId(botId) || trimmedQuery.isEmpty() || query.size() > kQueryMaxUnits)
        throw FormatError(QStringLiteral("Enter up to 200 characters to search."));
    form::QueryPairs parameters = {{QStringLiteral("q"), trimmedQuery},
                                   {QStringLiteral("limit"), QStringLiteral("25")}};
    if (before)
        parameters.emplace_back(QStringLiteral("before"), *before);
    const Json reply = co_await m_request(QStringLiteral("GET"),
                                          QStringLiteral("/v1/computers/") + botId +
                                              QStringLiteral("/chat/search"),
                                          std::nullopt, std::move(parameters));
    co_return ChatSearchPage::fromJson(reply, before, botId);
}

QCoro::Task<QString> ChatSearchApi::readSearchMessage(ChatSearchItem hit)
{
    // The hit may come from anywhere; only a well-formed run id goes into the path.
    if (!isLowerUuid(hit.runId) || hit.sequence < 1)
        unavailable();
    const QString runPath = QStringLiteral("/v1/runs/") + hit.runId;
    const Json runReply =
        co_await m_request(QStringLiteral("GET"), runPath, std::nullopt, std::nullopt);
    const Json &run = json::member(runReply, "run");
    // The run must be the one asked for and belong to the hit's bot before its events are
    // requested.
    if (!run.is_object() || json::stringOrNone(json::member(run, "id")) != hit.runId ||
        json::stringOrNone(json::member(run, "bot_id")) != hit.botId)
        unavailable();

    // Asking for one event after sequence - 1 aims at the hit itself: for sequence 7, after_seq is
    // 6. If event 7 is gone and 8 comes back instead, the seq check below refuses it.
    form::QueryPairs eventQuery = {{QStringLiteral("after_seq"), QString::number(hit.sequence - 1)},
                                   {QStringLiteral("limit"), QStringLiteral("1")}};
    const Json eventsReply =
        co_await m_request(QStringLiteral("GET"), runPath + QStringLiteral("/events"), std::nullopt,
                           std::move(eventQuery));
    const Json &events = json::member(eventsReply, "events");
    if (!events.is_array() || events.size() != 1)
        unavailable();
    const Json &event = events.front();
    if (!event.is_object() || json::toInt64(json::member(event, "seq")) != hit.sequence ||
        json::stringOrNone(json::member(event, "event_type")) != hit.eventType)
        unavailable();
    const Json &payload = json::member(event, "data_json");
    if (!payload.is_object())
        unavailable();
    co_return messageText(hit.eventType, payload);
}

} // namespace orvo
