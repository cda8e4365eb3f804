/*
 * Shows one calendar event as an editable card and keeps its widgets in step with a
 * CalendarEventEditor. The widgets are built in six ordered parts, either ahead of time through
 * buildStep and polishStep or at once in bind, which ties the card to its editor. User input goes
 * to the editor's setters, and the editor's changed signal leads back to refresh, which redraws
 * the rows from the editor's state. The three text fields are not simply overwritten: they follow
 * a revision number, so typing is not disturbed.
 */
#include "ui/widgets/calendar/calendar_event_card.h"

#include "services/calendar/calendar_colors.h"
#include "ui/design/controls.h"
#include "ui/design/palette.h"
#include "ui/design/typography.h"
#include "ui/home/home_tasks.h"
#include "ui/widgets/calendar/calendar_alerts.h"
#include "ui/widgets/calendar/calendar_dot.h"
#include "ui/widgets/calendar/calendar_invitees_field.h"
#include "ui/widgets/calendar/calendar_moment_picker.h"
#include "ui/widgets/calendar/calendar_repeat_menu.h"
#include "ui/widgets/calendar/calendar_time_zone_row.h"

#include <QAccessible>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QEvent>
#include <QFocusEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTextBlock>
#include <QTextLayout>
#include <QVBoxLayout>

namespace orvo {

namespace {

constexpr int kCardPadding = 14;
constexpr int kCardNotesMaxLines = 6;

// Keeps the clock reading and drops the zone: 09:00 held in any zone becomes 09:00 local time, for
// the display helpers that take an Instant.
Instant cardWallAsLocal(const QDateTime &wall)
{
    return Instant::fromQDateTime(QDateTime(wall.date(), wall.time(), Qt::LocalTime));
}

// The fixed width lines up the controls of the rows that start with a caption.
QLabel *cardCaption(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setFixedWidth(kCalendarLabelColumnWidth);
    design::applyTextStyle(label, design::TextRole::bodyMedium);
    return label;
}

QFrame *cardDivider(QWidget *parent)
{
    auto *line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setStyleSheet(
        QStringLiteral("color: %1;").arg(design::cssColor(design::Role::outline)));
    return line;
}

// A combo box item takes an icon, not a CalendarDot widget, so the circle is painted here. The
// pixmap has to be filled first, as a new QPixmap holds undefined pixels.
QIcon cardDotIcon(std::uint32_t color)
{
    QPixmap pixmap(9, 9);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor::fromRgba(color));
    painter.drawEllipse(0, 0, 9, 9);
    return QIcon(pixmap);
}

// The group wins over the connection's label: a calendar Work in the group Family has Family after
// the dash, and without a group the label takes that place.
QString cardSourceEntryText(const CalendarSource &source)
{
    return source.calendar.name + QStringLiteral(" \u2014 ") +
           source.calendar.group.value_or(source.connection.label);
}

// The position here is also the index into m_shownRevision. A new entry needs room there, a case
// in textField and a longer loop in syncTexts.
constexpr std::array<CalendarPanelField, 3> kCardTexts = {
    CalendarPanelField::title, CalendarPanelField::location, CalendarPanelField::notes};

} // namespace

// The row keeps no moment of its own: show pushes the text in, and a click goes out as pressed for
// the card to answer.
CalendarMomentRow::CalendarMomentRow(bool isStart, QWidget *parent)
    : QWidget(parent), m_isStart(isStart)
{
    auto *line = new QHBoxLayout(this);
    line->setContentsMargins(0, 0, 0, 0);
    line->addWidget(cardCaption(isStart ? QStringLiteral("Starts") : QStringLiteral("Ends"), this));
    m_button = new QPushButton(this);
    m_button->setObjectName(isStart ? QStringLiteral("calendar-start-picker")
                                    : QStringLiteral("calendar-end-picker"));
    // The ignored width keeps a long date from widening the row; the button takes the space the
    // caption leaves.
    m_button->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    design::setVariant(m_button, design::Variant::outlinedButton);
    connect(m_button, &QPushButton::clicked, this, &CalendarMomentRow::pressed);
    line->addWidget(m_button, 1);
}

