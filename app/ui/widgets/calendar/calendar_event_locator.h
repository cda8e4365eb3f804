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

// One view's shown events, keyed by event key on the first look-up: most rebuilds of a view of
// thousands of events are never asked for a key, and keying them all on each cost milliseconds.
// `extra` entries come after the events and win over their copies.
class CalendarShownEvents {
public:
    using Map = QHash<QString, CalendarEventRef>;

    explicit CalendarShownEvents(QList<CalendarEventRef> events, Map extra = {})
        : m_events(std::move(events)), m_extra(std::move(extra))
    {}
    explicit CalendarShownEvents(Map keyed) : m_map(std::move(keyed)) {}

    bool isEmpty() const
    {
        return m_map ? m_map->isEmpty() : m_events.isEmpty() && m_extra.isEmpty();
    }
    const Map &map() const
    {
        if (!m_map) {
            Map keyed;
            keyed.reserve(m_events.size() + m_extra.size());
            for (const CalendarEventRef &event : m_events)
                keyed.insert(eventKeyOf(event), event);
            for (auto it = m_extra.cbegin(); it != m_extra.cend(); ++it)
                keyed.insert(it.key(), it.value());
            m_map = std::move(keyed);
            m_events.clear();
            m_extra.clear();
        }
        return *m_map;
    }

private:
    mutable QList<CalendarEventRef> m_events;
    mutable Map m_extra;
    mutable std::optional<Map> m_map;
};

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
        addPart(Part{std::make_shared<const CalendarShownEvents>(*part), std::move(part)});
    }
    void add(std::shared_ptr<const CalendarShownEvents> part)
    {
        if (!part || part->isEmpty())
            return;
        addPart(Part{std::move(part), nullptr});
    }
    bool isEmpty() const { return m_parts.isEmpty(); }
    bool contains(const QString &key) const
    {
        for (const Part &part : m_parts) {
            if (part.shown->map().contains(key))
                return true;
        }
        return false;
    }
    CalendarEventRef value(const QString &key) const
    {
        for (auto it = m_parts.crbegin(); it != m_parts.crend(); ++it) {
            const Map &map = it->shown->map();
            if (const auto found = map.constFind(key); found != map.cend())
                return *found;
        }
        return nullptr;
    }
    const Map &all() const
    {
        if (!m_all) {
            if (m_parts.size() == 1) {
                m_all = m_parts.first().shown->map();
            } else {
                m_all.emplace();
                for (const Part &part : m_parts) {
                    const Map &map = part.shown->map();
                    for (auto it = map.cbegin(); it != map.cend(); ++it)
                        m_all->insert(it.key(), it.value());
                }
            }
        }
        return *m_all;
    }

private:
    // A shown list, and the map it was made from when it came keyed: the same map added again
    // is the same part.
    struct Part {
        std::shared_ptr<const CalendarShownEvents> shown;
        std::shared_ptr<const Map> source;
        bool operator==(const Part &other) const
        {
            return source ? source == other.source : shown == other.shown;
        }
    };
    void addPart(Part part)
    {
        m_parts.removeAll(part);
        m_parts.append(std::move(part));
        m_all.reset();
        // Pages built between two rebuilds add their lists: past a few they become one map.
        if (m_parts.size() > kMostParts) {
            auto merged = std::make_shared<const CalendarShownEvents>(all());
            m_parts = {Part{std::move(merged), nullptr}};
        }
    }

    static constexpr qsizetype kMostParts = 16;
    QList<Part> m_parts;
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
