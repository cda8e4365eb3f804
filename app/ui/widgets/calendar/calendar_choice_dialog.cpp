/*
 * Asks a question in a popup with a row of buttons and hands the pick to a coroutine as an
 * optional number. The constructor builds the dialog from its inputs, a button completes the
 * result with its value, and rejecting or destroying the dialog completes it with nothing. The
 * span prompt is built on top: it supplies the texts and values and turns the number back into a
 * CalendarSpan.
 */
#include "ui/widgets/calendar/calendar_choice_dialog.h"

#include "ui/design/typography.h"
#include "ui/home/dialogs/dialog_metrics.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace orvo {

CalendarChoiceDialog::CalendarChoiceDialog(CalendarChoiceInputs inputs, QWidget *parent)
    : QDialog(parent, Qt::Popup), m_inputs(std::move(inputs))
{
    namespace m = dialogs::metrics;
    setObjectName(m_inputs.key);
    // Without a title, the question itself names the window for assistive tools, and no heading
    // line is added below.
    setWindowTitle(m_inputs.title.isEmpty() ? m_inputs.text : m_inputs.title);
    setAccessibleName(windowTitle());
    design::setVariant(this, design::Variant::dialog);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(m::padding, m::padding, m::padding, m::padding);
    layout->setSpacing(m::gap);
    const auto line = [this, layout](const QString &text, design::TextRole role) {
        auto *label = new QLabel(text, this);
        // QLabel would otherwise detect rich text by itself and could render a text containing
        // tags as markup.
        label->setTextFormat(Qt::PlainText);
        label->setWordWrap(true);
        label->setFixedWidth(m::confirmationWidth);
        design::applyTextStyle(label, role);
        layout->addWidget(label);
    };
    if (!m_inputs.title.isEmpty())
        line(m_inputs.title, design::TextRole::dialogTitle);
    line(m_inputs.text, design::TextRole::dialogText);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    for (int i = 0; i < int(m_inputs.choices.size()); ++i) {
        const CalendarChoice &choice = m_inputs.choices[i];
        auto *button = new QPushButton(choice.label, this);
        button->setObjectName(choice.key);
        button->setAutoDefault(true);
        design::setVariant(button, choice.variant);
        // Copied so that the handler holds the plain number and not a reference into the list of
        // choices.
        const int value = choice.value;
        connect(button, &QPushButton::clicked, this, [this, value] {
            // The value has to be set before the dialog closes, since the destructor later
            // completes the same result with nothing; the first completion must be the one that
            // counts.
            m_result.complete(value);
            QDialog::accept();
        });
        buttons->addWidget(button);
        // An index outside the list leaves the dialog without a preset default button, and
        // showEvent then moves no focus.
        if (i == m_inputs.focused) {
            button->setDefault(true);
            m_focused = button;
        }
    }
    layout->addLayout(buttons);
}

// Covers a dialog that goes away without a button or reject, for example together with its parent,
// so that the awaiting caller still gets an answer.
CalendarChoiceDialog::~CalendarChoiceDialog()
{
    m_result.complete(std::nullopt);
}

void CalendarChoiceDialog::reject()
{
    m_result.complete(std::nullopt);
    QDialog::reject();
}

void CalendarChoiceDialog::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    if (m_focused)
        m_focused->setFocus(Qt::OtherFocusReason);
}

QCoro::Task<std::optional<int>> showCalendarChoice(QWidget *parent, CalendarChoiceInputs inputs)
{
    // The dialog deletes itself on closing, so callers get only the number and never hold the
    // widget.
    QPointer<CalendarChoiceDialog> dialog = new CalendarChoiceDialog(std::move(inputs), parent);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
    co_return co_await dialog->result();
}

// Cancel carries -1, which works only as long as no CalendarSpan value is negative. The final 2 is
// the index of the focused button, the one for this event alone, so Enter picks the narrower
// change; it must be adjusted if the choices are reordered.
CalendarChoiceInputs calendarSpanPromptInputs(bool deleting)
{
    const auto value = [](CalendarSpan span) { return int(span); };
    return CalendarChoiceInputs{
        QStringLiteral("calendar-span-prompt"),
        QString(),
        deleting ? QStringLiteral("Do you want to delete only this event, or all future events?")
                 : QStringLiteral("Do you want to change only this event, or all future events?"),
        {{QStringLiteral("calendar-span-cancel"), QStringLiteral("Cancel"),
          design::Variant::textButton, -1},
         {QStringLiteral("calendar-span-future"),
          deleting ? QStringLiteral("Delete All Future Events")
                   : QStringLiteral("All Future Events"),
          design::Variant::textButton, value(CalendarSpan::future)},
         {QStringLiteral("calendar-span-this"),
          deleting ? QStringLiteral("Delete This Event") : QStringLiteral("Only This Event"),
          design::Variant::filledButton, value(CalendarSpan::thisEvent)}},
        2};
}

QCoro::Task<std::optional<CalendarSpan>> showCalendarSpanPrompt(QWidget *parent, bool deleting)
{
    const std::optional<int> chosen =
        co_await showCalendarChoice(parent, calendarSpanPromptInputs(deleting));
    // Dismissing the popup gives no value and Cancel gives -1; both reach the caller as nullopt.
    if (!chosen || *chosen < 0)
        co_return std::nullopt;
    co_return CalendarSpan(*chosen);
}

} // namespace orvo
