// The home's binding of the attention inbox: the request function that runs each inbox call on a
// gateway of its own under the session guard, and the notification for new items.
#include "core/ignored_failure.h"
#include "services/attention/attention_inbox.h"
#include "services/control_plane/attention_inbox/inbox_item.h"
#include "services/control_plane/runs/agent_runs.h"
#include "services/notifications/orvo_notifications.h"
#include "ui/home/home_state.h"

#include "core/json.h"

#include <QUrl>

namespace orvo {
namespace {

// An id holding a slash shows why the decoding comes after the split: "a%2Fb" stays one segment
// there and becomes "a/b" here. An index past the end gives an empty string.
QString homeInboxSegment(const QStringList &segments, qsizetype index)
{
    // The inbox encoded the id as one path segment; the gateway encodes it again.
    return QUrl::fromPercentEncoding(segments.value(index).toUtf8());
}

// Turns the inbox's method and path into a typed gateway call. GET lists; anything else is told
// apart by the last path segment alone, and whatever is not "answer" is a dismissal, so a further
// kind of call needs a branch of its own before the else. Only a pointer to the gateway is kept,
// which must stay valid until the task ends.
QCoro::Task<Json> homeInboxOnGateway(ControlPlaneGateway *gateway, QString method, QString path,
                                     std::optional<Json> body,
                                     std::optional<form::QueryPairs> query)
{
    if (method == u"GET") {
        std::optional<QString> cursor;
        // A missing query counts as an empty one, which leaves the cursor unset. Of several
        // cursors the last one wins, and other names are passed over.
        for (const auto &[name, value] : query.value_or(form::QueryPairs{})) {
            if (name == u"cursor")
                cursor = value;
        }
        QCoro::Task<Json> listing = gateway->attentionInbox().listAttentionInbox(cursor);
        co_return co_await std::move(listing);
    }
    // "/v1/runs/{run}/answer" or "/v1/account/inbox/{item}/dismiss".
    const QStringList segments = path.mid(1).split(u'/');
    // With the leading slash cut, "/v1/runs/r1/answer" splits into v1, runs, r1, answer, so the
    // run is at index 2; in "/v1/account/inbox/i7/dismiss" the item is at index 3.
    if (segments.last() == u"answer") {
        const Json sent = body.value_or(Json::object());
        QCoro::Task<> answering = gateway->runs().answerRunQuestion(
            homeInboxSegment(segments, 2),
            json::stringOrNone(json::member(sent, "question_id")).value_or(QString()),
            json::stringOrNone(json::member(sent, "answer")).value_or(QString()));
        co_await std::move(answering);
    } else {
        QCoro::Task<> dismissing =
            gateway->attentionInbox().dismissAttentionItem(homeInboxSegment(segments, 3));
        co_await std::move(dismissing);
    }
    co_return Json::object();
}

QCoro::Task<Json> homeInboxCall(QPointer<OrvoHomeState> home, SessionGuard guard, QString method,
                                QString path, std::optional<Json> body,
                                std::optional<form::QueryPairs> query)
{
    const QString changed = QStringLiteral("Your account changed.");
    if (!home || !guard())
        throw ControlPlaneException(changed);
    QCoro::Task<Json> running =
        home->withControlPlane<Json>([method, path, body, query](ControlPlaneGateway &gateway) {
            return homeInboxOnGateway(&gateway, method, path, body, query);
        });
    Json reply = co_await std::move(running);
    // Checked again because the account may have changed during the request; the reply then
    // belongs to the earlier one and is dropped.
    if (!home || !guard())
        throw ControlPlaneException(changed);
    co_return reply;
}

QCoro::Task<> homeInboxNotice(OrvoNotifications *notifications, QPointer<OrvoHomeState> home,
                              SessionGuard guard)
{
    try {
        QCoro::Task<> showing = notifications->show(
            QStringLiteral("Orvo needs you"),
            QStringLiteral("Open Orvo to review new questions and alerts."), [home, guard] {
                // The notification can be clicked long after it was posted, so the click opens the
                // inbox only while the same home and session are still there.
                if (home && guard())
                    home->showInbox();
            });
        co_await std::move(showing);
    } catch (...) {
        ignoreFailure("posting the new inbox items notification");
    }
}

} // namespace

void OrvoHomeState::bindInbox()
{
    QPointer<OrvoHomeState> self(this);
    // The source makes a new requester each time it is asked, with the guard of that moment. The
    // callback below keeps the one guard captured at binding, and stays silent once that session
    // is over.
    controllers.attentionInbox->setRequestSource(
        [self]() { return self ? self->inboxRequester() : ControlPlaneRequester{}; });
    const SessionGuard guard = captureSessionGuard();
    controllers.attentionInbox->setNewItemsCallback([self, guard](const QList<InboxItem> &items) {
        if (self && guard())
            self->notifyNewInboxItems(items);
    });
}

ControlPlaneRequester OrvoHomeState::inboxRequester()
{
    QPointer<OrvoHomeState> self(this);
    SessionGuard guard = captureSessionGuard();
    return [self, guard](QString method, QString path, std::optional<Json> body,
                         std::optional<form::QueryPairs> query) {
        return homeInboxCall(self, guard, std::move(method), std::move(path), std::move(body),
                             std::move(query));
    };
}

void OrvoHomeState::notifyNewInboxItems(const QList<InboxItem> &items)
{
    if (items.isEmpty() || session.appResumed)
        return;
    // The task is not awaited: it runs on by itself, and homeInboxNotice catches its own failures
    // because nobody here would receive them.
    homeInboxNotice(m_environment.notifications, QPointer<OrvoHomeState>(this),
                    captureSessionGuard());
}

void OrvoHomeState::showInbox()
{
    emit inboxOpenRequested();
}

} // namespace orvo
