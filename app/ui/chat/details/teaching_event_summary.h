#pragma once

#include "core/json_fwd.h"

#include <QString>

namespace orvo {

// One line for a recorded desktop event of a teaching session or a saved skill: "Typed: …",
// "Pressed Enter", "Clicked mouse button", "Moved pointer", "Scrolled page" or "Desktop action".
// Reads only "type", "text", "pressed" and "key"; any other shape gives a line, never a failure.
QString teachingEventSummary(const Json &event);

} // namespace orvo