QString CalendarMomentRow::momentText(const CalendarDisplay &display, const QDateTime &moment,
                                      bool allDay)
{
    const Instant t = cardWallAsLocal(moment);
    if (allDay)
        return formatReadableDate(t);
    return formatReadableDate(t) + QStringLiteral("  ") + formatCalendarTime(display, t);
}

// The accessible name adds which end this is, since the button itself shows just the moment.
// Disabling the button is also what keeps pickMoment from starting on an event that cannot be
// edited.
void CalendarMomentRow::show(const CalendarDisplay &display, const QDateTime &moment,
                             bool allDay, bool canEdit)
{
    const QString text = momentText(display, moment, allDay);
    m_button->setText(text);
    m_button->setAccessibleName((m_isStart ? QStringLiteral("Starts ") : QStringLiteral("Ends ")) +
                                text);
    m_button->setEnabled(canEdit);
}

// Builds and fills the card in one go. The surface comes first because bind creates the fields,
// and the floating flag has to be read before inputs is moved away.
CalendarEventCard::CalendarEventCard(CalendarEventEditor *editor, CalendarEventCardInputs inputs,
                                     QWidget *parent)
    : QFrame(parent)
{
    makeSurface(inputs.floating);
    bind(editor, std::move(inputs));
}

// Leaves an empty shell to be prepared piece by piece with buildStep and polishStep; bind later
// builds whatever is left and fills it.
CalendarEventCard::CalendarEventCard(QWidget *parent, bool floating) : QFrame(parent)
{
    makeSurface(floating);
}

void CalendarEventCard::makeSurface(bool floating)
{
    setObjectName(QStringLiteral("calendar-event-panel"));
    setAccessibleName(QStringLiteral("Event"));
    setFixedWidth(kWidth);
    design::setVariant(this, design::Variant::card);
    if (floating) {
        // Given before the fields exist: a style sheet set on a built card polishes each of its
        // dozens of fields again, several milliseconds on every opening of the panel.
        const QColor surface = design::color(design::Role::surface);
        // Blends the surface over the background channel by channel, so a translucent surface
        // colour does not let things behind a floating card show through. With an alpha of 0.8, a
        // surface red of 1.0 over a background red of 0.5 gives 0.8 + 0.1 = 0.9.
        const QColor base = design::color(design::Role::background);
        const double a = surface.alphaF();
        const QColor opaque = QColor::fromRgbF(surface.redF() * a + base.redF() * (1 - a),
                                               surface.greenF() * a + base.greenF() * (1 - a),
                                               surface.blueF() * a + base.blueF() * (1 - a));
        // The object name selector keeps the rule off the child widgets.
        setStyleSheet(QStringLiteral("#calendar-event-panel { background-color: %1; }")
                          .arg(opaque.name()));
    }
}

// Builds the next part and returns true once the last one stands, or straight away if nothing is
// left. The order matters: buildTop creates the m_body and m_column that the others append to, and
// buildFoot connects fields made in buildTop. kBuildParts has to match the number of cases, as
// bind stops at the first true.
bool CalendarEventCard::buildStep()
{
    switch (m_built) {
    case 0:
        buildTop();
        break;
    case 1:
        buildTimes();
        break;
    case 2:
        buildZone();
        break;
    case 3:
        buildMenus();
        break;
    case 4:
        buildPeople();
        break;
    case 5:
        buildFoot();
        break;
    default:
        return true;
    }
    return ++m_built == kBuildParts;
}

// Does the styling in slices. The budget is checked after each polished widget, so a call makes
// progress even with a budget of zero and can overrun by one widget's cost. False means there is
// more to do; while parts are unbuilt it stays false even if everything present is polished.
bool CalendarEventCard::polishStep(qint64 budgetNanos)
{
    QElapsedTimer spent;
    spent.start();
    // The innermost first: a widget's polishing goes down to its children, which are done then.
    const QList<QWidget *> rows = findChildren<QWidget *>();
    for (auto it = rows.crbegin(); it != rows.crend(); ++it) {
        // Skips what an earlier slice or a parent's polishing has already done, so repeated calls
        // move on through the tree.
        if ((*it)->testAttribute(Qt::WA_WState_Polished))
            continue;
        (*it)->ensurePolished();
        if (spent.nsecsElapsed() > budgetNanos)
            return false;
    }
    ensurePolished();
    return m_built == kBuildParts;
}

