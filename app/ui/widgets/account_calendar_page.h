#pragma once

#include "core/clock.h"
#include "services/calendar/calendar_event_change.h"
#include "services/control_plane/calendar/calendar_events.h"
#include "ui/widgets/calendar/calendar_event_draft.h"
#include "ui/widgets/calendar/calendar_event_locator.h"
#include "ui/widgets/calendar/calendar_event_panel.h"
#include "ui/widgets/calendar/calendar_search.h"

#include <QCoro/QCoroTask>

#include <QHash>
#include <QPointer>
#include <QSet>
#include <QTimer>
#include <QWidget>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace orvo {

class AccountCalendarController;
class CalendarDragSession;
class CalendarEventLocator;
class CalendarPagerController;
class CalendarSearch;
class CalendarShortcuts;
class CalendarToolbar;

struct AccountCalendarPageInputs {
    QPointer<AccountCalendarController> controller;
    bool active = false;         // the home shows the calendar section
    std::function<void()> onAddCalendar; // the empty state's "Add calendar"
    bool configured = false;     // a control-plane server is configured
    std::function<void()> onUpdate; // the home's client update dialog
};

// One waiting change of this Mac's calendar (key "calendar-pending-change").
class CalendarWaitingChangeBanner : public QWidget {
    Q_OBJECT
public:
    CalendarWaitingChangeBanner(QWidget *parent = nullptr);
    void setChange(const QString &title, bool retrying, std::function<void()> onRetry,
                   std::function<void()> onDismiss);
    QLabel *label() const { return m_text; }

    // Changes to "<title>" are waiting for your Mac to sync.
    static QString text(const QString &title);

private:
    QLabel *m_text = nullptr;
    QPushButton *m_dismiss = nullptr;
    QPushButton *m_retry = nullptr;
    std::function<void()> m_onRetry;
    std::function<void()> m_onDismiss;
};

// Shown while this Mac's calendar access is lost (key "mac-access-banner").
class MacAccessBanner : public QWidget {
    Q_OBJECT
public:
    MacAccessBanner(std::function<void()> onAllow, QWidget *parent = nullptr);
};

// The home's calendar section: the toolbar and search, the banners, and one of the day, week,
// month and year views (or the results of a search) over the account's calendar controller, with
// the event panel for an existing event or a new draft. Every read and write goes through the
// controller; the page decides what is shown and selected, which panel is open and which copy of
// an event that panel sees, and words every failure.
class AccountCalendarPage : public QWidget {
    Q_OBJECT
public:
    static constexpr std::uint32_t kFallbackColor = 0xFFFF895E;
    static constexpr std::int64_t kInviteCacheMillis = 60'000;
    static constexpr std::int64_t kInviteTimeoutMillis = 3'000;
    static constexpr std::int64_t kNoticeMillis = 4'000;
    // The most one turn spends on taking the month's union before it goes on in the next turn.
    static constexpr std::int64_t kSliceNanos = 2'000'000;
    // The most events a month's union takes at once, in the turn that asks for it.
    static constexpr qsizetype kMonthUnionAtOnce = 1'000;

    explicit AccountCalendarPage(Clock &clock = Clock::system(), QWidget *parent = nullptr);
    ~AccountCalendarPage() override;

    void setInputs(AccountCalendarPageInputs inputs);
    const AccountCalendarPageInputs &inputs() const { return m_inputs; }

    // What the tests and the home read.
    const std::optional<QString> &selectedKey() const { return m_selected; }
    const std::optional<CalendarEventDraft> &draft() const { return m_draft; }
    bool panelOpen() const { return m_panelOpen; }
    const QHash<QString, CalendarEventRef> &displayed() const { return m_displayed.all(); }
    const QHash<QString, std::shared_ptr<CalendarLatestEvent>> &latestMap() const
    {
        return m_latest;
    }
    int savesRunning(const QString &key) const { return m_savesRunning.value(key); }
    QWidget *area() const { return m_area; }
    QWidget *body() const { return m_body; }
    CalendarSearchField *searchField() const { return m_searchField; }
    CalendarDragSession *dragSession() const { return m_drag; }
    CalendarToolbar *toolbar() const { return m_toolbar; }

    // The operations the views, the toolbar and the keys call.
    void newEvent();
    void startDraft(Instant start, Instant end, bool allDay);
    void open(const CalendarEventRef &event, QRect globalRect);
    void openSelected();
    void deleteSelected();
    void escape();
    void focusSearch();
    QCoro::Task<> changeTimes(CalendarEventRef event, Instant start, Instant end, bool allDay);

