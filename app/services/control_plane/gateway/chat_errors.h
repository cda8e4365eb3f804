#pragma once

#include "core/json_fwd.h"
#include "services/control_plane/gateway/control_plane_exception.h"
#include "services/control_plane/gateway/control_plane_requester.h"

#include <QString>

#include <optional>

// The sentences of the chat operations' own error codes, looked up on top of the general mapping:
// the base table always, the forward table for forwards, the route table for the feed and
// reactions (not for sending a run).
namespace orvo::chat_errors {

struct Tables {
    bool chatRoute = true;
    bool forward = false;
};

// The sentence for `code` from the first applicable table that has it; none otherwise.
std::optional<QString> sentence(const QString &code, Tables tables);

// The failure with the table's sentence and the same status and code; unchanged when the failure
// has no code or no applicable table knows it.
ControlPlaneException translated(const ControlPlaneException &failure, Tables tables);

} // namespace orvo::chat_errors

namespace orvo {

// The JSON call of the chat operations over `request`: a refusal whose code one of the chat tables
// knows gets that table's sentence (same status and code); everything else passes unchanged.
QCoro::Task<Json> chatRequest(ControlPlaneRequester request, QString method, QString path,
                              std::optional<Json> body, std::optional<form::QueryPairs> query,
                              chat_errors::Tables tables = {});
// The same over the call that hands back the reply's body unread.
QCoro::Task<QByteArray> chatTextRequest(ControlPlaneTextRequester request, QString method,
                                        QString path, std::optional<Json> body,
                                        std::optional<form::QueryPairs> query,
                                        chat_errors::Tables tables = {});

} // namespace orvo
