#pragma once

#include "core/json_fwd.h"

#include <QCoro/QCoroTask>

#include <QString>

#include <cstdint>
#include <optional>

namespace orvo {

// The state of one research job: a bot reads sources for a bounded time, writes a report
// (Markdown and Word copies) into a folder of its files and delivers it to the chat.
struct ResearchJob {
    QString botId;
    QString state; // active: "queued", "running", "writing", "delivering"; final: "done", ...
    QString step;  // what the job is doing now
    std::int64_t elapsedSeconds = 0;
    std::int64_t timeLimitSeconds = 0;
    std::optional<QString> reportKind; // may be empty; "partial" for a partial report
    QString folder;
    QString mdState;                          // "written" once the Markdown copy exists
    QString docxState;                        // "written" once the Word copy exists
    std::optional<QString> deliveryMessageId; // "run:<run id>:..." when a run delivered it

    bool isActive() const;
    bool isFinal() const { return !isActive(); }
    // A finished job with a report of which not both copies were written yet.
    bool canSave() const;

    // Fails with "The Orvo server returned an invalid research job.".
    static ResearchJob fromJson(const Json &value);

    bool operator==(const ResearchJob &other) const = default;
};

// The research card's operations. Job ids are UUIDs of either case, sent lower-cased (else "This
// research job ID is invalid."). The replies are not compared with the job asked for.
class ResearchGateway {
public:
    virtual ~ResearchGateway() = default;

    // None when the job no longer exists on this server (404).
    virtual QCoro::Task<std::optional<ResearchJob>> researchJob(QString jobId) = 0;
    virtual QCoro::Task<ResearchJob> cancelResearch(QString jobId) = 0;
    virtual QCoro::Task<ResearchJob> saveResearch(QString jobId) = 0;
};

} // namespace orvo
