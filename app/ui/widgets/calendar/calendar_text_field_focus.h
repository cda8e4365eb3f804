#pragma once

namespace orvo {

// True while the widget with the keyboard focus is an editable text field or lies inside one, so
// that key handlers of a page leave typing keys to the field.
bool calendarTextFieldFocused();

} // namespace orvo
