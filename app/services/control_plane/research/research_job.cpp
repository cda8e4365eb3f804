/*
 * Parses a research job strictly and answers what can still be done with it. fromJson checks more
 * members than it keeps, so a bad value in a discarded one still rejects the job. The state lists
 * serve both as the accepted values when parsing and as the basis of isActive, on which canSave
 * builds.
 */
#include "services/control_plane/research/research_job.h"

#include "core/json.h"
#include "core/patterns.h"
#include "services/control_plane/gateway/record_reader.h"

namespace orvo {
namespace {

const QStringList kActiveStates = {QStringLiteral("queued"), QStringLiteral("running"),
                                   QStringLiteral("writing"), QStringLiteral("delivering")};
const QStringList kFinalStates = {QStringLiteral("done"), QStringLiteral("stopped"),
                                  QStringLiteral("failed")};

} // namespace

// A state outside the active list counts as final, including the empty state of a
// default-constructed job.
bool ResearchJob::isActive() const
{
    return kActiveStates.contains(state);
}

// Tests whether a report kind is present, not what it says, so an empty kind counts. A "done" job
// with mdState "written" and another docxState can be saved; once both are "written" it cannot.
bool ResearchJob::canSave() const
{
    const QString written = QStringLiteral("written");
    return !isActive() && reportKind && !(mdState == written && docxState == written);
}

ResearchJob ResearchJob::fromJson(const Json &value)
{
    const reply::RecordReader read(value, QStringLiteral("research job"));
    static const QRegularExpression lowerUuid =
        anchored(QStringLiteral("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}"));
    // Upper-case digits are refused here, although ids passed to the gateway may use either case.
    read.require(fullMatch(lowerUuid, read.stringOfUnits("id", 1, 36)));
    read.among("size",
               {QStringLiteral("quick"), QStringLiteral("standard"), QStringLiteral("deep")});

    ResearchJob job;
    // A state added to neither list makes the whole job unreadable.
    job.state = read.among("state", kActiveStates + kFinalStates);
    job.botId = read.stringOfUnits("bot_id", 1, 63);
    read.stringOfUnits("title", 1, 80);
    read.stringOfUnits("phase", 1, 32);
    job.step = read.stringOfUnits("step", 1, 300);
    read.integer("sources_read", 0);
    read.integer("notes", 0);
    job.elapsedSeconds = read.integer("elapsed_seconds", 0);
    job.timeLimitSeconds = read.integer("time_limit_seconds", 0);
    read.integer("budget_used_percent", 0);
    read.optionalString("end_reason", 40);
    job.reportKind = read.optionalString("report_kind", 16);
    job.folder = read.stringOfUnits("folder", 1, 200);
    job.mdState = read.stringOfUnits("md_state", 1, 16);
    job.docxState = read.stringOfUnits("docx_state", 1, 16);
    job.deliveryMessageId = read.optionalString("delivery_message_id", 80);
    read.optionalString("started_message_id", 80);
    return job;
}

} // namespace orvo
