/*
 * Supplies the desktop implementations behind the callbacks of ScheduledTaskSurfaces: modal date
 * and time pickers, yes-or-no questions and short notices. Both pickers take the same path: build
 * a control, let pickerDialog wrap it in a dialog with buttons, then hand the dialog and a
 * function that reads the control to runPicker, which suspends the coroutine until the dialog is
 * answered or destroyed. A picker yields a value only when accepted; every other ending yields
 * none.
 */
#include "ui/scheduled_tasks/scheduled_task_surfaces.h"

#include "core/clock.h"
#include "core/completion.h"
#include "ui/design/controls.h"
#include "ui/design/typography.h"
#include "ui/files/delete_file_dialog.h"
#include "ui/widgets/transient_notice.h"

#include <QCalendarWidget>
#include <QDialog>
#include <QHBoxLayout>
#include <QPointer>
#include <QPushButton>
#include <QTimeEdit>
#include <QVBoxLayout>

namespace orvo {
namespace {

constexpr std::int64_t kNoticeMillis = 4000;

// A small modal picker: the control, then "Cancel" and the filled "OK".
template <typename T>
QCoro::Task<std::optional<T>> runPicker(QPointer<QDialog> dialog, std::function<T()> read)
{
    // The handlers below hold copies of `answer`, so the copies have to reach the same completion
    // that is awaited at the end.
    Completion<std::optional<T>> answer;
    // `read` runs only on acceptance, while the control still exists, because delete-on-close
    // defers the deletion to the event loop.
    QObject::connect(dialog, &QDialog::finished, dialog, [dialog, answer, read](int result) {
        answer.complete(result == QDialog::Accepted ? std::optional<T>(read()) : std::nullopt);
    });
    // Covers a dialog destroyed without finishing, for instance along with its parent window;
    // without it the awaiting coroutine would never resume. After a normal finish this also runs,
    // once the real answer has been given.
    QObject::connect(dialog, &QObject::destroyed, [answer] { answer.complete(std::nullopt); });
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // open() returns at once instead of running a nested event loop, so both handlers must be
    // connected before it.
    dialog->open();
    co_return co_await answer.wait();
}

// Returns a dialog that is not yet shown and that takes ownership of `control`. Nothing here
// deletes it; runPicker sets delete-on-close.
QDialog *pickerDialog(QWidget *parent, const QString &key, const QString &title, QWidget *control)
{
    // Parented to the top-level window rather than to the calling widget, so the dialog survives
    // if only that widget is deleted while it is open.
    auto *dialog = new QDialog(parent ? parent->window() : nullptr);
    dialog->setObjectName(key);
    dialog->setWindowTitle(title);
    dialog->setAccessibleName(title);
    dialog->setModal(true);
    design::setVariant(dialog, design::Variant::dialog);
    auto *layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(20, 20, 20, 20);
    control->setParent(dialog);
    layout->addWidget(control);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto *cancel = new QPushButton(QStringLiteral("Cancel"), dialog);
    design::setVariant(cancel, design::Variant::textButton);
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    buttons->addWidget(cancel);
    auto *ok = new QPushButton(QStringLiteral("OK"), dialog);
    design::setVariant(ok, design::Variant::filledButton);
    ok->setDefault(true);
    QObject::connect(ok, &QPushButton::clicked, dialog, &QDialog::accept);
    buttons->addWidget(ok);
    layout->addLayout(buttons);
    control->setFocus(Qt::OtherFocusReason);
    return dialog;
}

// `parent` is used only before the coroutine suspends, so it may be deleted while the picker is
// open.
QCoro::Task<std::optional<QDate>> pickDateStandard(QWidget *parent, QDate first, QDate initial,
                                                   QDate last)
{
    auto *calendar = new QCalendarWidget;
    calendar->setObjectName(QStringLiteral("scheduled-date-picker-calendar"));
    calendar->setDateRange(first, last);
    calendar->setSelectedDate(initial);
    calendar->setFirstDayOfWeek(Qt::Monday);
    calendar->setAccessibleName(QStringLiteral("Choose a date"));
    QPointer<QDialog> dialog = pickerDialog(parent, QStringLiteral("scheduled-date-picker"),
                                            QStringLiteral("Choose a date"), calendar);
    // Activating a day, by double-click or Enter, accepts the dialog just as the OK button does.
    QObject::connect(calendar, &QCalendarWidget::activated, dialog, &QDialog::accept);
    // The reader holds a guarded pointer, so if the calendar is already gone it returns `initial`
    // instead of touching freed memory.
    QPointer<QCalendarWidget> guard(calendar);
    std::function<QDate()> read = [guard, initial] {
        return guard ? guard->selectedDate() : initial;
    };
    co_return co_await runPicker<QDate>(dialog, std::move(read));
}

QCoro::Task<std::optional<QTime>> pickTimeStandard(QWidget *parent, QTime initial)
{
    auto *edit = new QTimeEdit(initial);
    edit->setObjectName(QStringLiteral("scheduled-time-picker-edit"));
    edit->setAccessibleName(QStringLiteral("Choose a time"));
    // The format is chosen once, when the picker opens; a later change of the system setting does
    // not alter an open picker.
    edit->setDisplayFormat(CalendarDisplay::system().use24HourTime ? QStringLiteral("HH:mm")
                                                                   : QStringLiteral("h:mm AP"));
    QPointer<QDialog> dialog = pickerDialog(parent, QStringLiteral("scheduled-time-picker"),
                                            QStringLiteral("Choose a time"), edit);
    QPointer<QTimeEdit> guard(edit);
    std::function<QTime()> read = [guard, initial] { return guard ? guard->time() : initial; };
    co_return co_await runPicker<QTime>(dialog, std::move(read));
}

} // namespace

// `clock` stays null here, which makes clockRef() fall back to the system clock.
ScheduledTaskSurfaces ScheduledTaskSurfaces::standard()
{
    ScheduledTaskSurfaces surfaces;
    surfaces.display = [] { return CalendarDisplay::system(); };
    surfaces.pickDate = [](QWidget *parent, QDate first, QDate initial, QDate last) {
        return pickDateStandard(parent, first, initial, last);
    };
    surfaces.pickTime = [](QWidget *parent, QTime initial) {
        return pickTimeStandard(parent, initial);
    };
    surfaces.ask = [](QWidget *parent, ScheduledTaskQuestion question) {
        return showFileQuestion(parent, question.key, question.title, question.text,
                                question.yesLabel, question.danger, question.noLabel);
    };
    surfaces.notice = [](QWidget *anchor, QString text) {
        showTransientNotice(anchor, text, kNoticeMillis, 24);
    };
    return surfaces;
}

// The struct does not own `clock`: whoever sets it must keep it alive as long as the returned
// reference is in use.
Clock &ScheduledTaskSurfaces::clockRef() const
{
    return clock ? *clock : Clock::system();
}

} // namespace orvo