// Takes effect once: a null editor, or a second one while the first is held, is ignored.
void CalendarEventCard::bind(CalendarEventEditor *editor, CalendarEventCardInputs inputs)
{
    if (m_editor || !editor)
        return;
    m_editor = editor;
    m_inputs = std::move(inputs);
    // Finishes the parts not built ahead; refresh touches fields from each of them and would meet
    // null pointers otherwise.
    while (!buildStep()) {
    }
    connect(editor, &CalendarEventEditor::changed, this, &CalendarEventCard::refresh);
    // Has to come before the title is selected below, because syncTexts fills the title and then
    // deselects it.
    refresh();
    if (editor->isDraft()) {
        // Typing replaces the proposed title.
        m_title->setFocus(Qt::OtherFocusReason);
        m_title->selectAll();
    }
}

// Before bind the redraw does nothing. A changed floating flag has no effect here, since
// makeSurface runs only from the constructors.
void CalendarEventCard::setInputs(CalendarEventCardInputs inputs)
{
    m_inputs = std::move(inputs);
    refresh();
}

// Adds a hidden line below whatever the caller put into the layout last and files it under its
// slot, where refreshErrors finds it. Calling this right after adding a field is what places the
// message under that field.
QLabel *CalendarEventCard::errorLine(CalendarPanelField slot, QWidget *parent, QVBoxLayout *layout)
{
    auto *label = new QLabel(parent);
    label->setObjectName(QStringLiteral("calendar-panel-error-") + calendarPanelFieldName(slot));
    label->setWordWrap(true);
    // Keeps a message that contains angle brackets from being read as markup.
    label->setTextFormat(Qt::PlainText);
    design::applyTextStyle(label, design::TextRole::bodySmall);
    label->setStyleSheet(
        QStringLiteral("color: %1;").arg(design::cssColor(design::Role::waitingForUser)));
    label->hide();
    layout->addWidget(label);
    m_errors.insert(slot, label);
    return label;
}

