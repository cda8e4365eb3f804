#pragma once

// The calendar section of the signed-in window as the demo tests reach it: the shown week's
// grid, a shown event by its title, and the event writes the demo service received.

#include "core/json.h"
#include "services/calendar/calendar_layout.h"
#include "ui/widgets/account_calendar_page.h"
#include "ui/widgets/calendar/calendar_pager.h"
#include "ui/widgets/calendar/calendar_time_grid.h"

#include "demo_app_host.h"
#include "support/fake_control_plane.h"

#include <QPushButton>

#include <gtest/gtest.h>

namespace orvo::test {

inline CalendarEventRef demoCalendarEventTitled(const AccountCalendarPage &page,
                                                const QString &title)
{
    for (const CalendarEventRef &event : page.displayed()) {
        if (event->title == title)
            return event;
    }
    return nullptr;
}

inline CalendarTimeGrid *demoCalendarGrid(const AccountCalendarPage &page)
{
    auto *pager = qobject_cast<CalendarPager *>(page.body());
    return pager ? qobject_cast<CalendarTimeGrid *>(pager->pageWidget(pager->currentPage()))
                 : nullptr;
}

inline QList<RecordedRequest> demoCalendarWrites(const FakeControlPlane &server,
                                                 const QByteArray &method)
{
    QList<RecordedRequest> found;
    for (const RecordedRequest &request : server.requests()) {
        if (request.method == method && request.path.startsWith("/v1/calendar/events"))
            found.append(request);
    }
    return found;
}

// Clicks `button` of the shown window `dialog` (a prompt of its own) once it shows.
inline void demoClickDialogButton(const QString &dialog, const QString &button)
{
    QWidget *shown = nullptr;
    ASSERT_TRUE(
        processEventsUntil([&] { return (shown = shownTopLevel(dialog)) != nullptr; }, 10000))
        << dialog.toStdString();
    auto *target = shown->findChild<QPushButton *>(button);
    ASSERT_TRUE(target) << button.toStdString();
    target->click();
}

inline Json demoRequestBody(const RecordedRequest &request)
{
    return json::parse(request.body).value_or(Json::object());
}

} // namespace orvo::test
