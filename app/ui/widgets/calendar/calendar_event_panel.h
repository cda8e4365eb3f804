#pragma once

#include "core/clock.h"
#include "core/completion.h"
#include "ui/widgets/calendar/calendar_event_card.h"
#include "ui/widgets/calendar/calendar_event_editor.h"

#include <QCoro/QCoroTask>

#include <QObject>
#include <QPoint>
#include <QRect>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QGraphicsOpacityEffect;
class QTimer;
class QVariantAnimation;

namespace orvo {

// A value the page shares with an open panel: the panel listens and follows each new value.
class CalendarObservableSignal : public QObject {
    Q_OBJECT
signals:
    void changed();
};

template <typename T> class CalendarObservable : public CalendarObservableSignal {
public:
    explicit CalendarObservable(T value) : m_value(std::move(value)) {}
    const T &value() const { return m_value; }
    // Tells the listeners only when the value is another one.
    void set(T value)
    {
        if (value == m_value)
            return;
        m_value = std::move(value);
        emit changed();
    }

private:
    T m_value;
};

// The page's newest copy of an event (compared by identity) and its verdict whether it may edit.
using CalendarLatestEvent = CalendarObservable<CalendarEventRef>;
using CalendarEditableFlag = CalendarObservable<bool>;

// What the page hands the panel. An existing event comes with `event`, `latest`, `editableNow`,
// the invitee actions and `onBackgroundError`; a new one with `draft`, `onDraftChanged` and
// `draftInviteBlock`.
struct CalendarEventPanelRequest {
    QRect anchor; // global coordinates
    bool editable = true;
    std::function<void(std::optional<QPoint>)> onClosed;
    std::function<QCoro::Task<>(CalendarEventDraft)> onCreate;
    std::function<QCoro::Task<>(AccountCalendarEvent, std::optional<QString>)> onDelete;
    CalendarSaveCallback onSave;
    std::function<void(const QString &)> rememberTimeZone;
    QStringList recentTimeZones;
    std::optional<CalendarSource> source;
    std::function<QCoro::Task<QList<InviteeSuggestion>>(QString)> inviteeSuggestions;
    QList<CalendarSource> writableSources;
    std::optional<CalendarEventDraft> draft;
    std::optional<QString> draftInviteBlock;
    std::shared_ptr<CalendarEditableFlag> editableNow;
    std::optional<AccountCalendarEvent> event;
    std::shared_ptr<CalendarLatestEvent> latest;
    CalendarEventEditor::InviteeAction onApproveInvitee;
    CalendarBackgroundErrorCallback onBackgroundError;
    std::function<void(const CalendarEventDraft &)> onDraftChanged;
    CalendarEventEditor::InviteeAction onResendInvitee;
};

// Where the card goes in an overlay of `overlay` size for an anchor in overlay coordinates: 320
// wide (less when the overlay is narrow), beside the anchor, inside an 8-pixel margin.
QRect calendarPanelPlacement(QSize overlay, QRect anchor, int cardHeight);

// The overlay over the whole window: a transparent catcher of outside presses below the card.
// Focus stays inside it while it is shown. Made by showCalendarEventPanel.
class CalendarEventPanel : public QWidget {
    Q_OBJECT
public:
    static constexpr int kFadeMillis = 150;

    CalendarEventPanel(QWidget *window, CalendarEventPanelRequest request, Clock &clock);
    ~CalendarEventPanel() override;

    // A panel made ahead over `window`, hidden, whose card is made and styled a part per turn
    // until `start` opens it (once) on a request.
    static CalendarEventPanel *prepared(QWidget *window, Clock &clock);
    void start(CalendarEventPanelRequest request);
    bool started() const { return m_started; }
    Clock &clock() const { return m_clock; }

    CalendarEventEditor *editor() const { return m_editor; }
    CalendarEventCard *card() const { return m_card; }
    // The anchor in this overlay's coordinates.
    QRect anchor() const { return m_anchor; }
    // Completes with the editor's result once the panel decided to end.
    QCoro::Task<CalendarPanelResult> result() const { return m_result.wait(); }
    void end(CalendarPanelResult result);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    CalendarEventPanel(QWidget *window, Clock &clock);
    void prepareStep();
    void prepareSoon();
    void place();
    void bindCard();
    void reveal();
    void fade(bool in);
    void vanish();
    bool textFieldFocused() const;
    QCoro::Task<> confirmDelete();
    void dismissOutside(QPoint global);
    void followLatest();
    void followEditable();

    Clock &m_clock;
    CalendarEventPanelRequest m_request;
    QRect m_anchor;
    CalendarEventEditor *m_editor = nullptr;
    CalendarEventCard *m_card = nullptr;
    QWidget *m_outside = nullptr;
    QGraphicsOpacityEffect *m_opacity = nullptr;
    QVariantAnimation *m_fade = nullptr;
    QTimer *m_reveal = nullptr;
    QTimer *m_prepareLater = nullptr;
    Completion<CalendarPanelResult> m_result;
    bool m_started = false;
    bool m_bound = false;
    bool m_confirming = false;
    bool m_ending = false;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

// Opens the panel over `context`'s window and completes once it is gone and `onClosed`, then
// `onCreate` or `onDelete`, have run.
QCoro::Task<> showCalendarEventPanel(QWidget *context, CalendarEventPanelRequest request,
                                     Clock &clock = Clock::system());

struct CalendarChoiceInputs;
// The dialog's texts and buttons for `event`.
CalendarChoiceInputs calendarDeleteConfirmInputs(const AccountCalendarEvent &event);
// "Delete event?": true only when the user chose "Delete event".
QCoro::Task<bool> confirmCalendarEventDelete(QWidget *context, AccountCalendarEvent event);

// The panel open over `window`, if any.
CalendarEventPanel *openCalendarEventPanel(QWidget *window);

// Makes the next panel over `context`'s window ahead, over a few turns, so that opening one
// takes the made panel instead of making its dozens of fields then. Does nothing when one is
// made or being made.
void prepareCalendarEventPanel(QWidget *context, Clock &clock = Clock::system());

} // namespace orvo
