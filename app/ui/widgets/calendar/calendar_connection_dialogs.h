#pragma once

#include "core/instant.h"
#include "models/calendar_values.h"
#include "services/calendar/mac_calendar_bridge.h"
#include "services/control_plane/calendar/calendar_connections.h"

#include <QCoro/QCoroTask>

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

class QWidget;

// The ways a calendar joins the account: the provider choice, the CalDAV and ICS forms, sharing
// this computer's calendars and stopping that, and the share's one-line sync status. Each flow
// shows its dialogs and notices over `view` and ends silently once the view is gone; every error
// ends in one notice (a server's own sentence, else the flow's fixed one).
namespace orvo {

class AccountCalendarController;

QCoro::Task<> showAccountCalendarConnectionDialog(QWidget *view,
                                                  AccountCalendarController *controller);
QCoro::Task<> chooseMacCalendars(QWidget *view, AccountCalendarController *controller);
QCoro::Task<> stopSharingMacCalendars(QWidget *view, AccountCalendarController *controller);

// "Synced 3 h ago · 2 pending changes", or "Waiting for this Mac" before the first sync.
QString macCalendarStatusLine(const MacCalendarStatus &status, Instant now);

// The dialogs behind the flows, each completing when it closes; exposed for their tests.
struct CalendarConnectionInput {
    QString name;
    QString url;
    QString username;
    QString password;
};
// "mac", "google", "caldav", "ics", or none when closed without a choice.
QCoro::Task<std::optional<QString>>
showCalendarProviderDialog(QWidget *parent, const QList<AccountCalendarProvider> &providers,
                           bool macSharing);
// `provider`: "caldav" or "ics".
QCoro::Task<std::optional<CalendarConnectionInput>> showCalendarConnectionDialog(QWidget *parent,
                                                                                 QString provider);
// The chosen ids in list order, or none when cancelled.
QCoro::Task<std::optional<QStringList>> showMacCalendarPicker(QWidget *parent,
                                                              QList<MacCalendarInfo> calendars,
                                                              QStringList initial);

// The first failing rule's message of the connection form, by field, or none when all pass.
struct CalendarConnectionErrors {
    std::optional<QString> name;
    std::optional<QString> url;
    std::optional<QString> username;
    std::optional<QString> password;
    bool any() const { return name || url || username || password; }
};
CalendarConnectionErrors validateCalendarConnection(const QString &provider,
                                                    const CalendarConnectionInput &input);

} // namespace orvo