// Sets up the scroll area whose body takes in the later parts, so a card with more rows than its
// height allows scrolls instead of squeezing them. Sideways scrolling is off, as the card's width
// is fixed.
void CalendarEventCard::buildTop()
{
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("calendar-panel-scroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    outer->addWidget(scroll);
    auto *body = new QWidget(scroll);
    body->setAutoFillBackground(false);
    scroll->setWidget(body);
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(kCardPadding, kCardPadding, kCardPadding, kCardPadding);
    column->setSpacing(6);
    m_body = body;
    m_column = column;

    m_readOnly = new QLabel(QStringLiteral("Read only"), body);
    m_readOnly->setObjectName(QStringLiteral("calendar-panel-read-only"));
    design::applyTextStyle(m_readOnly, design::TextRole::labelSmall);
    column->addWidget(m_readOnly);

    m_title = new QLineEdit(body);
    m_title->setObjectName(QStringLiteral("calendar-panel-title"));
    m_title->setAccessibleName(QStringLiteral("Title"));
    m_title->setPlaceholderText(QStringLiteral("New Event"));
    m_title->setFrame(false);
    design::applyTextStyle(m_title, design::TextRole::titleLarge);
    // Starts from the font the text style has just set, so that only the weight changes.
    QFont bold = m_title->font();
    bold.setBold(true);
    m_title->setFont(bold);
    column->addWidget(m_title);
    errorLine(CalendarPanelField::title, body, column);

    m_location = new QLineEdit(body);
    m_location->setObjectName(QStringLiteral("calendar-panel-location"));
    m_location->setAccessibleName(QStringLiteral("Location"));
    m_location->setPlaceholderText(QStringLiteral("Add Location"));
    m_location->setFrame(false);
    column->addWidget(m_location);
    errorLine(CalendarPanelField::location, body, column);
    column->addWidget(cardDivider(body));
}

void CalendarEventCard::buildTimes()
{
    QWidget *body = m_body;
    QVBoxLayout *column = m_column;
    auto *allDayRow = new QHBoxLayout;
    allDayRow->addWidget(cardCaption(QStringLiteral("All-day"), body));
    allDayRow->addStretch(1);
    m_allDay = new QCheckBox(body);
    m_allDay->setObjectName(QStringLiteral("calendar-panel-all-day"));
    m_allDay->setAccessibleName(QStringLiteral("All-day"));
    allDayRow->addWidget(m_allDay);
    column->addLayout(allDayRow);
    // The clicked signal comes from the user's action, not from setChecked, so refresh does not
    // come back here as an edit.
    connect(m_allDay, &QCheckBox::clicked, this, [this](bool checked) {
        if (m_editor && m_editor->editable())
            m_editor->setAllDay(checked);
    });

    m_startRow = new CalendarMomentRow(true, body);
    m_endRow = new CalendarMomentRow(false, body);
    column->addWidget(m_startRow);
    column->addWidget(m_endRow);
    // Picking lasts longer than this handler, so the coroutine runs detached and checks for itself
    // what is still alive when it resumes.
    connect(m_startRow, &CalendarMomentRow::pressed, this,
            [this] { home_tasks::detach(pickMoment(true), "picking the start"); });
    connect(m_endRow, &CalendarMomentRow::pressed, this,
            [this] { home_tasks::detach(pickMoment(false), "picking the end"); });
    // One error line serves both rows and is filed under the end slot.
    errorLine(CalendarPanelField::end, body, column);
}

// refresh decides what shows: an all-day event has neither the row nor the caption, and a timed
// one has the caption only when calendarZoneCaption returns a text.
void CalendarEventCard::buildZone()
{
    QWidget *body = m_body;
    QVBoxLayout *column = m_column;
    m_zoneRow = new CalendarTimeZoneRow(body);
    column->addWidget(m_zoneRow);
    m_zoneCaption = new QLabel(body);
    m_zoneCaption->setObjectName(QStringLiteral("calendar-zone-caption"));
    m_zoneCaption->setWordWrap(true);
    design::applyTextStyle(m_zoneCaption, design::TextRole::bodySmall);
    m_zoneCaption->setStyleSheet(
        QStringLiteral("color: %1;").arg(design::cssColor(design::Role::muted)));
    column->addWidget(m_zoneCaption);
}

// No signals are connected here: refresh hands each menu its value together with the callback that
// writes a change back to the editor.
void CalendarEventCard::buildMenus()
{
    QWidget *body = m_body;
    QVBoxLayout *column = m_column;
    m_repeat = new CalendarRepeatMenu(body);
    column->addWidget(m_repeat);
    errorLine(CalendarPanelField::repeat, body, column);
    m_travel = new CalendarTravelMenu(body);
    column->addWidget(m_travel);
    errorLine(CalendarPanelField::travel, body, column);
}

// The alert menus and the invitee field also get their values and callbacks from refresh, so they
// stay inert until bind.
void CalendarEventCard::buildPeople()
{
    QWidget *body = m_body;
    QVBoxLayout *column = m_column;
    m_alerts = new CalendarAlertMenus(body);
    column->addWidget(m_alerts);
    errorLine(CalendarPanelField::alerts, body, column);
    m_invitees = new CalendarInviteesField(body);
    column->addWidget(m_invitees);
    errorLine(CalendarPanelField::invitees, body, column);
    column->addWidget(cardDivider(body));
}

// Makes two alternatives for the calendar, a picker for drafts and a plain line for existing
// events, of which refresh shows at most one. The text fields' signals are connected here, last,
// once all three fields exist.
void CalendarEventCard::buildFoot()
{
    QWidget *body = m_body;
    QVBoxLayout *column = m_column;
    m_sourceRow = new QWidget(body);
    auto *sourceLine = new QHBoxLayout(m_sourceRow);
    sourceLine->setContentsMargins(0, 0, 0, 0);
    sourceLine->addWidget(cardCaption(QStringLiteral("Calendar"), m_sourceRow));
    m_sourcePicker = new QComboBox(m_sourceRow);
    m_sourcePicker->setObjectName(QStringLiteral("calendar-source-picker"));
    m_sourcePicker->setAccessibleName(QStringLiteral("Calendar"));
    m_sourcePicker->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    sourceLine->addWidget(m_sourcePicker, 1);
    column->addWidget(m_sourceRow);
    // The activated signal comes from a user's choice and not from setCurrentIndex, so refreshing
    // the picker does not set the source. Items and m_sourceKeys run in parallel, which lets the
    // index look up the key.
    connect(m_sourcePicker, &QComboBox::activated, this, [this](int index) {
        if (m_editor && index >= 0 && index < m_sourceKeys.size())
            m_editor->setSource(m_sourceKeys[index]);
    });

    m_calendarLine = new QWidget(body);
    auto *calendarLine = new QHBoxLayout(m_calendarLine);
    calendarLine->setContentsMargins(0, 0, 0, 0);
    // A colour of 0 has no alpha, so the dot stays invisible until refresh sets the calendar's
    // own.
    m_calendarDot = new CalendarDot(0, m_calendarLine);
    calendarLine->addWidget(m_calendarDot);
    m_calendarName = new QLabel(m_calendarLine);
    m_calendarName->setObjectName(QStringLiteral("calendar-panel-calendar"));
    m_calendarName->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    calendarLine->addWidget(m_calendarName, 1);
    column->addWidget(m_calendarLine);

    m_notes = new QPlainTextEdit(body);
    m_notes->setObjectName(QStringLiteral("calendar-panel-notes"));
    m_notes->setAccessibleName(QStringLiteral("Notes"));
    m_notes->setPlaceholderText(QStringLiteral("Add Notes"));
    // Tab moves on to the next field instead of putting a tab character into the notes.
    m_notes->setTabChangesFocus(true);
    m_notes->setFrameShape(QFrame::NoFrame);
    m_notes->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    column->addWidget(m_notes);
    errorLine(CalendarPanelField::notes, body, column);

    m_pending = new QLabel(QStringLiteral("Pending \u2014 waiting for your Mac"), body);
    m_pending->setObjectName(QStringLiteral("calendar-panel-pending"));
    design::applyTextStyle(m_pending, design::TextRole::bodySmall);
    m_pending->setStyleSheet(
        QStringLiteral("color: %1;").arg(design::cssColor(design::Role::waitingForUser)));
    column->addWidget(m_pending);

    m_delete = new QPushButton(QStringLiteral("Delete Event"), body);
    m_delete->setObjectName(QStringLiteral("calendar-panel-delete"));
    design::setVariant(m_delete, design::Variant::textButton);
    // Deleting is left to the owner's callback; without one the click does nothing.
    connect(m_delete, &QPushButton::clicked, this, [this] {
        if (m_inputs.onDelete)
            m_inputs.onDelete();
    });
    column->addWidget(m_delete);
    column->addStretch(1);

    // eventFilter uses the focus changes to tell the editor which text is being edited and to
    // commit it on leaving.
    for (QWidget *field : {static_cast<QWidget *>(m_title), static_cast<QWidget *>(m_location),
                           static_cast<QWidget *>(m_notes)})
        field->installEventFilter(this);
    // textChanged also fires for text that syncTexts puts in, so that text passes through
    // setFieldText as well.
    connect(m_title, &QLineEdit::textChanged, this, [this](const QString &text) {
        if (m_editor)
            m_editor->setFieldText(CalendarPanelField::title, text);
    });
    connect(m_location, &QLineEdit::textChanged, this, [this](const QString &text) {
        if (m_editor)
            m_editor->setFieldText(CalendarPanelField::location, text);
    });
    // The height has to follow typed text and text set from the editor alike, so it is fitted on
    // each change.
    connect(m_notes, &QPlainTextEdit::textChanged, this, [this] {
        if (m_editor)
            m_editor->setFieldText(CalendarPanelField::notes, m_notes->toPlainText());
        fitNotes();
    });
    // Return submits the two one-line fields; in the notes it starts a new line, so they have no
    // such connection.
    connect(m_title, &QLineEdit::returnPressed, this, [this] {
        if (m_editor)
            home_tasks::detach(m_editor->submit(CalendarPanelField::title), "submitting the title");
    });
    connect(m_location, &QLineEdit::returnPressed, this, [this] {
        if (m_editor)
            home_tasks::detach(m_editor->submit(CalendarPanelField::location),
                               "submitting the location");
    });
    fitNotes();
}

void CalendarEventCard::fitNotes()
{
    // One to six lines, growing with the text (wrapped lines count), measured in the font and
    // margins the field is drawn with: before its styling they are the defaults.
    m_notes->ensurePolished();
    int lines = 0;
    // A block is one paragraph, and its layout counts the wrapped lines. A paragraph not laid out
    // yet reports zero lines and is counted as one.
    for (QTextBlock block = m_notes->document()->begin(); block.isValid(); block = block.next())
        lines += std::max(block.layout() ? block.layout()->lineCount() : 1, 1);
    lines = std::clamp(lines, 1, kCardNotesMaxLines);
    const QFontMetrics metrics(m_notes->font());
    const QMargins margins = m_notes->contentsMargins();
    // With 3 lines at a spacing of 16, a document margin of 4 and no other margins or frame, the
    // height is 48 + 8 + 18 = 74. Past six lines the height stops growing and the scroll bar takes
    // over.
    m_notes->setFixedHeight(lines * metrics.lineSpacing() +
                            int(2 * m_notes->document()->documentMargin()) + margins.top() +
                            margins.bottom() + 2 * m_notes->frameWidth() + 18);
}

// Anything but title and location leads to the notes, so callers should pass entries of
// kCardTexts.
QWidget *CalendarEventCard::textField(CalendarPanelField field)
{
    switch (field) {
    case CalendarPanelField::title:
        return m_title;
    case CalendarPanelField::location:
        return m_location;
    default:
        return m_notes;
    }
}

// Watches without consuming: the base class's answer is returned, so the fields still handle their
// own focus events.
bool CalendarEventCard::eventFilter(QObject *watched, QEvent *event)
{
    if (m_editor && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)) {
        for (CalendarPanelField field : kCardTexts) {
            if (watched != textField(field))
                continue;
            if (event->type() == QEvent::FocusIn) {
                m_editor->setFocusedField(field);
            } else {
                // Cleared first, so that by the time commitText runs the editor has been told that
                // no field has the focus.
                m_editor->setFocusedField(std::nullopt);
                // Losing the focus to another window (a picker) is not leaving the field.
                if (static_cast<QFocusEvent *>(event)->reason() != Qt::ActiveWindowFocusReason &&
                    !m_editor->closed())
                    m_editor->commitText(field);
            }
        }
    }
    return QFrame::eventFilter(watched, event);
}

