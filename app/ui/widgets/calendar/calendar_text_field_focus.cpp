/*
 * Climbs from the focused widget through its parents to learn whether typing goes into an editable
 * field. The first text widget met decides, so a read-only one answers false whatever lies around
 * it.
 */
#include "ui/widgets/calendar/calendar_text_field_focus.h"

#include <QApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>

namespace orvo {

bool calendarTextFieldFocused()
{
    for (QWidget *widget = QApplication::focusWidget(); widget; widget = widget->parentWidget()) {
        if (const auto *line = qobject_cast<QLineEdit *>(widget))
            return !line->isReadOnly();
        if (const auto *text = qobject_cast<QTextEdit *>(widget))
            return !text->isReadOnly();
        if (const auto *plain = qobject_cast<QPlainTextEdit *>(widget))
            return !plain->isReadOnly();
    }
    return false;
}

} // namespace orvo
