/*
 * Small coroutine helpers for home code that waits, sleeps or edits stored messages.
 * ignoringFailure and succeeded await a task and swallow whatever it throws, detach builds on the
 * former for work nobody awaits, and sleepFor turns a clock callback into something awaitable. The
 * two message functions go through the same store call and differ in what their callback returns.
 */
#include "ui/home/home_tasks.h"

#include "core/clock.h"
#include "core/completion.h"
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
    // QCoro tasks start at once and run on after their Task object is dropped, so discarding the
    // result cancels nothing.
    ignoringFailure(std::move(task), reason);
}

namespace {

// Wakes the sleeper when its call runs, or when the clock drops the call unrun (a clock that goes
// away with calls still due): a sleep never outlives its clock, so no waiting step is left behind.
class SleepWaker {
public:
    explicit SleepWaker(Completion<bool> woke) : m_woke(std::move(woke)) {}
    ~SleepWaker() { m_woke.complete(false); }
    Q_DISABLE_COPY(SleepWaker)
    void wake() const { m_woke.complete(true); }

private:
    Completion<bool> m_woke;
};

} // namespace

QCoro::Task<> sleepFor(Clock &clock, std::int64_t millis)
{
    Completion<bool> woke;
    {
        // The inner scope ends before the await, leaving the scheduled call as the waker's sole
        // owner. Kept alive here, the waker would not be destroyed with a dropped call, and the
        // sleep would not end.
        auto waker = std::make_shared<SleepWaker>(woke);
        clock.schedule(millis, [waker] { waker->wake(); });
    }
    co_await woke.wait();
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
            // Null removes the message; the same pointer keeps it.
            return message->id == id ? nullptr : message;
        },
        std::move(guard));
    co_await std::move(removing);
}

} // namespace orvo::home_tasks
