/*
 * Connects one search with one listener: listen() stores the callbacks and starts the search,
 * which then reports through deliver() and close().
 */
#include "services/calendar/calendar_search_stream.h"

#include "core/errors.h"

namespace orvo {

void CalendarSearchStream::listen(OnList onList, OnClosed onClosed)
{
    if (m_listened)
        throw StateError(QStringLiteral("A calendar search has only one listener."));
    m_listened = true;
    m_onList = std::move(onList);
    m_onClosed = std::move(onClosed);
    // Runs last, because the search may deliver before start() returns.
    if (auto start = std::exchange(m_start, nullptr))
        start();
}

void CalendarSearchStream::cancel()
{
    m_cancelled = true;
    m_onList = nullptr;
    m_onClosed = nullptr;
}

void CalendarSearchStream::deliver(const QList<CalendarEventRef> &results)
{
    if (m_closed || m_cancelled || !m_onList)
        return;
    // A copy: the listener may cancel while it is called.
    const OnList onList = m_onList;
    onList(results);
}

void CalendarSearchStream::close()
{
    if (m_closed)
        return;
    m_closed = true;
    m_onList = nullptr;
    // Empty after cancel(), so a cancelled stream closes without a call.
    if (auto onClosed = std::exchange(m_onClosed, nullptr))
        onClosed();
}

} // namespace orvo
