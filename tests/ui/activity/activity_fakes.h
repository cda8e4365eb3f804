/*
 * Makes sample activity data and coroutine loaders whose answers a test decides in advance. A test
 * and its loader share one script object through a shared_ptr: the test queues answers there, the
 * loader lambda notes the call and hands over to a coroutine, and that takes the front answer and
 * runs it. With hold set before the call, the coroutine first waits on the gate until release(),
 * which lets a test look at the loading state in between.
 */
#pragma once

#include "core/completion.h"
#include "core/json.h"
#include "services/control_plane/gateway/control_plane_exception.h"
#include "support/test_bots.h"
#include "ui/home/account/account_dialog_requests.h"

#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

// Scripted stand-ins for the home's page loader, run loader and attachment opener.
namespace orvo::test {

// The id feeds the title and the summary, so a3 reads "Task a3". The instant is the same for all
// items, so time can't tell them apart.
inline BotActivity activityItem(const QString &botId, const QString &id,
                                const QString &status = QStringLiteral("completed"),
                                std::optional<QString> runId = std::nullopt)
{
    BotActivity item;
    item.id = id;
    item.botId = botId;
    item.title = QStringLiteral("Task ") + id;
    item.summary = QStringLiteral("Summary of ") + id;
    item.status = status;
    item.occurredAt = Instant::fromMillis(1'741'356'300'000, true);
    item.runId = std::move(runId);
    return item;
}

// Items id0..id(n-1) of one bot.
inline QList<BotActivity> activityItems(const QString &botId, int from, int count)
{
    QList<BotActivity> items;
    // Starting at 20 with a count of 3 gives a20, a21 and a22; a count of 0 gives an empty list.
    for (int i = from; i < from + count; ++i)
        items.append(activityItem(botId, QStringLiteral("a%1").arg(i)));
    return items;
}

inline AccountActivityPage activityPage(QList<BotActivity> items,
                                        std::optional<QString> next = std::nullopt)
{
    return AccountActivityPage{std::move(items), std::move(next)};
}

// Answers each call with the next scripted page (or failure); while held, calls wait for release.
struct ScriptedPages {
    struct Call {
        std::optional<QString> botId;
        std::optional<QString> cursor;
        int limit = 0;
    };
    QList<std::function<AccountActivityPage()>> answers;
    QList<Call> calls;
    bool hold = false;
    Completion<bool> gate;

    void answer(AccountActivityPage page)
    {
        answers.append([page] { return page; });
    }
    void fail(const QString &message)
    {
        // The return type must be spelled out: a body that just throws would deduce void, which
        // does not fit the list's function type.
        answers.append(
            [message]() -> AccountActivityPage { throw ControlPlaneException(message); });
    }
    void release()
    {
        hold = false;
        // The gate is swapped out before it is completed, so code that resumes during complete()
        // and loads again finds hold off and a fresh gate.
        const Completion<bool> open = gate;
        gate = Completion<bool>();
        open.complete(true);
    }
};

// The pointer is taken by value so that the coroutine's own frame keeps the script alive while it
// waits.
inline QCoro::Task<AccountActivityPage> answerPage(std::shared_ptr<ScriptedPages> pages)
{
    if (pages->hold) {
        const Completion<bool> gate = pages->gate;
        co_await gate.wait();
    }
    if (pages->answers.isEmpty())
        throw std::runtime_error("no page scripted");
    // Taken after the wait and removed before it runs, so an answer may be queued while the call
    // is held, and one that throws is still used up.
    const std::function<AccountActivityPage()> next = pages->answers.takeFirst();
    co_return next();
}

inline ActivityPageLoader pageLoader(const std::shared_ptr<ScriptedPages> &pages)
{
    return [pages](std::optional<QString> botId, std::optional<QString> cursor, int limit) {
        pages->calls.append({botId, cursor, limit});
        return answerPage(pages);
    };
}

struct ScriptedRuns {
    QList<std::function<ActivityRunDetails()>> answers;
    QList<std::pair<QString, QString>> calls; // run id, bot id
    bool hold = false;
    Completion<bool> gate;

    void release()
    {
        hold = false;
        const Completion<bool> open = gate;
        gate = Completion<bool>();
        open.complete(true);
    }
};

inline QCoro::Task<ActivityRunDetails> answerRun(std::shared_ptr<ScriptedRuns> runs)
{
    if (runs->hold) {
        const Completion<bool> gate = runs->gate;
        co_await gate.wait();
    }
    // Thrown inside the coroutine, so one call too many reaches the awaiting caller as a failed
    // load.
    if (runs->answers.isEmpty())
        throw std::runtime_error("no run scripted");
    const std::function<ActivityRunDetails()> next = runs->answers.takeFirst();
    co_return next();
}

inline ActivityRunLoader runLoader(const std::shared_ptr<ScriptedRuns> &runs)
{
    return [runs](QString runId, QString botId) {
        runs->calls.append({runId, botId});
        return answerRun(runs);
    };
}

inline ActivityRunDetails runDetails(const QString &runId, const QString &botId,
                                     AgentRunStatus status, QList<AgentRunEvent> events = {})
{
    ActivityRunDetails details;
    details.run.id = runId;
    details.run.botId = botId;
    details.run.status = status;
    details.events = std::move(events);
    return details;
}

inline AgentRunEvent runEvent(std::int64_t seq, const char *type, Json data)
{
    AgentRunEvent made;
    made.seq = seq;
    made.eventType = QString::fromUtf8(type);
    made.dataJson = std::make_shared<const Json>(std::move(data));
    return made;
}

inline QCoro::Task<> recordOpened(std::shared_ptr<QList<ChatAttachmentRef>> opened,
                                  ChatAttachmentRef file)
{
    opened->append(std::move(file));
    // Makes the function a coroutine; without it there would be no task to return.
    co_return;
}

inline AttachmentOpener attachmentRecorder(const std::shared_ptr<QList<ChatAttachmentRef>> &opened)
{
    return [opened](ChatAttachmentRef file) { return recordOpened(opened, std::move(file)); };
}

} // namespace orvo::test
