/*
 * Fetches a bot's peer messages and hand-offs with two GET requests that overlap, then turns both
 * replies into one snapshot. Each request is wrapped in settle, which stores its reply or its
 * exception in a shared TwoReplies instead of throwing. loadPeerActivity waits for both wrappers
 * before it looks at the outcome, so one failure discards the other list too.
 */
#include "services/control_plane/peer_activity/peer_activity_api.h"

#include "core/json.h"
#include "services/control_plane/gateway/control_plane_exception.h"
#include "services/control_plane/gateway/identifiers.h"

#include <array>
#include <exception>

namespace orvo {
namespace {

constexpr int kPageSize = 50;

// The outcomes of two requests that run at the same time; the failure that came first wins.
struct TwoReplies {
    // Slot 0 belongs to the messages request and slot 1 to the hand-offs request, in both arrays.
    std::array<std::optional<Json>, 2> replies;
    std::array<std::exception_ptr, 2> errors;
    int firstFailure = -1;
};

// Holds its own share of the outcome, so the slots outlive a caller that goes away while the
// request is pending.
QCoro::Task<> settle(QCoro::Task<Json> request, std::shared_ptr<TwoReplies> outcome, int index)
{
    try {
        outcome->replies[index] = co_await std::move(request);
    } catch (...) {
        outcome->errors[index] = std::current_exception();
        // Kept once set: if hand-offs fail first and messages later, this stays 1 and the
        // hand-offs error is the one rethrown.
        if (outcome->firstFailure < 0)
            outcome->firstFailure = index;
    }
}

} // namespace

PeerActivityApi::PeerActivityApi(ControlPlaneRequester request) : m_request(std::move(request)) {}

QCoro::Task<PeerActivitySnapshot>
PeerActivityApi::loadPeerActivity(QString botId, std::int64_t afterHandoffSequence,
                                  std::int64_t afterMessageSequence)
{
    if (afterHandoffSequence < 0 || afterMessageSequence < 0)
        throw ControlPlaneException(QStringLiteral("The peer activity cursor is invalid."));
    const QString bot = QStringLiteral("/v1/computers/") + control_plane::botPath(botId);
    const QString limit = QString::number(kPageSize);

    auto outcome = std::make_shared<TwoReplies>();
    QCoro::Task<Json> messagesRequest = m_request(
        QStringLiteral("GET"), bot + QStringLiteral("/peer-messages"), std::nullopt,
        form::QueryPairs{{QStringLiteral("direction"), QStringLiteral("all")},
                         {QStringLiteral("after_seq"), QString::number(afterMessageSequence)},
                         {QStringLiteral("limit"), limit}});
    // A QCoro task starts when it is created, so this request is under way before the second one
    // is built.
    QCoro::Task<> messages = settle(std::move(messagesRequest), outcome, 0);
    QCoro::Task<Json> handoffsRequest = m_request(
        QStringLiteral("GET"), bot + QStringLiteral("/peer-handoffs"), std::nullopt,
        form::QueryPairs{{QStringLiteral("after_seq"), QString::number(afterHandoffSequence)},
                         {QStringLiteral("limit"), limit}});
    QCoro::Task<> handoffs = settle(std::move(handoffsRequest), outcome, 1);
    co_await std::move(messages);
    co_await std::move(handoffs);
    // With no failure recorded, both replies hold a value, which the dereferences below rely on.
    if (outcome->firstFailure >= 0)
        std::rethrow_exception(outcome->errors[outcome->firstFailure]);

    PeerActivitySnapshot snapshot;
    snapshot.messages = peer_activity::messagesPage(*outcome->replies[0], afterMessageSequence);
    snapshot.handoffs = peer_activity::handoffsPage(*outcome->replies[1], afterHandoffSequence);
    co_return snapshot;
}

} // namespace orvo
