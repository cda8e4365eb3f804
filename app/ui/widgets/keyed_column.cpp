/*
 * Removes a widget from view immediately and deletes it later.
 */
#include "ui/widgets/keyed_column.h"

namespace orvo {

void discardWidget(QWidget *widget)
{
    if (!widget)
        return;
    widget->hide();
    widget->setParent(nullptr);
    widget->deleteLater();
}

} // namespace orvo
