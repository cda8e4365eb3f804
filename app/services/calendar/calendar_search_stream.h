#pragma once

#include "services/calendar/calendar_layout.h"

#include <QList>

#include <functional>

namespace orvo {

// The results of one calendar search as a single-listener stream: the search starts when it is
// listened to, stops when the listener cancels, and closes after its last list. Every list is the
// whole result so far, in shown-start order.
class CalendarSearchStream {
public:
    using OnList = std::function<void(const QList<CalendarEventRef> &)>;
    using OnClosed = std::function<void()>;

    explicit CalendarSearchStream(std::function<void()> start) : m_start(std::move(start)) {}
    CalendarSearchStream(const CalendarSearchStream &) = delete;
    CalendarSearchStream &operator=(const CalendarSearchStream &) = delete;

    // Only the first listener is taken; a second call fails with a logic error.
    void listen(OnList onList, OnClosed onClosed = {});
    // The listener's own stop: no list or close reaches it afterwards.
    void cancel();

    bool isListened() const { return m_listened; }
    bool isCancelled() const { return m_cancelled; }
    bool isClosed() const { return m_closed; }

    // The search's side.
    void deliver(const QList<CalendarEventRef> &results);
    void close();

private:
    std::function<void()> m_start;
    OnList m_onList;
    OnClosed m_onClosed;
    bool m_listened = false;
    bool m_cancelled = false;
    bool m_closed = false;
};

} // namespace orvo
