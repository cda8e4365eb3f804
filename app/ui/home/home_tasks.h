#pragma once

#include "core/session_guard.h"
#include "models/chat_records.h"
#include "services/control_plane/gateway/control_plane_errors.h"

#include <QCoro/QCoroTask>

#include <QString>

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace orvo {
class AppStore;
class Clock;
} // namespace orvo

namespace orvo::home_tasks {

// Awaits `task` and drops its failure through ignoreFailure; `reason` completes "Ignored a
// failure while …".
QCoro::Task<> ignoringFailure(QCoro::Task<> task, const char *reason);

// Awaits `task`: true when it succeeded, false after dropping its failure as ignoringFailure does.
QCoro::Task<bool> succeeded(QCoro::Task<> task, const char *reason);

// Starts work the home does not wait for; its failures are its own business.
void detach(QCoro::Task<> task, const char *reason);

// Completes after `millis` on `clock`.
QCoro::Task<> sleepFor(Clock &clock, std::int64_t millis);

// The sentence of a ControlPlaneException, else `fallback` (the gateway's helper, by its home name).
using ::orvo::failureMessage;

// Rewrites every stored message with `id`, in any conversation, through `change`: none leaves the
// message as it is. Fails as AppStore::rewriteMessages does.
using MessageChange = std::function<std::optional<ChatMessage>(const ChatMessage &)>;
QCoro::Task<> rewriteMessagesWithId(std::shared_ptr<AppStore> store, QString id,
                                    MessageChange change, SessionGuard guard);
// Drops every stored message with `id`.
QCoro::Task<> removeMessagesWithId(std::shared_ptr<AppStore> store, QString id, SessionGuard guard);

} // namespace orvo::home_tasks
