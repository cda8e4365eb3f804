#pragma once

#include "ui/scheduled_tasks/scheduled_tasks_page.h"

namespace orvo {

class OrvoHomeState;

// The home's side of the scheduled tasks page: its inputs, with the account's task and series
// callbacks, each one guarded control-plane call.
struct HomeScheduledTasks {
    static ScheduledTasksPageInputs inputs(OrvoHomeState &state);
};

} // namespace orvo
