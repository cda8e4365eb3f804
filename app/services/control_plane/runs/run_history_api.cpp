/*
 * Loads a conversation's runs page by page and fetches the chat state of chosen runs. A history
 * reply passes through historyPage, which refuses runs of another bot or conversation and a cursor
 * that could not lead to older runs. The accepted cursor is handed back as nextBefore, and the
 * caller passes it in again as `before` for the next page. The chat state reply is left to
 * ChatFeedPage::fromJson.
 */
#include "services/control_plane/runs/run_history_api.h"

#include "core/json.h"
#include "services/control_plane/gateway/control_plane_exception.h"
#include "services/control_plane/gateway/identifiers.h"

namespace orvo {
namespace {

// Serves both as the limit sent and as the most runs accepted, so a reply of 26 is refused.
constexpr std::size_t kHistoryPageSize = 25;
constexpr qsizetype kStateMaxRuns = 25;

[[noreturn]] void invalidHistory()
{
    throw ControlPlaneException(QStringLiteral("The Orvo server returned invalid history."));
}
[[noreturn]] void invalidHistoryCursor()
{
    throw ControlPlaneException(
        QStringLiteral("The Orvo server returned an invalid history cursor."));
}

RunHistoryPage historyPage(const Json &reply, const QString &botId, const QString &conversationId,
                           const std::optional<QString> &before)
{
    const Json &runsList = json::member(reply, "runs");
    if (!runsList.is_array() || runsList.size() > kHistoryPageSize)
        invalidHistory();
    // Presence is asked separately from the value: a reply without has_more is accepted, but one
    // where it is null is refused.
    const bool hasMoreKey = reply.contains("has_more");
    const Json &hasMore = json::member(reply, "has_more");
    if (hasMoreKey && !hasMore.is_boolean())
        invalidHistory();

    RunHistoryPage page;
    for (const Json &entry : runsList)
        page.runs.append(AgentRun::fromJson(entry));
    for (const AgentRun &run : page.runs) {
        if (run.botId != botId || run.conversationId != conversationId)
            throw ControlPlaneException(
                QStringLiteral("The Orvo server returned history for another conversation."));
    }

    // Tells a server that reported no further runs from one that did not report at all; in the
    // second case next_before is not looked at.
    page.hasMoreReported = hasMoreKey;
    if (!hasMoreKey)
        return page;
    const Json &nextBefore = json::member(reply, "next_before");
    if (hasMore.get<bool>()) {
        // The cursor goes into the next request's path, so it must be a run id itself.
        const auto cursor = json::stringOrNone(nextBefore);
        // The emptiness test also guards the call to last() below.
        if (!cursor || !isUuid(*cursor) || page.runs.isEmpty())
            invalidHistoryCursor();
        const QString lowered = cursor->toLower();
        // The cursor must name the last run of this page and differ from the one just used. If a
        // request before run X came back with X as the next cursor, a caller following it would
        // load the same page forever.
        if ((before && lowered == before->toLower()) || lowered != page.runs.last().id)
            invalidHistoryCursor();
        page.nextBefore = lowered;
    } else if (!nextBefore.is_null()) {
        // A cursor alongside has_more = false contradicts itself, so the page is refused rather
        // than the cursor ignored.
        invalidHistoryCursor();
    }
    return page;
}

} // namespace

RunHistoryApi::RunHistoryApi(ControlPlaneRequester request) : m_request(std::move(request)) {}

QCoro::Task<RunHistoryPage> RunHistoryApi::getRunHistory(QString botId, QString conversationId,
                                                         std::optional<QString> before)
{
    const QString path =
        QStringLiteral("/v1/computers/") + control_plane::botPath(botId) + QStringLiteral("/runs");
    form::QueryPairs query = {{QStringLiteral("conversation_id"), conversationId},
                              {QStringLiteral("limit"), QString::number(kHistoryPageSize)}};
    if (before)
        query.emplace_back(QStringLiteral("before"), runs::runPath(*before));
    const Json reply =
        co_await m_request(QStringLiteral("GET"), path, std::nullopt, std::move(query));
    co_return historyPage(reply, botId, conversationId, before);
}

QCoro::Task<ChatFeedPage> RunHistoryApi::getChatHistoryState(QString botId, QStringList runIds)
{
    // Checked before any path is built; 25 IDs pass and 26 throw.
    if (runIds.size() > kStateMaxRuns)
        throw ControlPlaneException(QStringLiteral("Too many exchanges."));
    QStringList segments;
    segments.reserve(runIds.size());
    for (const QString &runId : runIds)
        segments.append(runs::runPath(runId));
    const QString path = QStringLiteral("/v1/computers/") + control_plane::botPath(botId) +
                         QStringLiteral("/chat/state");
    form::QueryPairs query = {{QStringLiteral("run_ids"), segments.join(QLatin1Char(','))}};
    const Json reply =
        co_await m_request(QStringLiteral("GET"), path, std::nullopt, std::move(query));
    co_return ChatFeedPage::fromJson(reply);
}

} // namespace orvo