// Writes a text when the editor has given it a new revision; any other refresh leaves the typing
// and the cursor alone.
void CalendarEventCard::syncTexts()
{
    for (int i = 0; i < 3; ++i) {
        const CalendarPanelField field = kCardTexts[i];
        const int revision = m_editor->textRevision(field);
        if (revision == m_shownRevision[i])
            continue;
        // Recorded before the text is set, because setting it fires textChanged and so calls
        // setFieldText; a refresh from within that call then finds the revision already shown.
        m_shownRevision[i] = revision;
        const QString text = m_editor->fieldText(field);
        if (field == CalendarPanelField::notes) {
            // Setting equal text would still move the cursor and clear the undo history.
            if (m_notes->toPlainText() != text)
                m_notes->setPlainText(text);
        } else {
            auto *line = static_cast<QLineEdit *>(textField(field));
            if (line->text() != text)
                line->setText(text);
            line->deselect();
        }
    }
}

void CalendarEventCard::refreshErrors()
{
    for (auto it = m_errors.begin(); it != m_errors.end(); ++it) {
        QLabel *label = it.value();
        const std::optional<QString> message = m_editor->error(it.key());
        // Worked out before the label changes, so a message is announced when it is new or
        // reworded and not on each refresh. isHidden gives the label's own state; isVisible would
        // also be false while the card itself is not shown, and the same message would count as
        // new again.
        const bool appeared = message && (label->isHidden() || label->text() != *message);
        label->setText(message.value_or(QString()));
        label->setAccessibleName(label->text());
        label->setVisible(message.has_value());
        if (appeared && QAccessible::isActive()) {
            QAccessibleEvent alert(label, QAccessible::Alert);
            QAccessible::updateAccessibility(&alert);
        }
    }
}

