#pragma once

#include "core/completion.h"
#include "services/calendar/calendar_event_change.h"
#include "ui/design/controls.h"

#include <QCoro/QCoroTask>

#include <QDialog>
#include <QList>
#include <QString>

#include <optional>

namespace orvo {

struct CalendarChoice {
    QString key;
    QString label;
    design::Variant variant = design::Variant::textButton;
    int value = 0;
};

struct CalendarChoiceInputs {
    QString key;   // the dialog's
    QString title; // none: the text alone
    QString text;
    QList<CalendarChoice> choices; // left to right
    int focused = -1;              // the index of the button that has the focus at start
};

// A small question of the calendar with a row of answers: the focused answer takes Enter;
// Escape and a click beside the dialog answer nothing.
class CalendarChoiceDialog : public QDialog {
    Q_OBJECT
public:
    explicit CalendarChoiceDialog(CalendarChoiceInputs inputs, QWidget *parent = nullptr);
    ~CalendarChoiceDialog() override;

    QCoro::Task<std::optional<int>> result() const { return m_result.wait(); }

public slots:
    void reject() override;

protected:
    void showEvent(QShowEvent *event) override;

private:
    CalendarChoiceInputs m_inputs;
    Completion<std::optional<int>> m_result;
    QWidget *m_focused = nullptr;
};

// Opens the dialog over `parent` and completes with the value of the answer chosen.
QCoro::Task<std::optional<int>> showCalendarChoice(QWidget *parent, CalendarChoiceInputs inputs);

// Whether a change or deletion of a repeating event is for this occurrence or also the later ones.
CalendarChoiceInputs calendarSpanPromptInputs(bool deleting);
QCoro::Task<std::optional<CalendarSpan>> showCalendarSpanPrompt(QWidget *parent, bool deleting);

} // namespace orvo
