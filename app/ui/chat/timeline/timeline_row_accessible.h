#pragma once

class QAccessibleInterface;
class QObject;
class QString;

namespace orvo {

// The accessible side of a timeline row: a list item whose name is the row's author and time and
// whose text (the text interface and the description) is what the row shows. The row keeps its
// accessible name and description current, which tells assistive technology of each change.
QAccessibleInterface *timelineRowAccessibleFactory(const QString &className, QObject *object);

} // namespace orvo
