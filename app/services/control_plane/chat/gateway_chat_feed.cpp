/*
 * Fetches feed pages after a sequence, and the chat state of given runs, and reads both replies
 * with ChatFeedPage::fromJson. Both methods check their arguments and form path and query before
 * the request is awaited. The feed goes through chatRequest, the run state through frameRequest.
 */
#include "services/control_plane/chat/gateway_chat_feed.h"

#include "core/json.h"
#include "services/control_plane/gateway/control_plane_exception.h"
#include "services/control_plane/gateway/identifiers.h"

namespace orvo {
namespace {

constexpr int kFeedPageSize = 200;
constexpr qsizetype kStateMaxRuns = 25;

QString chatPath(const QString &botId, const char *leaf)
{
    return QStringLiteral("/v1/computers/") + control_plane::botPath(botId) +
           QStringLiteral("/chat/") + QLatin1String(leaf);
}

} // namespace

QCoro::Task<ChatFeedPage> GatewayChatFeed::getChatFeed(QString botId, std::int64_t afterSequence)
{
    if (afterSequence < 0)
        throw ControlPlaneException(QStringLiteral("The chat update cursor is invalid."));
    const QString path = chatPath(botId, "feed");
    form::QueryPairs query = {{QStringLiteral("after_seq"), QString::number(afterSequence)},
                              {QStringLiteral("limit"), QString::number(kFeedPageSize)}};
    const Json reply =
        co_await chatRequest(QStringLiteral("GET"), path, std::nullopt, std::move(query));
    co_return ChatFeedPage::fromJson(reply);
}

QCoro::Task<ChatFeedPage> GatewayChatFeed::getChatHistoryState(QString botId, QStringList runIds)
{
    // 25 ids pass and 26 are refused. An empty list is not refused: it sends run_ids with an empty
    // value.
    if (runIds.size() > kStateMaxRuns)
        throw ControlPlaneException(QStringLiteral("Too many exchanges."));
    QStringList segments;
    segments.reserve(runIds.size());
    // All ids are converted before the request, so one bad id stops the whole call.
    for (const QString &runId : runIds)
        segments.append(runs::runPath(runId));
    const QString path = chatPath(botId, "state");
    form::QueryPairs query = {{QStringLiteral("run_ids"), segments.join(QLatin1Char(','))}};
    const Json reply =
        co_await frameRequest(QStringLiteral("GET"), path, std::nullopt, std::move(query));
    co_return ChatFeedPage::fromJson(reply);
}

} // namespace orvo
