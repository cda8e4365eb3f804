#pragma once

#include "core/json_fwd.h"
#include "support/fake_control_plane.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace orvo::test {

// The demo account's scheduled tasks: one-off tasks and repeating tasks ("series") per bot, as
// the data file's "schedules" block starts them (its times already filled in). Creations,
// cancellations, pauses and edits last until the service stops; every change of a series raises
// its version, and a change that names an older version is refused with 409 "version_conflict".
class DemoSchedules {
public:
    using Clock = std::function<qint64()>;

    DemoSchedules(const Json &block, QStringList botIds, Clock clock);
    ~DemoSchedules();
    DemoSchedules(const DemoSchedules &) = delete;
    DemoSchedules &operator=(const DemoSchedules &) = delete;

    // Answers "/v1/computers/{bot}/schedules[/{id}]" and "/v1/computers/{bot}/schedule-series[/{id}]";
    // none for any other path.
    std::optional<ScriptedReply> answer(const RecordedRequest &request, const QStringList &parts);

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace orvo::test