// Offers the calendars that can take the event: a source is skipped when either the calendar or
// its whole connection is read-only.
void CalendarEventCard::refreshSourcePicker()
{
    QStringList keys;
    QList<const CalendarSource *> entries;
    for (const CalendarSource &source : m_editor->inputs().writableSources) {
        if (source.calendar.readOnly || source.connection.readOnly)
            continue;
        keys.append(source.key());
        entries.append(&source);
    }
    // Rebuilt only when the keys or their order differ, since clearing the items on each refresh
    // would disturb a list the user has open.
    if (keys != m_sourceKeys) {
        m_sourceKeys = keys;
        m_sourcePicker->clear();
        for (const CalendarSource *source : entries) {
            const QString text = cardSourceEntryText(*source);
            m_sourcePicker->addItem(cardDotIcon(source->color()), text);
            m_sourcePicker->setItemData(m_sourcePicker->count() - 1, text,
                                        Qt::AccessibleTextRole);
        }
    }
    // A source that is not among the keys gives -1, which leaves the picker with nothing selected.
    m_sourcePicker->setCurrentIndex(int(m_sourceKeys.indexOf(m_editor->sourceKey())));
}

// Runs once in bind, then on each changed signal and on new inputs. It reads everything afresh
// from the editor, so a setter called by one row also updates the rows that depend on it, such as
// the time zone row when all-day is switched.
void CalendarEventCard::refresh()
{
    if (!m_editor)
        return;
    CalendarEventEditor &e = *m_editor;
    const bool editable = e.editable();
    m_readOnly->setVisible(!editable);
    syncTexts();
    m_title->setReadOnly(!editable);
    m_location->setReadOnly(!editable);
    m_notes->setReadOnly(!editable);
    m_title->setEnabled(editable);
    m_location->setEnabled(editable);
    m_notes->setEnabled(editable);
    refreshErrors();

    m_allDay->setChecked(e.allDay());
    m_allDay->setEnabled(editable);
    m_startRow->show(m_inputs.display, e.start(), e.allDay(), editable);
    m_endRow->show(m_inputs.display, e.end(), e.allDay(), editable);

    m_zoneRow->setVisible(!e.allDay());
    m_zoneCaption->setVisible(false);
    if (!e.allDay()) {
        // The row keeps the callback after refresh returns, so it holds the editor weakly and does
        // nothing once the editor is gone.
        QPointer<CalendarEventEditor> editor(m_editor);
        m_zoneRow->setInputs({e.timeZone(), m_inputs.recentTimeZones, editable,
                              [editor](std::optional<QString> zone) {
                                  if (editor)
                                      editor->setTimeZone(zone);
                              }});
        const std::optional<QString> text =
            calendarZoneCaption(m_inputs.display, e.timeZone(), e.draftStart(), e.draftEnd());
        m_zoneCaption->setText(text.value_or(QString()));
        m_zoneCaption->setAccessibleName(m_zoneCaption->text());
        m_zoneCaption->setVisible(text.has_value());
    }

    QPointer<CalendarEventEditor> editor(m_editor);
    // The start goes in by its own clock reading, so the menu works from the event's own date: a
    // start held as 01:00 on the 5th in Tokyo stays on the 5th, even where it is still the 4th.
    m_repeat->setInputs({e.recurrence(), cardWallAsLocal(e.start()), editable, e.ruleLoading(),
                         [editor](std::optional<EventRecurrence> rule) {
                             if (editor)
                                 editor->setRecurrence(rule);
                         }});
    m_travel->setVisible(!e.allDay());
    // Set even while the menu is hidden, so it is up to date when the event stops being all-day.
    m_travel->setInputs({e.travelMinutes(), editable, [editor](int minutes) {
                             if (editor)
                                 editor->setTravel(minutes);
                         }});
    const std::optional<CalendarSource> source = e.sourceFor();
    // The fourth value tells the alert menus whether the event's calendar comes from Google;
    // without a source it is false.
    m_alerts->setInputs({e.alerts(), e.allDay(), editable,
                         source && source->connection.provider == QLatin1String("google"),
                         [editor](QList<int> alerts) {
                             if (editor)
                                 editor->setAlerts(alerts);
                         }});

    m_invitees->setVisible(e.showInvitees());
    if (e.showInvitees()) {
        // A reason against inviting locks the list even on an editable event, and is passed on as
        // the message to go with it.
        const std::optional<QString> block = e.inviteBlock();
        CalendarInviteesFieldInputs people;
        people.invitees = e.invitees();
        people.canChange = editable && !block;
        people.blockMessage = block;
        people.suggestions = e.inputs().inviteeSuggestions;
        people.onChanged = [editor](QList<CalendarInvitee> list) {
            if (editor)
                editor->setInvitees(list);
        };
        // Turns an owner's action into a callback that takes an email and runs through the
        // editor's inviteAction. It captures the action by copy, because it is called after
        // refresh has returned.
        const auto action = [editor](CalendarEventEditor::InviteeAction run) {
            return [editor, run](QString email) {
                if (editor)
                    home_tasks::detach(editor->inviteAction(run, email), "an invitee action");
            };
        };
        // Left empty when the owner gave no action, so the field can tell that approving is not on
        // offer; resending works the same way.
        if (m_inputs.onApproveInvitee)
            people.onApprove = action(m_inputs.onApproveInvitee);
        if (m_inputs.onResendInvitee)
            people.onResend = action(m_inputs.onResendInvitee);
        m_invitees->setInputs(std::move(people));
    }

    m_sourceRow->setVisible(e.isDraft());
    if (e.isDraft())
        refreshSourcePicker();
    m_sourcePicker->setEnabled(editable);
    // An existing event without a source shows neither the picker nor this line.
    const bool showCalendar = !e.isDraft() && e.inputs().source.has_value();
    m_calendarLine->setVisible(showCalendar);
    if (showCalendar) {
        const CalendarSource &own = *e.inputs().source;
        m_calendarDot->setColor(own.color());
        const QFontMetrics metrics(m_calendarName->font());
        // Shortened by hand, because a QLabel cuts a long text off without an ellipsis. A card 320
        // wide would leave 320 - 28 - 24 = 268 pixels for the name. The accessible name keeps the
        // full text.
        m_calendarName->setText(metrics.elidedText(own.calendar.name, Qt::ElideRight,
                                                   kWidth - 2 * kCardPadding - 24));
        m_calendarName->setAccessibleName(own.calendar.name);
    }
    m_pending->setVisible(e.currentEvent() && e.currentEvent()->pending);
    // A draft has nothing saved to delete, and an event that cannot be edited cannot be deleted
    // from here either.
    m_delete->setVisible(!e.isDraft() && editable);
}

// Opens the picker on the current start or end and hands the answer to the editor; the card shows
// the new moment when the editor's changed signal brings on a refresh.
QCoro::Task<> CalendarEventCard::pickMoment(bool isStart)
{
    QPointer<CalendarEventCard> self(this);
    if (!m_editor)
        co_return;
    auto asking = pickCalendarMoment(this, m_editor->allDay(),
                                     isStart ? m_editor->start() : m_editor->end(), isStart);
    const std::optional<QDateTime> moment = co_await asking;
    // The card may have been destroyed while the picker was open, so self is tested before any
    // member is read. A picker closed without an answer and an editor that is gone or closed end
    // quietly too.
    if (!self || !moment || !self->m_editor || self->m_editor->closed())
        co_return;
    self->m_editor->setMoment(*moment, isStart);
}

} // namespace orvo
