#pragma once

#include "core/clock.h"
#include "models/calendar_values.h"
#include "services/control_plane/calendar/calendar_connections.h"

#include <QCoro/QCoroTask>

#include <QMetaObject>
#include <QPointer>
#include <QWidget>

#include <functional>

class QLineEdit;
class QAction;
class QScrollArea;
class QStackedWidget;
class QToolButton;

namespace orvo {

class AccountCalendarController;
class CalendarMessage;
class CalendarMiniMonth;
class SidebarVirtualColumn;

struct AccountCalendarSidebarInputs {
    AccountCalendarController *controller = nullptr;
    std::function<void()> onAddConnection;
    std::function<void()> onNavigate; // after a day was picked in the mini month
    // The flows of the neighbouring features; a missing one disables its control.
    std::function<void()> onInvitationSettings;
    std::function<void()> onChooseMacCalendars;
    std::function<void()> onStopSharingMacCalendars;
    // The sync line of this computer's calendars; none: the connection's status stands.
    std::function<QString(const MacCalendarStatus &, Instant)> macStatusLine;
};

// The context sidebar of the calendar section: the calendar connections with a visibility check
// box per calendar, a filter over them, the connections' options and a mini month. Everything
// comes from the calendar controller; the sidebar keeps only its filter.
class AccountCalendarSidebar : public QWidget {
    Q_OBJECT
public:
    explicit AccountCalendarSidebar(Clock &clock = Clock::system(), QWidget *parent = nullptr);
    ~AccountCalendarSidebar() override;

    void setInputs(AccountCalendarSidebarInputs inputs);
    const QString &filter() const { return m_filter; }
    QLineEdit *searchField() const { return m_search; }
    // The keys of the listed lines, top to bottom.
    QStringList shownKeys() const;
    QWidget *lineFor(const QString &key) const;

    // Lower-cased, trimmed: a text matches when it holds the filter.
    static QString filterOf(const QString &text);

private:
    void refresh();
    void refreshList();
    void orderTabs();
    QCoro::Task<> confirmRemove(AccountCalendarConnection connection);
    void removeAction(const AccountCalendarConnection &connection);

    Clock &m_clock;
    AccountCalendarSidebarInputs m_inputs;
    QString m_filter;
    QList<QMetaObject::Connection> m_watching;
    QToolButton *m_invitations = nullptr;
    QToolButton *m_add = nullptr;
    QLineEdit *m_search = nullptr;
    QAction *m_clear = nullptr;
    QStackedWidget *m_body = nullptr;
    CalendarMessage *m_message = nullptr;
    QWidget *m_spinner = nullptr;
    QScrollArea *m_scroller = nullptr;
    SidebarVirtualColumn *m_column = nullptr;
    CalendarMiniMonth *m_mini = nullptr;
    bool m_refreshQueued = false;
};

// The header's status line of a connection, without a sync line of this computer's calendars.
QString calendarConnectionStatusText(const AccountCalendarConnection &connection);

} // namespace orvo
