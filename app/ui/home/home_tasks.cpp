#include "ui/home/home_tasks.h"

#include "core/ignored_failure.h"
#include "services/control_plane/gateway/control_plane_exception.h"
#include "services/store/app_store.h"

namespace orvo::home_tasks {

QCoro::Task<> ignoringFailure(QCoro::Task<> task, const char *reason)
{
    try {
        co_await std::move(task);
    } catch (...) {
        ignoreFailure(reason);
    }
}

QCoro::Task<bool> succeeded(QCoro::Task<> task, const char *reason)
{
    try {
        co_await std::move(task);
    } catch (...) {
        ignoreFailure(reason);
        co_return false;
    }
    co_return true;
}

void detach(QCoro::Task<> task, const char *reason)
{
    ignoringFailure(std::move(task), reason);
}

QString failureMessage(const std::exception_ptr &failure, const QString &fallback)
{
    try {
        std::rethrow_exception(failure);
    } catch (const ControlPlaneException &error) {
        return error.message();
    } catch (...) {
        return fallback;
    }
}

QCoro::Task<> rewriteMessagesWithId(std::shared_ptr<AppStore> store, QString id,
                                    MessageChange change, SessionGuard guard)
{
    QCoro::Task<> rewriting = store->rewriteMessagesWithIds(
        {id},
        [id, change](const QString &, const ChatMessagePtr &message) -> ChatMessagePtr {
            if (message->id != id)
                return message;
            std::optional<ChatMessage> changed = change(*message);
            return changed ? std::make_shared<const ChatMessage>(std::move(*changed)) : message;
        },
        std::move(guard));
    co_await std::move(rewriting);
}

QCoro::Task<> removeMessagesWithId(std::shared_ptr<AppStore> store, QString id, SessionGuard guard)
{
    QCoro::Task<> removing = store->rewriteMessagesWithIds(
        {id},
        [id](const QString &, const ChatMessagePtr &message) {
            return message->id == id ? nullptr : message;
        },
        std::move(guard));
    co_await std::move(removing);
}

} // namespace orvo::home_tasks
