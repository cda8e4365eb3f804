#pragma once

#include "models/message_parts.h"
#include "services/control_plane/research/research_job.h"

#include <QCoro/QCoroTask>

#include <QString>

#include <functional>
#include <optional>

namespace orvo {

// What a research card in a chat row may do, filled by the home and passed through the chat panel
// to the rows unchanged. Failures of load, stop and save reach the card, which shows them.
struct ResearchCardActions {
    // None when the server no longer knows the job.
    std::function<QCoro::Task<std::optional<ResearchJob>>(QString jobId)> load;
    std::function<QCoro::Task<ResearchJob>(QString jobId)> stop;
    std::function<QCoro::Task<ResearchJob>(QString jobId)> save;
    std::function<QCoro::Task<>(ResearchRef reference, ResearchJob job)> openReport;
    std::function<void(ResearchJob job)> showFolder;
};

} // namespace orvo