    // The page's wording of a failure; exposed for the tests of the wording.
    static QString createFailureMessage(const std::exception_ptr &error);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    // The page draws nothing that shows its focus: the default repaint of the whole page each
    // time the panel takes the keys or gives them back is left out.
    void focusInEvent(QFocusEvent *) override {}
    void focusOutEvent(QFocusEvent *) override {}

private:
    enum class BodyKind { none, message, spinner, empty, results, year, month, pager };

    void attach(AccountCalendarController *controller);
    void detach();
    void rebuild();
    void rebuildSoon();
    void rebuildToolbar();
    void rebuildBanners();
    void rebuildBody();
    QWidget *takeBody(BodyKind kind, const std::function<QWidget *()> &make);
    QPointer<QWidget> *keptSlot(BodyKind kind);
    void showYear();
    // The callbacks the month view and the time grid share.
    template <typename ViewInputs> void wireViewCallbacks(ViewInputs &inputs);
    void showMonth();
    void showPager();
    QWidget *buildGrid(QWidget *existing, Instant day, class CalendarScrollController *vertical);
    // The events of one view or page (`slot` names its kind and range) with the draft's ghost.
    // `held` is the list the view holds now: a new list equal to it is that same list.
    std::shared_ptr<const QList<CalendarEventRef>>
    withDraft(const QString &slot, QList<CalendarEventRef> events,
              const std::shared_ptr<const QList<CalendarEventRef>> &held = nullptr);
    static QString shownSlot(const QString &kind, const CalendarRange &range);
    QList<CalendarEventRef> monthEvents(Instant anchor);
    // Takes the union further for one slice of time; true once it is taken.
    bool advanceMonthUnion();
    void continueMonthUnion();
    void monthUnionSlice();
    QList<CalendarEventRef> eventsFor(CalendarView view, Instant day) const;
    double initialVerticalOffset() const;
    CalendarEventRef ghost() const;
    QString draftKey() const;

    bool ready() const;
    // What the views ask of every event they show: its calendar's colour and whether it takes
    // changes, by connection and calendar, made again whenever the controller's calendars change.
    struct SourceLook {
        std::uint32_t color = 0;
        bool writable = false;
    };
    const SourceLook *lookFor(const AccountCalendarEvent &event) const;
    std::uint32_t colorFor(const AccountCalendarEvent &event) const;
    bool canEditSaved(const AccountCalendarEvent &event) const;
    bool canEdit(const AccountCalendarEvent &event) const;
    bool panelCanEdit(const QString &key, const AccountCalendarEvent &event) const;
    QList<CalendarSource> writableSources() const;
    void setView(CalendarView view);
    void refresh();
    void clearSearch();
    void pickResult(const CalendarEventRef &event, Instant day);
    void takeKeyboard();
    void controllerChanged();
    void prune(const QString &key);
    void panelClosed(std::optional<QPoint> position);
    void tapEnded(QPoint global);
    // The locator's rectangles are in window coordinates; the panel takes global ones.
    QRect windowToGlobal(QRect rect) const;

    QCoro::Task<> showEventPanel(CalendarEventRef event, QRect rect);
    QCoro::Task<> runDraft(CalendarEventDraft draft);
    QCoro::Task<std::pair<bool, std::optional<QString>>> invitesForDrafts();
    QCoro::Task<> createDraft(CalendarEventDraft draft);

    // Saving and failures.
    CalendarEventChange changeFor(const AccountCalendarEvent &event,
                                  const CalendarEventDraft &draft) const;
    QCoro::Task<std::optional<AccountCalendarEvent>> versioned(AccountCalendarEvent event);
    QCoro::Task<> save(QString key, AccountCalendarEvent event, CalendarEventDraft draft,
                       std::shared_ptr<CalendarLatestEvent> latest);
    QCoro::Task<> saveNow(AccountCalendarEvent event, CalendarEventDraft draft,
                          std::shared_ptr<CalendarLatestEvent> latest);
    QCoro::Task<> catchUp(AccountCalendarEvent event, std::shared_ptr<CalendarLatestEvent> latest);
    void followSplit(const AccountCalendarEvent &before, const AccountCalendarEvent &saved,
                     const std::shared_ptr<CalendarLatestEvent> &latest = nullptr);
    QCoro::Task<> deleteEvent(AccountCalendarEvent event, std::optional<QString> span);
    QCoro::Task<> runDeleteSelected(AccountCalendarEvent event);
    QCoro::Task<> invitees(std::shared_ptr<CalendarLatestEvent> latest,
                           AccountCalendarEvent event, bool approve, QString email);
    QCoro::Task<> loadRule(AccountCalendarEvent event, std::shared_ptr<CalendarLatestEvent> latest);
    void reportSaveError(const std::exception_ptr &error, const AccountCalendarEvent &event,
                         const CalendarEventDraft &draft);
    QCoro::Task<> retryWaiting(CalendarEventChange change);
    void waitingRetryFailed(const CalendarEventChange &change, const std::exception_ptr &error);
    QCoro::Task<> restoreMacAccess();
    void say(const QString &text, std::optional<std::pair<QString, std::function<void()>>> action =
                                      std::nullopt);
    void sayFailure(const std::exception_ptr &error, const QString &fallback);

