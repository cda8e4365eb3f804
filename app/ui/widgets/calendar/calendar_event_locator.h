#pragma once

#include "services/calendar/calendar_layout.h"

#include <QHash>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

namespace orvo {

// Finds on screen which shown event lies under a point and where an event is drawn, by walking
// the keyed elements of the calendar area: the time grid's block and strip slots, and any element
// keyed by an event key of the displayed map (the month view's chips). Rectangles are in the
// coordinates of the area's window.
class CalendarEventLocator {
public:
    struct Hit {
        CalendarEventRef event;
        QRect rect;
    };
    using Filter = std::function<bool(const AccountCalendarEvent &)>;

    explicit CalendarEventLocator(QWidget *area = nullptr) : m_area(area) {}

    void setArea(QWidget *area) { m_area = area; }
    // Refilled by the page on every rebuild: event key -> event.
    void setDisplayed(QHash<QString, CalendarEventRef> displayed)
    {
        m_displayed = std::move(displayed);
    }
    const QHash<QString, CalendarEventRef> &displayed() const { return m_displayed; }

    // None while the area is not on screen.
    std::optional<QRect> areaRect() const;
    static QRect globalRect(const QWidget *box);
    // An empty rectangle at the area's centre, or at the origin without an area.
    QRect center() const;
    std::optional<Hit> eventAt(QPoint windowPoint, const Filter &filter = {}) const;
    // None for an event drawn outside the area (a page turned away, a row scrolled out).
    std::optional<QRect> rectOf(const QString &key) const;

private:
    std::optional<QString> keyNamed(const QWidget *element) const;
    std::optional<QString> keyNamed(const QString &name) const;
    template <typename Visit> bool walk(QWidget *element, const Visit &visit) const;

    QPointer<QWidget> m_area;
    QHash<QString, CalendarEventRef> m_displayed;
};

} // namespace orvo
