#pragma once

#include "core/completion.h"

#include <QCoro/QCoroTask>

#include <QDate>
#include <QDateTime>
#include <QDialog>
#include <QTime>

#include <optional>

class QCalendarWidget;
class QTimeEdit;

namespace orvo {

// A modal month calendar (key "calendar-date-picker") with the help text as its title: Enter
// takes the highlighted date, Escape answers nothing.
class CalendarDatePickerDialog : public QDialog {
    Q_OBJECT
public:
    CalendarDatePickerDialog(QDate initial, QDate first, QDate last, const QString &help,
                             QWidget *parent = nullptr);
    ~CalendarDatePickerDialog() override;

    QCalendarWidget *calendar() const { return m_calendar; }
    QCoro::Task<std::optional<QDate>> result() const { return m_result.wait(); }

public slots:
    void accept() override;
    void reject() override;

private:
    QCalendarWidget *m_calendar = nullptr;
    Completion<std::optional<QDate>> m_result;
};

// A modal time field (key "calendar-time-picker", hours and minutes).
class CalendarTimePickerDialog : public QDialog {
    Q_OBJECT
public:
    CalendarTimePickerDialog(QTime initial, const QString &help, QWidget *parent = nullptr);
    ~CalendarTimePickerDialog() override;

    QTimeEdit *field() const { return m_field; }
    QCoro::Task<std::optional<QTime>> result() const { return m_result.wait(); }

public slots:
    void accept() override;
    void reject() override;

private:
    QTimeEdit *m_field = nullptr;
    Completion<std::optional<QTime>> m_result;
};

QCoro::Task<std::optional<QDate>> showCalendarDatePicker(QWidget *parent, QDate initial,
                                                         QDate first, QDate last, QString help);
QCoro::Task<std::optional<QTime>> showCalendarTimePicker(QWidget *parent, QTime initial,
                                                         QString help);

// A start or end moment (a wall-clock value): the date from 1900 to 2100, then for a timed event
// the time; cancelling either step answers nothing. An all-day answer keeps the moment's time.
QCoro::Task<std::optional<QDateTime>> pickCalendarMoment(QWidget *parent, bool allDay,
                                                         QDateTime moment, bool isStart);

} // namespace orvo
