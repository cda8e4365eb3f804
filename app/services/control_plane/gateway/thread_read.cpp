/*
 * Checks the thread id, then sends the request and waits for it. The reply is dropped, but a
 * failure or an invalid bot id throws to whoever awaits the task.
 */
#include "services/control_plane/gateway/thread_read.h"

#include "core/json.h"
#include "core/patterns.h"
#include "services/control_plane/gateway/identifiers.h"

#include <QtGlobal>

namespace orvo::control_plane {

QCoro::Task<> markThreadRead(ControlPlaneRequester request, QString botId, QString threads,
                             QString threadId, QString kind)
{
    if (!isUuid(threadId)) {
        qInfo("Skipped marking a %s thread read: its id is not a UUID.", qPrintable(kind));
        co_return;
    }
    // `threads` is inserted as it stands, so it must bring its own slashes: "/x/" gives
    // "/v1/computers/{bot}/x/{thread}/read".
    const QString path = QStringLiteral("/v1/computers/") + botPath(botId) + threads + threadId +
                         QStringLiteral("/read");
    QCoro::Task<Json> marking = request(QStringLiteral("POST"), path, std::nullopt, std::nullopt);
    co_await std::move(marking);
}

} // namespace orvo::control_plane
