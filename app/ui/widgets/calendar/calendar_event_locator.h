#pragma once

#include "services/calendar/calendar_layout.h"

#include <QHash>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

namespace orvo {

// The events the views show, by event key: the keyed lists of the views and pages on screen, a
// later list's copy of a key winning. The lists are held as they are, so a rebuild shares them
// instead of copying thousands of entries into one map; the merged map is made only when asked.
class CalendarDisplayedEvents {
public:
    using Map = QHash<QString, CalendarEventRef>;

    CalendarDisplayedEvents() = default;
    // One list.
    explicit CalendarDisplayedEvents(Map events)
    {
        add(std::make_shared<const Map>(std::move(events)));
    }

    void clear()
    {
        m_parts.clear();
        m_all.reset();
    }
    // A list added again moves to the end, where its copies win.
    void add(std::shared_ptr<const Map> part)
    {
        if (!part || part->isEmpty())
            return;
        m_parts.removeAll(part);
        m_parts.append(std::move(part));
        m_all.reset();
        // Pages built between two rebuilds add their lists: past a few they become one map.
        if (m_parts.size() > kMostParts) {
            auto merged = std::make_shared<const Map>(all());
            m_parts = {std::move(merged)};
        }
    }
    bool isEmpty() const { return m_parts.isEmpty(); }
    bool contains(const QString &key) const
    {
        for (const auto &part : m_parts) {
            if (part->contains(key))
                return true;
        }
        return false;
    }
    CalendarEventRef value(const QString &key) const
    {
        for (auto it = m_parts.crbegin(); it != m_parts.crend(); ++it) {
            if (const auto found = (*it)->constFind(key); found != (*it)->cend())
                return *found;
        }
        return nullptr;
    }
    const Map &all() const
    {
        if (!m_all) {
            if (m_parts.size() == 1) {
                m_all = *m_parts.first();
            } else {
                m_all.emplace();
                for (const auto &part : m_parts) {
                    for (auto it = part->cbegin(); it != part->cend(); ++it)
                        m_all->insert(it.key(), it.value());
                }
            }
        }
        return *m_all;
    }

private:
    static constexpr qsizetype kMostParts = 16;
    QList<std::shared_ptr<const Map>> m_parts;
    mutable std::optional<Map> m_all;
};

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
    void setDisplayed(CalendarDisplayedEvents displayed) { m_displayed = std::move(displayed); }
    void setDisplayed(QHash<QString, CalendarEventRef> displayed)
    {
        m_displayed = CalendarDisplayedEvents(std::move(displayed));
    }
    const QHash<QString, CalendarEventRef> &displayed() const { return m_displayed.all(); }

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
    CalendarDisplayedEvents m_displayed;
};

} // namespace orvo
