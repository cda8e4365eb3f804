/*
 * Fetches one page of a bot's chat feed after a given sequence. getChatFeed checks the cursor,
 * forms path and query, awaits the GET through the requester and hands the raw bytes to
 * ChatFeedPage::fromReply. Failures that mean the server has no feeds become ChatFeedsUnavailable;
 * other failures pass through unchanged.
 */
#include "services/control_plane/chat/chat_feed_api.h"

#include "core/json.h"
#include "services/control_plane/gateway/chat_errors.h"
#include "services/control_plane/gateway/control_plane_exception.h"
#include "services/control_plane/gateway/identifiers.h"

namespace orvo {
namespace {

constexpr int kFeedPageSize = 200;

QString chatPath(const QString &botId, const char *leaf)
{
    return QStringLiteral("/v1/computers/") + control_plane::botPath(botId) +
           QStringLiteral("/chat/") + QLatin1String(leaf);
}

// A server without feeds answers the route as unknown (404 with no error code of its own) or as
// not implemented.
bool offersNoFeeds(const ControlPlaneException &failure)
{
    const std::optional<int> status = failure.statusCode();
    // An absent status equals neither number, so a failure without one returns false. So does a
    // 404 that carries a code.
    return status == 501 || (status == 404 && !failure.code());
}

} // namespace

ChatFeedApi::ChatFeedApi(ControlPlaneTextRequester request) : m_request(std::move(request)) {}

QCoro::Task<ChatFeedPage> ChatFeedApi::getChatFeed(QString botId, std::int64_t afterSequence)
{
    if (afterSequence < 0)
        throw ControlPlaneException(QStringLiteral("The chat update cursor is invalid."));
    const QString path = chatPath(botId, "feed");
    form::QueryPairs query = {{QStringLiteral("after_seq"), QString::number(afterSequence)},
                              {QStringLiteral("limit"), QString::number(kFeedPageSize)}};
    QByteArray reply;
    try {
        QCoro::Task<QByteArray> reading =
            chatTextRequest(m_request, QStringLiteral("GET"), path, std::nullopt, std::move(query));
        reply = co_await std::move(reading);
    } catch (const ControlPlaneException &failure) {
        if (offersNoFeeds(failure))
            throw ChatFeedsUnavailable();
        throw;
    }
    // Parsing stays outside the try block, so a malformed page is not mistaken for a server
    // without feeds.
    co_return ChatFeedPage::fromReply(reply);
}

} // namespace orvo
