/*
 * Turns a run event into the transient progress line of its conversation, or into nothing when
 * there is none to show. runProgressMessage asks runProgressFinished first, so a closing event
 * that carries a note yields no line. The ID depends on the run alone, which lets a later note
 * take the place of the earlier one.
 */
#include "services/control_plane/runs/run_progress.h"

#include "core/json.h"
#include "core/text.h"

namespace orvo {
namespace {

constexpr int kProgressMaxUnits = 1000;

// A run that needs reconciliation still counts as working, so its line stays until the status
// changes or a closing event arrives.
bool isWorking(AgentRunStatus status)
{
    return status == AgentRunStatus::queued || status == AgentRunStatus::running ||
           status == AgentRunStatus::waitingForChild ||
           status == AgentRunStatus::needsReconciliation;
}

bool endsRun(const QString &eventType)
{
    return eventType == u"run_completed" || eventType == u"run_cancelled" ||
           eventType == u"run_failed" || eventType == u"uncertain_outcome_acknowledged";
}

} // namespace

QString runProgressId(const QString &runId)
{
    return QStringLiteral("run:") + runId + QStringLiteral(":progress");
}

bool runProgressFinished(const AgentRun &run, const AgentRunEvent &event)
{
    if (!isWorking(run.status))
        return true;
    // The run record can be older than the event: a run still marked running is finished once
    // run_completed arrives.
    return endsRun(event.eventType);
}

std::optional<ChatMessage> runProgressMessage(const AgentRun &run, const AgentRunEvent &event)
{
    if (runProgressFinished(run, event))
        return std::nullopt;
    const auto note = json::stringOrNone(json::member(event.data(), "progress_message"));
    if (!note || note->size() > kProgressMaxUnits || text::isBlank(*note))
        return std::nullopt;
    ChatMessage line;
    line.id = runProgressId(run.id);
    line.role = MessageRole::system;
    line.content = *note;
    // Just after the run's own user message, so the line sorts below it.
    line.createdAt = run.createdAt.addMicros(1);
    line.botId = run.botId;
    line.runId = run.id;
    line.error = false;
    line.receipt = MessageReceipt::none;
    line.addressable = false;
    line.systemLine = false;
    return line;
}

} // namespace orvo
