#pragma once

#include <QAccessible>
#include <QRect>
#include <QString>

#include <vector>

class QAbstractScrollArea;
class QWidget;

// Views that paint their rows (code lines, Markdown blocks, pages, calendar blocks) have no child
// widgets for assistive technology to read. Such a view implements PaintedItemsSource, and its
// accessible interface gets one child per item in view, rebuilt whenever what is in view changes.
namespace orvo {

struct PaintedAccessibleItem {
    QAccessible::Role role = QAccessible::StaticText;
    QString name;
    QString text;
    QRect rect; // in the coordinates of the source's accessibleViewport()
    std::vector<PaintedAccessibleItem> children;
    bool operator==(const PaintedAccessibleItem &) const = default;
};

class PaintedItemsSource {
public:
    virtual ~PaintedItemsSource() = default;
    // The items in view now, top to bottom. Called whenever assistive technology asks.
    virtual std::vector<PaintedAccessibleItem> accessibleItems() const = 0;
    virtual QAbstractScrollArea *accessibleArea() { return nullptr; }
    // The widget the items' rectangles are measured in: the area's viewport unless a view that is
    // no scroll area says otherwise.
    virtual QWidget *accessibleViewport();
};

// Installs, once per process, the factory that gives every PaintedItemsSource widget its
// accessible interface with the list role and the widget's accessible name.
void installPaintedItemsAccessibility();

} // namespace orvo
