/*
 * Asks for a date, a time or both in modal dialogs and hands the answer to a waiting coroutine.
 * Each dialog holds a completion that accept fills with the chosen value and reject with an empty
 * one. The show functions open a dialog that deletes itself and await its result without blocking
 * the event loop. pickCalendarMoment chains them, and the time dialog opens only once a date was
 * chosen for a timed event.
 */
#include "ui/widgets/calendar/calendar_moment_picker.h"

#include "ui/design/controls.h"
#include "ui/design/typography.h"

#include <QCalendarWidget>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTimeEdit>
#include <QVBoxLayout>

namespace orvo {

namespace {

QDialogButtonBox *addPickerButtons(QDialog *dialog, QVBoxLayout *layout)
{
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
    buttons->button(QDialogButtonBox::Ok)->setObjectName(QStringLiteral("calendar-picker-ok"));
    buttons->button(QDialogButtonBox::Ok)->setDefault(true);
    buttons->button(QDialogButtonBox::Cancel)
        ->setObjectName(QStringLiteral("calendar-picker-cancel"));
    // QDialog::accept and reject are virtual, so these connections reach the overrides below,
    // which give the answer before the dialog closes.
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    layout->addWidget(buttons);
    return buttons;
}

void addPickerHelp(QDialog *dialog, QVBoxLayout *layout, const QString &help)
{
    dialog->setWindowTitle(help);
    dialog->setAccessibleName(help);
    design::setVariant(dialog, design::Variant::dialog);
    auto *label = new QLabel(help, dialog);
    design::applyTextStyle(label, design::TextRole::dialogTitle);
    layout->addWidget(label);
}

} // namespace

CalendarDatePickerDialog::CalendarDatePickerDialog(QDate initial, QDate first, QDate last,
                                                   const QString &help, QWidget *parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("calendar-date-picker"));
    auto *layout = new QVBoxLayout(this);
    addPickerHelp(this, layout, help);
    m_calendar = new QCalendarWidget(this);
    m_calendar->setObjectName(QStringLiteral("calendar-date-picker-month"));
    m_calendar->setAccessibleName(help);
    m_calendar->setDateRange(first, last);
    m_calendar->setFirstDayOfWeek(Qt::Monday);
    // clamp needs first to be no later than last. With a range from 1 January 1900, an initial
    // date in 1850 becomes 1 January 1900.
    m_calendar->setSelectedDate(std::clamp(initial, first, last));
    // Emitted on Enter or a double click; a single click just moves the selection and leaves the
    // dialog open.
    connect(m_calendar, &QCalendarWidget::activated, this, &QDialog::accept);
    layout->addWidget(m_calendar);
    addPickerButtons(this, layout);
    m_calendar->setFocus(Qt::OtherFocusReason);
}

// Answers for a dialog destroyed without accept or reject, as when its parent goes, so that a
// waiting coroutine is not left hanging.
CalendarDatePickerDialog::~CalendarDatePickerDialog()
{
    m_result.complete(std::nullopt);
}

void CalendarDatePickerDialog::accept()
{
    // Completed before the base call, which closes the dialog and, with WA_DeleteOnClose set,
    // leads to its deletion.
    m_result.complete(m_calendar->selectedDate());
    QDialog::accept();
}

void CalendarDatePickerDialog::reject()
{
    m_result.complete(std::nullopt);
    QDialog::reject();
}

CalendarTimePickerDialog::CalendarTimePickerDialog(QTime initial, const QString &help,
                                                   QWidget *parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("calendar-time-picker"));
    auto *layout = new QVBoxLayout(this);
    addPickerHelp(this, layout, help);
    // Seconds are dropped, as the field shows hours and minutes: 14:35:20 becomes 14:35:00.
    m_field = new QTimeEdit(QTime(initial.hour(), initial.minute()), this);
    m_field->setObjectName(QStringLiteral("calendar-time-picker-field"));
    m_field->setAccessibleName(help);
    m_field->setDisplayFormat(QStringLiteral("HH:mm"));
    layout->addWidget(m_field);
    addPickerButtons(this, layout);
    m_field->setFocus(Qt::OtherFocusReason);
}

CalendarTimePickerDialog::~CalendarTimePickerDialog()
{
    m_result.complete(std::nullopt);
}

void CalendarTimePickerDialog::accept()
{
    m_result.complete(m_field->time());
    QDialog::accept();
}

void CalendarTimePickerDialog::reject()
{
    m_result.complete(std::nullopt);
    QDialog::reject();
}

QCoro::Task<std::optional<QDate>> showCalendarDatePicker(QWidget *parent, QDate initial,
                                                         QDate first, QDate last, QString help)
{
    auto *dialog = new CalendarDatePickerDialog(initial, first, last, help, parent);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
    // Nothing touches the dialog after the wait, because by then it may have deleted itself.
    auto waiting = dialog->result();
    co_return co_await waiting;
}

QCoro::Task<std::optional<QTime>> showCalendarTimePicker(QWidget *parent, QTime initial,
                                                         QString help)
{
    auto *dialog = new CalendarTimePickerDialog(initial, help, parent);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
    auto waiting = dialog->result();
    co_return co_await waiting;
}

QCoro::Task<std::optional<QDateTime>> pickCalendarMoment(QWidget *parent, bool allDay,
                                                         QDateTime moment, bool isStart)
{
    // The parent can be destroyed during either wait. This pointer then turns null, and the checks
    // below stop before the time dialog is given a dead parent.
    QPointer<QWidget> view(parent);
    static const QString startDate = QString::fromUtf8("Choose start date");
    static const QString endDate = QString::fromUtf8("Choose end date");
    static const QString startTime = QString::fromUtf8("Choose start time");
    static const QString endTime = QString::fromUtf8("Choose end time");
    auto dateAsked = showCalendarDatePicker(parent, moment.date(), QDate(1900, 1, 1),
                                            QDate(2100, 12, 31), isStart ? startDate : endDate);
    const std::optional<QDate> date = co_await dateAsked;
    if (!date || !view)
        co_return std::nullopt;
    if (allDay)
        co_return QDateTime(*date, moment.time(), moment.timeSpec());
    auto timeAsked = showCalendarTimePicker(parent, moment.time(), isStart ? startTime : endTime);
    const std::optional<QTime> time = co_await timeAsked;
    if (!time || !view)
        co_return std::nullopt;
    // The spec comes from moment, so a UTC moment gives a UTC answer: 10 May 09:30, with 14 May
    // and 16:00 chosen, becomes 14 May 16:00.
    co_return QDateTime(*date, QTime(time->hour(), time->minute()), moment.timeSpec());
}

} // namespace orvo
