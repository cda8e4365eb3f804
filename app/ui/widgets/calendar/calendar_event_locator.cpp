/*
 * Walks the widgets under the calendar area to tell which displayed event lies under a point, and
 * where the event with a given key is drawn. Both look-ups first ask areaRect() whether the area
 * is on screen, then pass a visitor to walk(), which stops at the first element the visitor
 * accepts. Widgets and the elements a time grid paints reach the visitor alike, as a key, a full
 * rectangle and its visible part.
 */
#include "ui/widgets/calendar/calendar_event_locator.h"

#include "ui/widgets/calendar/calendar_time_grid.h"

namespace orvo {

namespace {

const QLatin1String kBlockSlot("calendar-block-slot-");
const QLatin1String kStripSlot("calendar-strip-slot-");

// isVisibleTo() looks no further up than the window, so the window's own visibility is asked
// separately.
bool locatorOnScreen(const QWidget *widget)
{
    return widget && widget->window()->isVisible() && widget->isVisibleTo(widget->window()) &&
           !widget->size().isEmpty();
}

// The part of the box that its ancestors leave visible, in window coordinates.
QRect locatorVisibleRect(const QWidget *box)
{
    QRect visible = CalendarEventLocator::globalRect(box);
    for (const QWidget *up = box->parentWidget(); up && !up->isWindow(); up = up->parentWidget())
        visible &= CalendarEventLocator::globalRect(up);
    return visible;
}

} // namespace

// The result is relative to the window's top left corner, not to the screen.
QRect CalendarEventLocator::globalRect(const QWidget *box)
{
    const QWidget *window = box->window();
    const QPoint topLeft = box == window ? QPoint(0, 0) : box->mapTo(window, QPoint(0, 0));
    return QRect(topLeft, box->size());
}

std::optional<QRect> CalendarEventLocator::areaRect() const
{
    if (!locatorOnScreen(m_area))
        return std::nullopt;
    return globalRect(m_area);
}

QRect CalendarEventLocator::center() const
{
    const std::optional<QRect> area = areaRect();
    if (!area)
        return QRect();
    return QRect(area->center(), QSize(0, 0));
}

std::optional<QString> CalendarEventLocator::keyNamed(const QWidget *element) const
{
    return keyNamed(element->objectName());
}

// A slot name gives up its prefix without a check that the event is displayed:
// "calendar-block-slot-abc" gives "abc". A bare name counts only if it is a displayed key, which
// keeps out other named widgets.
std::optional<QString> CalendarEventLocator::keyNamed(const QString &name) const
{
    if (name.startsWith(kBlockSlot))
        return name.mid(kBlockSlot.size());
    if (name.startsWith(kStripSlot))
        return name.mid(kStripSlot.size());
    if (!name.isEmpty() && m_displayed.contains(name))
        return name;
    return std::nullopt;
}

template <typename Visit>
bool CalendarEventLocator::walk(QWidget *element, const Visit &visit) const
{
    for (QObject *child : element->children()) {
        auto *widget = qobject_cast<QWidget *>(child);
        if (!widget || widget->isWindow())
            continue;
        if (const std::optional<QString> key = keyNamed(widget);
            key && locatorOnScreen(widget) &&
            visit(*key, globalRect(widget), locatorVisibleRect(widget)))
            return true;
        // A time grid paints its blocks and bars: it names them as elements, not widgets.
        if (auto *grid = qobject_cast<CalendarTimeGrid *>(widget); grid && locatorOnScreen(grid)) {
            // The grid's slot rectangles are moved by the window's screen origin to match
            // globalRect(): with the window at (100, 50), a slot at (340, 210) becomes (240, 160).
            const QPoint windowOrigin = grid->window()->mapToGlobal(QPoint(0, 0));
            const QRect bodyVisible = locatorVisibleRect(grid->bodyContent());
            const QRect stripVisible = locatorVisibleRect(grid->strip());
            for (const CalendarGridElement &slot : grid->elements()) {
                if (!slot.event || !(slot.key.startsWith(kBlockSlot) || slot.key.startsWith(kStripSlot)))
                    continue;
                const QRect rect = grid->globalRect(slot).translated(-windowOrigin);
                const QRect visible = rect & (slot.inStrip ? stripVisible : bodyVisible);
                if (const std::optional<QString> key = keyNamed(slot.key);
                    key && visit(*key, rect, visible))
                    return true;
            }
        }
        if (walk(widget, visit))
            return true;
    }
    return false;
}

std::optional<CalendarEventLocator::Hit> CalendarEventLocator::eventAt(QPoint windowPoint,
                                                                       const Filter &filter) const
{
    // Also keeps a null area from reaching walk(), which dereferences it.
    if (!areaRect())
        return std::nullopt;
    std::optional<Hit> hit;
    walk(m_area, [&](const QString &key, const QRect &rect, const QRect &visible) {
        const CalendarEventRef found = m_displayed.value(key);
        // Slot keys may be missing from the displayed map, hence the null check. Returning false
        // goes on with the search, so an event the filter refuses doesn't hide another at the same
        // point.
        if (!found || (filter && !filter(*found)) || !visible.contains(windowPoint))
            return false;
        hit = Hit{found, rect};
        return true;
    });
    return hit;
}

std::optional<QRect> CalendarEventLocator::rectOf(const QString &key) const
{
    const std::optional<QRect> area = areaRect();
    if (!area)
        return std::nullopt;
    std::optional<QRect> result;
    walk(m_area, [&](const QString &named, const QRect &rect, const QRect &) {
        if (named != key)
            return false;
        // Only the area bounds this test, not the visible part. Another element with the same key
        // may still match after one outside the area.
        const QRect overlap = rect & *area;
        if (overlap.width() <= 0 || overlap.height() <= 0)
            return false;
        result = rect;
        return true;
    });
    return result;
}

} // namespace orvo
