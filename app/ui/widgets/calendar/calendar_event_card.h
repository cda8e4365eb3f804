#pragma once

#include "services/calendar/calendar_labels.h"
#include "ui/widgets/calendar/calendar_event_editor.h"

#include <QCoro/QCoroTask>

#include <QFrame>
#include <QHash>
#include <QPointer>
#include <QStringList>

#include <array>
#include <functional>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QVBoxLayout;

namespace orvo {

class CalendarAlertMenus;
class CalendarDot;
class CalendarInviteesField;
class CalendarRepeatMenu;
class CalendarTimeZoneRow;
class CalendarTravelMenu;

struct CalendarEventCardInputs {
    CalendarDisplay display;
    QStringList recentTimeZones;
    CalendarEventEditor::InviteeAction onApproveInvitee; // none: no "Send"
    CalendarEventEditor::InviteeAction onResendInvitee;  // none: no "Resend"
    std::function<void()> onDelete;                      // "Delete Event"
    // The card floats over the calendar (the panel): its surface is made opaque over the page's
    // background, so that the events below do not show through. Read when the card is made.
    bool floating = false;
};

// The start or end row: "Starts" or "Ends" and a button with the moment that opens the pickers.
class CalendarMomentRow : public QWidget {
    Q_OBJECT
public:
    CalendarMomentRow(bool isStart, QWidget *parent = nullptr);

    void show(const CalendarDisplay &display, const QDateTime &moment, bool allDay, bool canEdit);
    QPushButton *button() const { return m_button; }

    // "Mar 5, 2025" for an all-day moment, "Mar 5, 2025  10:00 AM" for a timed one.
    static QString momentText(const CalendarDisplay &display, const QDateTime &moment, bool allDay);

signals:
    void pressed();

private:
    bool m_isStart;
    QPushButton *m_button = nullptr;
};

// The event editor's card (key "calendar-event-panel"): the rows from title to "Delete Event",
// refreshed from the editor on every change while its widgets, focus and typed text stay.
class CalendarEventCard : public QFrame {
    Q_OBJECT
public:
    static constexpr int kWidth = 320;

    CalendarEventCard(CalendarEventEditor *editor, CalendarEventCardInputs inputs,
                      QWidget *parent = nullptr);
    // A card made ahead of its editor, for a panel prepared before it is asked for: its rows are
    // made one part at a time by buildStep, the rest at once by bind.
    CalendarEventCard(QWidget *parent, bool floating);

    // Makes the next part of the rows; true once all of them are made.
    bool buildStep();
    bool built() const { return m_built == kBuildParts; }
    // Styles the rows made so far that are not styled yet, until `budgetNanos` are spent; true
    // once all are styled.
    bool polishStep(qint64 budgetNanos);
    // Shows `editor` in a card made without one (once).
    void bind(CalendarEventEditor *editor, CalendarEventCardInputs inputs);

    void setInputs(CalendarEventCardInputs inputs);
    CalendarEventEditor *editor() const { return m_editor; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QWidget *textField(CalendarPanelField field);
    QLabel *errorLine(CalendarPanelField slot, QWidget *parent, QVBoxLayout *layout);
    void makeSurface(bool floating);
    void buildTop();
    void buildTimes();
    void buildZone();
    void buildMenus();
    void buildPeople();
    void buildFoot();
    void refresh();
    void syncTexts();
    void refreshErrors();
    void refreshSourcePicker();
    void fitNotes();
    QCoro::Task<> pickMoment(bool isStart);

    QPointer<CalendarEventEditor> m_editor;
    CalendarEventCardInputs m_inputs;
    static constexpr int kBuildParts = 6;
    int m_built = 0; // parts of the rows made
    QWidget *m_body = nullptr;
    QVBoxLayout *m_column = nullptr;
    QLabel *m_readOnly = nullptr;
    QLineEdit *m_title = nullptr;
    QLineEdit *m_location = nullptr;
    QPlainTextEdit *m_notes = nullptr;
    std::array<int, 3> m_shownRevision{-1, -1, -1};
    QHash<CalendarPanelField, QLabel *> m_errors;
    QCheckBox *m_allDay = nullptr;
    CalendarMomentRow *m_startRow = nullptr;
    CalendarMomentRow *m_endRow = nullptr;
    CalendarTimeZoneRow *m_zoneRow = nullptr;
    QLabel *m_zoneCaption = nullptr;
    CalendarRepeatMenu *m_repeat = nullptr;
    CalendarTravelMenu *m_travel = nullptr;
    CalendarAlertMenus *m_alerts = nullptr;
    CalendarInviteesField *m_invitees = nullptr;
    QWidget *m_sourceRow = nullptr;
    QComboBox *m_sourcePicker = nullptr;
    QWidget *m_calendarLine = nullptr;
    CalendarDot *m_calendarDot = nullptr;
    QLabel *m_calendarName = nullptr;
    QLabel *m_pending = nullptr;
    QPushButton *m_delete = nullptr;
    QStringList m_sourceKeys;
};

} // namespace orvo
