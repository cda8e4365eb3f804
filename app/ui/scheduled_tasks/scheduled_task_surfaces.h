#pragma once

#include "services/calendar/calendar_labels.h"

#include <QCoro/QCoroTask>

#include <QDate>
#include <QString>
#include <QTime>

#include <functional>
#include <optional>

class QWidget;

namespace orvo {

class Clock;

// A yes-or-no question in a modal dialog; closing it any other way answers no.
struct ScheduledTaskQuestion {
    QString key; // the dialog's objectName is key + "-dialog"
    QString title;
    QString text;
    QString noLabel;
    QString yesLabel;
    bool danger = false;
};

// What the scheduled tasks page and its dialogs ask of the platform. standard() gives the real
// pickers, questions and notices; tests answer them.
struct ScheduledTaskSurfaces {
    Clock *clock = nullptr; // the system clock when none
    // The display's time form, read at every label.
    std::function<CalendarDisplay()> display;
    // A date from `first` to `last`, starting at `initial`; none when dismissed.
    std::function<QCoro::Task<std::optional<QDate>>(QWidget *, QDate first, QDate initial,
                                                    QDate last)>
        pickDate;
    std::function<QCoro::Task<std::optional<QTime>>(QWidget *, QTime initial)> pickTime;
    std::function<QCoro::Task<bool>(QWidget *, ScheduledTaskQuestion)> ask;
    // A transient notice over the page (4 s).
    std::function<void(QWidget *, QString)> notice;

    static ScheduledTaskSurfaces standard();
    Clock &clockRef() const;
    CalendarDisplay displayNow() const { return display ? display() : CalendarDisplay::system(); }
};

} // namespace orvo
