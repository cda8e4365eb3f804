#pragma once

class QAbstractButton;

namespace orvo::design {

// Makes `button` one that opens and closes a panel: assistive technology reads it as expandable,
// expanded while `expanded` is true, and is told when that changes. Its name stays the button's
// accessible name (or its text).
//   design::setExpanded(launcherButton, panelOpen);
void setExpanded(QAbstractButton *button, bool expanded);

} // namespace orvo::design
