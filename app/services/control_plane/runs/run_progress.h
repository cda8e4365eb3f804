#pragma once

#include "models/chat_records.h"
#include "services/control_plane/runs/agent_runs.h"

#include <QString>

#include <optional>

// The transient system line that shows a running run's latest progress note in its conversation.
// There is at most one per run: a new note replaces it, and the callers remove it once the run is
// finished.
namespace orvo {

// "run:<run>:progress".
QString runProgressId(const QString &runId);

// True once the run has left the working statuses, or when the event itself ends the run.
bool runProgressFinished(const AgentRun &run, const AgentRunEvent &event);

// The progress line for the event's "progress_message", or none when the run is finished or the
// note is blank, longer than 1000 characters or not a string.
std::optional<ChatMessage> runProgressMessage(const AgentRun &run, const AgentRunEvent &event);

} // namespace orvo
