// The hooks of the server history search: a searcher of one bot's chat history and a reader of a
// hit's full message, both bound to the session they were made in.
#include "ui/home/home_state.h"

#include "services/store/app_store.h"

namespace orvo {

namespace {

// Everything is taken by value, because the coroutine goes on after its caller has returned.
QCoro::Task<ChatSearchPage> searchHistoryUnderGuard(QPointer<OrvoHomeState> owner,
                                                    SessionGuard guard, QString botId,
                                                    QString query, std::optional<QString> before)
{
    if (!owner || !guard())
        throw AppStoreSessionEnded();
    QCoro::Task<ChatSearchPage> searching = owner->withControlPlane<ChatSearchPage>(
        [botId, query, before](ControlPlaneGateway &gateway) {
            return gateway.chatSearch().searchChat(botId, query, before);
        });
    ChatSearchPage page = co_await std::move(searching);
    // The home may be gone or the session over by the time the answer arrives. Throwing here drops
    // the page instead of handing one session's history to the next.
    if (!owner || !guard())
        throw AppStoreSessionEnded();
    co_return page;
}

QCoro::Task<QString> readSearchHitUnderGuard(QPointer<OrvoHomeState> owner, SessionGuard guard,
                                             ChatSearchItem item)
{
    if (!owner || !guard())
        throw AppStoreSessionEnded();
    QCoro::Task<QString> reading =
        owner->withControlPlane<QString>([item](ControlPlaneGateway &gateway) {
            return gateway.chatSearch().readSearchMessage(item);
        });
    QString text = co_await std::move(reading);
    if (!owner || !guard())
        throw AppStoreSessionEnded();
    co_return text;
}

} // namespace

OrvoHomeState::HistorySearcher OrvoHomeState::searchHistoryFor(const QString &botId)
{
    // Without a configured control plane the searcher returned is empty, so a caller has to test
    // it before calling it.
    if (!controlPlaneConfigured())
        return {};
    QPointer<OrvoHomeState> owner(this);
    // The guard is captured once, when the searcher is made, and not at each search. A searcher
    // kept past its session therefore throws AppStoreSessionEnded instead of searching under the
    // new one.
    return [owner, guard = captureSessionGuard(), botId](QString query,
                                                         std::optional<QString> before) {
        return searchHistoryUnderGuard(owner, guard, botId, std::move(query), std::move(before));
    };
}

OrvoHomeState::SearchMessageReader OrvoHomeState::searchMessageReader()
{
    // The pointer does not keep the home alive. If the home is destroyed first, it reads as null
    // and the call throws.
    QPointer<OrvoHomeState> owner(this);
    return [owner, guard = captureSessionGuard()](ChatSearchItem item) {
        return readSearchHitUnderGuard(owner, guard, std::move(item));
    };
}

} // namespace orvo
