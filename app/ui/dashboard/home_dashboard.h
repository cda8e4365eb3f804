#pragma once

#include "core/instant.h"
#include "services/control_plane/bot_activity/bot_activity.h"
#include "services/control_plane/calendar/calendar_events.h"
#include "services/control_plane/home/home_snapshot.h"

#include <QCoro/QCoroTask>

#include <QMap>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QProgressBar;
class QVBoxLayout;

namespace orvo {

class AppLifecycle;
class AttentionInbox;
class Clock;
class ScheduledCall;

struct HomeDashboardInputs {
    // Another key is another account: the page forgets what it loaded.
    std::shared_ptr<const int> sessionKey;
    std::function<bool()> isCurrent;
    bool visible = false; // the home section is the active one
    AttentionInbox *inbox = nullptr;
    QMap<QString, QString> botNames; // bots with a computer that is not (being) deleted
    std::function<QCoro::Task<HomeSnapshot>(Instant)> loadWork;
    std::function<QCoro::Task<HomeCalendar>(Instant)> loadCalendar;
    std::function<void(const BotActivity &)> onOpenActivity;
    std::function<void(std::optional<AccountCalendarEvent>)> onOpenCalendar;
    std::function<void()> onOpenScheduledWork;
    std::function<void()> onOpenInbox;
    std::function<void()> onSetUpBot;
    std::function<void()> onOpenActivityList;
};

// The page of the home section, "Your day": what needs the user, today's calendar, work in
// progress, today's and overdue scheduled work and recent results. It loads only while it is the
// visible section and the application is in the foreground, every 30 s while so, and keeps what
// it loaded while hidden. Loads run on the given clock and lifecycle.
//   auto *page = new HomeDashboard(&clock, &lifecycle, parent);
//   page->setInputs(inputs);
class HomeDashboard : public QWidget {
    Q_OBJECT
public:
    static constexpr std::int64_t kRefreshMillis = 30'000;
    static constexpr std::int64_t kCalendarFreshMillis = 300'000;
    static constexpr int kTwoColumnWidth = 850;

    HomeDashboard(Clock *clock, AppLifecycle *lifecycle, QWidget *parent = nullptr);
    ~HomeDashboard() override;
    Q_DISABLE_COPY(HomeDashboard)

    void setInputs(HomeDashboardInputs inputs);

    // Work, calendar and the inbox, when the page is visible.
    void refresh();

    const std::optional<HomeSnapshot> &work() const { return m_work; }
    const std::optional<HomeCalendar> &calendar() const { return m_calendar; }
    const std::optional<QString> &workError() const { return m_workError; }
    const std::optional<QString> &calendarError() const { return m_calendarError; }
    bool loadingWork() const { return m_loadingWork; }
    bool loadingCalendar() const { return m_loadingCalendar; }
    bool twoColumns() const { return m_twoColumns; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    bool current() const;
    bool visibleNow() const;

public:
    // Where one of the two loads keeps its state (home_dashboard.cpp).
    template <typename T> struct Source;

private:
    void refreshWork();
    void refreshCalendar();
    static const Source<HomeSnapshot> &workSource();
    static const Source<HomeCalendar> &calendarSource();
    template <typename T> void startLoad(const Source<T> &source);
    template <typename T> QCoro::Task<> runLoad(const Source<T> *source);
    void tick();
    void scheduleTick();
    void afterFrame(void (HomeDashboard::*step)());
    void scheduleBuild();
    void build();
    void fitBody();
    QWidget *needsYouSection();
    QWidget *calendarSection();
    QWidget *workSection(const QString &name);

    Clock *m_clock;
    AppLifecycle *m_lifecycle;
    HomeDashboardInputs m_inputs;
    bool m_hasInputs = false;
    QPointer<AttentionInbox> m_inbox;
    QMetaObject::Connection m_inboxConnection;

    std::optional<HomeSnapshot> m_work;
    std::optional<HomeCalendar> m_calendar;
    std::optional<QString> m_workError;
    std::optional<QString> m_calendarError;
    std::optional<Instant> m_workLoadedAt;
    std::optional<Instant> m_calendarLoadedAt;
    bool m_loadingWork = false;
    bool m_loadingCalendar = false;
    bool m_appActive = true;
    int m_generation = 0;
    std::shared_ptr<ScheduledCall> m_timer;

    QTimer m_build;
    bool m_twoColumns = false;
    QWidget *m_page = nullptr;
    QVBoxLayout *m_pageLayout = nullptr;
    QWidget *m_body = nullptr;
};

} // namespace orvo