    Clock &m_clock;
    AccountCalendarPageInputs m_inputs;
    QPointer<AccountCalendarController> m_controller;
    CalendarSearch *m_search = nullptr;
    std::unique_ptr<CalendarEventLocator> m_locator;
    CalendarPagerController *m_pagerController = nullptr;
    CalendarDragSession *m_drag = nullptr;
    CalendarShortcuts *m_shortcuts = nullptr;

    QVBoxLayout *m_column = nullptr;
    CalendarToolbar *m_toolbar = nullptr;
    QPointer<CalendarSearchField> m_searchField;
    QString m_searchText;
    QWidget *m_macBanner = nullptr;
    QWidget *m_banners = nullptr;
    QList<CalendarWaitingChangeBanner *> m_waitingBanners;
    QWidget *m_area = nullptr;
    QVBoxLayout *m_areaLayout = nullptr;
    QPointer<QWidget> m_body;
    BodyKind m_bodyKind = BodyKind::none;
    // The week and month views, and the search's results, while another body shows.
    QPointer<QWidget> m_keptPager;
    QPointer<QWidget> m_keptMonth;
    QPointer<QWidget> m_keptResults;
    bool m_rebuildScheduled = false;

    std::optional<QString> m_selected;
    std::optional<CalendarEventDraft> m_draft;
    bool m_drafting = false;
    std::optional<std::pair<bool, std::optional<QString>>> m_inviteAvailability;
    Instant m_inviteFetchedAt;
    bool m_panelOpen = false;
    QHash<QString, std::shared_ptr<CalendarLatestEvent>> m_latest;
    QHash<QString, int> m_savesRunning;
    QSet<QString> m_openKeys;
    QHash<QString, std::shared_ptr<CalendarEditableFlag>> m_editable;
    CalendarDisplayedEvents m_displayed;
    struct ShownList {
        QList<CalendarEventRef> events; // as the controller gave them, without the ghost
        std::optional<CalendarEventDraft> draft;
        std::shared_ptr<const QList<CalendarEventRef>> list;
        std::shared_ptr<const CalendarShownEvents> byKey;
        std::uint64_t usedAt = 0; // the rebuild that last asked for it
    };
    static constexpr qsizetype kKeptShownLists = 6;
    QHash<QString, ShownList> m_shownLists;
    std::uint64_t m_rebuilds = 0;
    struct MonthUnion {
        QList<QList<CalendarEventRef>> parts;
        QList<CalendarEventRef> events;
        CalendarRange range; // the month's range it was taken for
    };
    // The unions of the last few months shown, newest first: paging back and forth between two
    // months finds each union taken.
    static constexpr qsizetype kKeptMonthUnions = 3;
    QList<MonthUnion> m_monthUnions;
    // The union being taken over several turns: the keys of thousands of events the page has not
    // seen yet cost more than one turn may take.
    struct MonthUnionJob {
        QList<QList<CalendarEventRef>> parts;
        CalendarRange range;
        QHash<QString, qsizetype> at;
        QList<CalendarEventRef> events;
        qsizetype part = 0;
        qsizetype next = 0;
    };
    std::optional<MonthUnionJob> m_monthJob;
    QTimer m_monthJobLater;
    std::optional<Instant> m_titleOverride;
    std::optional<Instant> m_pendingAnchor;
    std::optional<QPoint> m_pressAt;
    struct SeenMouse {
        QPointer<QWidget> widget;
        QEvent::Type type = QEvent::None;
        quint64 timestamp = 0;
        QPoint global;
    };
    SeenMouse m_lastMouse;
    // The calendars the views were last given, and a count of their changes: a grid draws its
    // blocks again when the colours or access they were drawn with may differ.
    QList<CalendarSource> m_knownSources;
    // The controller's calendars the looks were made from, shared with its list until it changes.
    mutable QList<CalendarSource> m_lookSources;
    mutable QHash<std::pair<QString, QString>, SourceLook> m_looks;
    std::uint64_t m_appearance = 0;
    Instant m_knownAnchor;
    CalendarView m_knownView{};
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace orvo
