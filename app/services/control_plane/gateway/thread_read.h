#pragma once

#include "services/control_plane/gateway/control_plane_requester.h"

#include <QCoro/QCoroTask>

#include <QString>

namespace orvo::control_plane {

// Marks one of a bot's mail or text threads read: POST "/v1/computers/{bot}<threads>{thread}/read"
// without body, the thread id as given. An id that is not a UUID cannot name a thread (opening it
// is refused), so the call then completes at once without a request, before the bot id is
// checked, and logs one line naming `kind` ("mail", "text") but not the id.
QCoro::Task<> markThreadRead(ControlPlaneRequester request, QString botId, QString threads,
                             QString threadId, QString kind);

} // namespace orvo::control_plane
