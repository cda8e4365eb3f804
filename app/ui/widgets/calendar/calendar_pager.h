#pragma once

#include "core/clock.h"
#include "services/calendar/calendar_layout.h"
#include "ui/widgets/calendar/calendar_scroll_controller.h"
#include "ui/widgets/calendar/calendar_tween.h"

#include <QCoro/QCoroTask>
#include <QMap>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QGraphicsOpacityEffect;

namespace orvo {

class CalendarPager;

// Signals once when a page turn has been made; a waiter that comes late finds it done.
class CalendarTurnCompletion : public QObject {
    Q_OBJECT
public:
    bool isDone() const { return m_done; }
    void finish();

signals:
    void finished();

private:
    bool m_done = false;
};

// The handle the calendar page keeps for its whole life to turn the day and week pages from
// outside (toolbar steps, the edge hold of a drag). Notifies each time the pager settles.
class CalendarPagerController : public QObject {
    Q_OBJECT
public:
    static constexpr int kInitialPage = 10000;

    explicit CalendarPagerController(QObject *parent = nullptr) : QObject(parent) {}
    ~CalendarPagerController() override;

    // Completes when the turn has been made; nothing without an attached pager or for 0 steps.
    QCoro::Task<> animateBy(int steps, bool reduceMotion);
    void dispose();

    CalendarPager *pager() const { return m_pager; }
    // The fractional page in view; the initial page until a pager has laid out.
    double page() const { return m_page; }
    bool hasPosition() const { return m_hasPosition; }

signals:
    void changed();

private:
    friend class CalendarPager;
    QPointer<CalendarPager> m_pager;
    double m_page = kInitialPage;
    bool m_hasPosition = false;
};

struct CalendarPagerInputs {
    CalendarView view = CalendarView::week;
    Instant anchor;
    std::function<void(Instant)> onAnchorChanged;
    // Makes or updates the view of one page: `existing` is the page's earlier view or null.
    std::function<QWidget *(QWidget *existing, Instant pageAnchor,
                            CalendarScrollController *vertical)>
        pageBuilder;
    QPointer<CalendarPagerController> controller;
    double initialVerticalOffset = 0;
    bool dragActive = false;
};

// Whole signed periods between two anchors of the view: days, or weeks from their Mondays,
// counted between UTC midnights and truncated towards zero.
int calendarStepsBetween(CalendarView view, Instant from, Instant to);

// The day and week views as a horizontal row of pages, one period each, keyed by index and
// built when they come into view. All pages scroll vertically in step; turns of more than 8
// periods fade through instead of scrolling past every page.
class CalendarPager : public QWidget {
    Q_OBJECT
public:
    explicit CalendarPager(Clock &clock = Clock::system(), QWidget *parent = nullptr);
    ~CalendarPager() override;

    void setInputs(CalendarPagerInputs inputs);
    const CalendarPagerInputs &inputs() const { return m_inputs; }

    Instant anchorOfPage(int page) const;
    int currentPage() const;
    // The built pages by index.
    QWidget *pageWidget(int page) const;
    QList<int> builtPages() const;
    double fade() const { return m_fadeValue; }
    double sharedOffset();
    bool isTurning() const { return m_targetPage.has_value() || m_wheelTurn.isRunning(); }

    std::shared_ptr<CalendarTurnCompletion> goBy(int steps, bool reduceMotion);

protected:
    void resizeEvent(QResizeEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    struct Page {
        QPointer<QWidget> view;
        CalendarScrollController *vertical = nullptr;
    };

    void attach(CalendarPagerController *controller);
    void detach();
    int targetPage() const;
    bool hasPosition() const;
    double viewportWidth() const;
    void setPagePosition(double page);
    void relayoutPages(bool rebuild);
    void buildPage(int index);
    void releasePage(int index);
    void jumpToPage(int page);
    void animateToPage(int page, std::shared_ptr<CalendarTurnCompletion> done);
    std::shared_ptr<CalendarTurnCompletion> fadeThrough(std::function<void()> action);
    void turnByWheel(int direction);
    void onPointerSignal(QWheelEvent *event);
    void onSwipe(QWheelEvent *event);
    void scrollStarted(bool byUser);
    void scrollEnded();
    void syncVerticals();
    void settle();
    void rebase(Instant anchor, bool rebuild);
    void renumberIfNearStart();
    void afterFrame(std::function<void()> step);

    Clock &m_clock;
    CalendarPagerInputs m_inputs;
    QPointer<CalendarPagerController> m_controller;
    Instant m_base;
    int m_basePage = CalendarPagerController::kInitialPage;
    int m_settledPage = CalendarPagerController::kInitialPage;
    std::optional<int> m_targetPage;
    std::optional<Instant> m_settled;
    double m_offset = 0;
    QMap<int, Page> m_pages;
    double m_wheelAccumulator = 0;
    std::optional<std::int64_t> m_lastWheelMicros;
    CalendarTween m_wheelTurn;
    CalendarTween m_pageTween;
    CalendarTween m_fade;
    double m_fadeValue = 1;
    bool m_fadingOut = false;
    std::function<void()> m_pendingFadeAction;
    std::optional<Instant> m_pendingRebaseAnchor;
    QList<std::shared_ptr<CalendarTurnCompletion>> m_fadeWaiters;
    std::shared_ptr<CalendarTurnCompletion> m_pageTweenDone;
    bool m_swiping = false;
    bool m_described = false;
    // Hidden since the last inputs: the next anchor is shown at once, not turned to.
    bool m_restart = false;
    QWidget *m_strip = nullptr;
    QGraphicsOpacityEffect *m_opacity = nullptr;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace orvo
