/*
 * Slides a strip of calendar pages sideways while keeping page numbers, dates and one shared
 * vertical offset in step. The controller holds a fractional page position, and a page's date is
 * counted from m_base, which sits at m_basePage. Wheel, swipe, goBy() and new inputs can move that
 * position; relayoutPages() then builds the pages it touches and releases the others. A movement
 * that runs to its end reaches settle(), which makes the current page the settled one, the source
 * of the vertical offset, and reports a changed anchor. setInputs() has to come first, because it
 * attaches the controller that gives the pager a position.
 */
#include "ui/widgets/calendar/calendar_pager.h"

#include "services/calendar/calendar_labels.h"
#include "ui/design/motion_settings.h"
#include "ui/widgets/calendar/calendar_grid_arithmetic.h"

#include <QCoro/QCoroSignal>
#include <QGraphicsOpacityEffect>
#include <QTimer>
#include <QWheelEvent>

#include <cmath>

namespace orvo {

namespace {

constexpr int kTurnMs = 300;
constexpr int kFadeMs = 150;
// Largest jump that still slides: 8 steps slide, 9 fade.
constexpr int kLongJump = 8;
// Equals kPagerPixelsPerNotch, so a single full wheel notch turns one page.
constexpr double kWheelTurnPixels = 50;
constexpr std::int64_t kWheelGapMicros = 300'000;
constexpr double kPagerPixelsPerNotch = 50;
// Page numbers are renumbered around 10000 before paging back could reach page 0.
constexpr int kRenumberBelow = 1000;

bool reducedMotion()
{
    return design::MotionSettings::instance().reducedMotion();
}

} // namespace

void CalendarTurnCompletion::finish()
{
    if (m_done)
        return;
    // Set before emitting, so a slot that calls finish() again returns early and the signal goes
    // out once.
    m_done = true;
    emit finished();
}

CalendarPagerController::~CalendarPagerController() = default;

// Resumes once the turn has ended or a newer one has replaced it; a long jump resumes when the
// pages have been swapped, before they fade back in.
QCoro::Task<> CalendarPagerController::animateBy(int steps, bool reduceMotion)
{
    if (!m_pager || steps == 0)
        co_return;
    const std::shared_ptr<CalendarTurnCompletion> done = m_pager->goBy(steps, reduceMotion);
    // goBy() may return a turn that is already finished, as with reduced motion. Its signal has
    // gone by then, and awaiting it would wait forever.
    if (!done->isDone())
        co_await qCoro(done.get(), &CalendarTurnCompletion::finished);
}

void CalendarPagerController::dispose()
{
    // The owner deletes the object; after this no pager is turned through it.
    m_pager = nullptr;
}

// Signed number of pages between two instants. Weeks are measured from week start to week start,
// so two days of the same week give 0 and dates 14 days apart give 2.
int calendarStepsBetween(CalendarView view, Instant from, Instant to)
{
    const bool week = view == CalendarView::week;
    const Instant a = week ? weekStart(from) : dateOnly(from);
    const Instant b = week ? weekStart(to) : dateOnly(to);
    const int days = calendar_grid::daysBetween(a, b);
    return week ? days / 7 : days;
}

CalendarPager::CalendarPager(Clock &clock, QWidget *parent)
    : QWidget(parent), m_clock(clock), m_wheelTurn(clock), m_pageTween(clock), m_fade(clock)
{
    setObjectName(QStringLiteral("calendar-pager"));
    m_strip = new QWidget(this);
    m_strip->setObjectName(QStringLiteral("calendar-pager-pages"));
    m_opacity = new QGraphicsOpacityEffect(m_strip);
    m_opacity->setOpacity(1);
    // Enabled only for a fade, so a resting or sliding strip is painted without going through the
    // effect.
    m_opacity->setEnabled(false);
    m_strip->setGraphicsEffect(m_opacity);
}

CalendarPager::~CalendarPager()
{
    *m_alive = false;
    // Detached before the waiters finish, so code they resume cannot turn this pager through its
    // controller.
    detach();
    const auto waiters = std::move(m_fadeWaiters);
    for (const auto &waiter : waiters)
        waiter->finish();
    // Whoever still awaits a turn must be resumed here, as no animation will finish it later.
    if (m_pageTweenDone)
        m_pageTweenDone->finish();
    for (auto it = m_pages.begin(); it != m_pages.end(); ++it)
        delete it->view.data();
}

// Whatever page the controller stands on becomes the base page. The caller sets m_base to the date
// that page shows.
void CalendarPager::attach(CalendarPagerController *controller)
{
    m_controller = controller;
    if (!controller)
        return;
    controller->m_pager = this;
    m_basePage = currentPage();
    m_settledPage = m_basePage;
}

void CalendarPager::detach()
{
    // Another pager may have attached to the same controller since; its link must stay.
    if (m_controller && m_controller->m_pager == this)
        m_controller->m_pager = nullptr;
    m_controller = nullptr;
}

int CalendarPager::currentPage() const
{
    if (!m_controller)
        return CalendarPagerController::kInitialPage;
    // Rounds to the nearest page: 10000.4 gives 10000 and 10000.5 gives 10001.
    return int(std::round(m_controller->m_page));
}

// Where the pager is heading, or the nearest page if no target is set. Wheel turns set no target.
int CalendarPager::targetPage() const
{
    return m_targetPage.value_or(currentPage());
}

bool CalendarPager::hasPosition() const
{
    return m_controller && width() > 0;
}

double CalendarPager::viewportWidth() const
{
    return std::max(width(), 1);
}

Instant CalendarPager::anchorOfPage(int page) const
{
    return stepAnchor(m_inputs.view, m_base, page - m_basePage);
}

QWidget *CalendarPager::pageWidget(int page) const
{
    const auto it = m_pages.find(page);
    return it == m_pages.end() ? nullptr : it->view.data();
}

QList<int> CalendarPager::builtPages() const
{
    return m_pages.keys();
}

// Takes a new description and decides how to reach its anchor: at once, by sliding or through a
// fade. The first description is simply placed.
void CalendarPager::setInputs(CalendarPagerInputs inputs)
{
    const CalendarPagerInputs old = std::move(m_inputs);
    m_inputs = std::move(inputs);
    if (!m_described) {
        m_described = true;
        m_base = m_inputs.anchor;
        m_offset = m_inputs.initialVerticalOffset;
        attach(m_inputs.controller);
        relayoutPages(true);
        return;
    }
    const bool restart = std::exchange(m_restart, false);
    const bool anchorChanged = old.anchor != m_inputs.anchor;
    const bool viewChanged = old.view != m_inputs.view;
    // The last reported anchor only suppresses repeats under the same anchor and view; after a
    // change the same date may be reported again.
    if (anchorChanged || viewChanged)
        m_settled.reset();
    if (m_inputs.controller != m_controller) {
        detach();
        attach(m_inputs.controller);
        m_base = m_inputs.anchor;
    } else if (!viewChanged) {
        // Steps are counted from where the pager is heading, not from the old anchor. When the
        // owner hands back the anchor that settle() just reported, the count is 0 and nothing
        // moves.
        const Instant from = m_pendingRebaseAnchor
                                 ? *m_pendingRebaseAnchor
                                 : stepAnchor(old.view, m_base, targetPage() - m_basePage);
        const int steps = calendarStepsBetween(m_inputs.view, from, m_inputs.anchor);
        if (steps != 0) {
            if (reducedMotion() || restart) {
                m_pendingRebaseAnchor.reset();
                // A fade already running finds no action and just fades back in, instead of
                // applying an outdated jump.
                m_pendingFadeAction = nullptr;
                rebase(m_inputs.anchor, false);
            } else if (m_pendingRebaseAnchor || std::abs(steps) > kLongJump) {
                // m_base stays unchanged until the strip has faded out, so the rebuild below still
                // shows the old dates.
                m_pendingRebaseAnchor = m_inputs.anchor;
                fadeThrough([this] {
                    const std::optional<Instant> anchor = m_pendingRebaseAnchor;
                    m_pendingRebaseAnchor.reset();
                    if (anchor)
                        rebase(*anchor, true);
                });
            } else {
                const int target = targetPage() + steps;
                // Set now although the slide starts later, so inputs arriving in between count
                // their steps from this target.
                m_targetPage = target;
                afterFrame([this, target] {
                    // A newer target has taken over, or the turn has already settled.
                    if (m_targetPage != target)
                        return;
                    if (!hasPosition()) {
                        // A target left behind would make onPointerSignal() drop every wheel step.
                        m_targetPage.reset();
                        return;
                    }
                    animateToPage(target, nullptr);
                });
            }
        }
    } else {
        m_pendingRebaseAnchor.reset();
        m_base = m_inputs.anchor;
        // Binds the new anchor to the target page, so a slide towards that page ends on the right
        // date in the new view.
        m_basePage = targetPage();
    }
    relayoutPages(true);
}

void CalendarPager::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    // Inputs that arrive after hiding jump straight to their anchor, with no turn from a page last
    // seen earlier.
    m_restart = m_described;
}

void CalendarPager::afterFrame(std::function<void()> step)
{
    // Runs once control is back in the event loop, and is dropped if the pager is destroyed first.
    QTimer::singleShot(0, this, std::move(step));
}

void CalendarPager::setPagePosition(double page)
{
    if (!m_controller)
        return;
    m_controller->m_page = std::max(page, 0.0);
    relayoutPages(false);
}

// Makes the existing pages match the position. With `rebuild` the pages in view go through the
// builder again; without it only missing ones do.
void CalendarPager::relayoutPages(bool rebuild)
{
    m_strip->setGeometry(rect());
    // Without a width nothing is built; the first resize to a real width does it.
    if (!m_controller || width() <= 0) {
        return;
    }
    m_controller->m_hasPosition = true;
    const double page = m_controller->m_page;
    // The tolerance keeps rounding noise from building a neighbour: 10000.0000000001 gives 10000
    // for both bounds, while 10000.25 gives 10000 and 10001.
    const int low = int(std::floor(page + 1e-9));
    const int high = int(std::ceil(page - 1e-9));
    // keys() is a copy, so releasePage() may remove entries during the loop.
    for (const int index : m_pages.keys()) {
        if (index < low || index > high)
            releasePage(index);
    }
    for (int index = low; index <= high; ++index) {
        if (!m_pages.contains(index) || rebuild)
            buildPage(index);
        if (QWidget *view = m_pages.value(index).view) {
            // At page 10000.25 and width 800, page 10000 lies at -200 and page 10001 at 600.
            view->setGeometry(int(std::round((index - page) * width())), 0, width(), height());
            view->show();
        }
    }
}

void CalendarPager::buildPage(int index)
{
    if (!m_inputs.pageBuilder)
        return;
    Page &page = m_pages[index];
    if (!page.vertical) {
        page.vertical = new CalendarScrollController(this);
        page.vertical->setObjectName(QStringLiteral("calendar-pager-vertical-%1").arg(index));
        // A function rather than a value, so the page gets the offset valid when it is asked for.
        page.vertical->setInitialOffset([this] { return sharedOffset(); });
    }
    // The builder gets the present view and may return it updated; if it returns another, or null,
    // the old one is deleted.
    QWidget *view = m_inputs.pageBuilder(page.view, anchorOfPage(index), page.vertical);
    if (view != page.view.data()) {
        delete page.view.data();
        page.view = view;
    }
    if (view) {
        view->setParent(m_strip);
        view->setAccessibleName(viewTitle(m_inputs.view, anchorOfPage(index)));
    }
}

void CalendarPager::releasePage(int index)
{
    const Page page = m_pages.take(index);
    // The settled page may go before the next settling reads its offset.
    if (index == m_settledPage && page.vertical && page.vertical->hasPosition())
        m_offset = page.vertical->offset();
    // The view goes before the scroll controller it was built with.
    delete page.view.data();
    delete page.vertical;
}

// Reads the settled page's offset if it has one and remembers it, so the last known value still
// serves once that page is gone.
double CalendarPager::sharedOffset()
{
    const auto it = m_pages.find(m_settledPage);
    if (it != m_pages.end() && it->vertical && it->vertical->hasPosition())
        m_offset = it->vertical->offset();
    return m_offset;
}

void CalendarPager::syncVerticals()
{
    const double offset = sharedOffset();
    for (auto it = m_pages.begin(); it != m_pages.end(); ++it) {
        if (it.key() == m_settledPage || !it->vertical || !it->vertical->hasPosition())
            continue;
        if (it->vertical->offset() != offset)
            it->vertical->jumpTo(offset);
    }
}

void CalendarPager::jumpToPage(int page)
{
    scrollStarted(false);
    m_pageTween.stop();
    setPagePosition(page);
    scrollEnded();
}

// Needs an attached controller; callers check hasPosition() first.
void CalendarPager::animateToPage(int page, std::shared_ptr<CalendarTurnCompletion> done)
{
    // A replaced turn counts as finished, so its waiter is not left hanging.
    if (m_pageTweenDone)
        m_pageTweenDone->finish();
    m_pageTweenDone = done;
    scrollStarted(false);
    const double from = m_controller->m_page;
    std::weak_ptr<bool> alive = m_alive;
    m_pageTween.start(
        from, page, kTurnMs, QEasingCurve::OutCubic,
        [this](double value) { setPagePosition(value); },
        [this, alive, done](bool reached) {
            if (!alive.lock())
                return;
            // An interrupted slide does not settle; whatever interrupted it takes care of that.
            if (reached)
                scrollEnded();
            if (done)
                done->finish();
            // A newer turn may have stored its own completion here, which must be kept.
            if (m_pageTweenDone == done)
                m_pageTweenDone.reset();
        });
}

std::shared_ptr<CalendarTurnCompletion> CalendarPager::goBy(int steps, bool reduceMotion)
{
    auto done = std::make_shared<CalendarTurnCompletion>();
    if (!hasPosition()) {
        done->finish();
        return done;
    }
    // Steps add to the target, so two quick calls of one step from page 10000 lead to 10002.
    const int target = targetPage() + steps;
    if (reduceMotion) {
        m_targetPage.reset();
        jumpToPage(target);
        done->finish();
        return done;
    }
    m_targetPage = target;
    if (std::abs(steps) > kLongJump) {
        return fadeThrough([this, target] {
            if (hasPosition())
                jumpToPage(target);
        });
    }
    animateToPage(target, done);
    return done;
}

// Fades out, runs the action unseen, then fades in. Calls made during the fade-out share it: only
// the last action runs, but every waiter finishes.
std::shared_ptr<CalendarTurnCompletion> CalendarPager::fadeThrough(std::function<void()> action)
{
    m_pendingFadeAction = std::move(action);
    auto waiter = std::make_shared<CalendarTurnCompletion>();
    m_fadeWaiters.append(waiter);
    if (m_fadingOut)
        return waiter;
    m_fadingOut = true;
    m_opacity->setEnabled(true);
    std::weak_ptr<bool> alive = m_alive;
    const auto setFade = [this](double value) {
        m_fadeValue = value;
        m_opacity->setOpacity(value);
    };
    // Starts from the current opacity, so a call during the fade-in turns back without a flash.
    m_fade.start(m_fadeValue, 0, kFadeMs, QEasingCurve::OutQuad, setFade,
                 [this, alive, setFade](bool) {
                     if (!alive.lock())
                         return;
                     m_fadingOut = false;
                     if (std::function<void()> pending = std::move(m_pendingFadeAction)) {
                         m_pendingFadeAction = nullptr;
                         pending();
                     }
                     // Taken out of the member first, so code resumed by a waiter can add new ones
                     // without disturbing the loop.
                     const auto waiters = std::move(m_fadeWaiters);
                     m_fadeWaiters.clear();
                     for (const auto &w : waiters)
                         w->finish();
                     m_fade.start(m_fadeValue, 1, kFadeMs, QEasingCurve::InQuad, setFade,
                                  [this, alive](bool reached) {
                                      if (alive.lock() && reached)
                                          m_opacity->setEnabled(false);
                                  });
                 });
    return waiter;
}

void CalendarPager::wheelEvent(QWheelEvent *event)
{
    if (event->phase() != Qt::NoScrollPhase)
        onSwipe(event);
    else
        onPointerSignal(event);
}

void CalendarPager::onPointerSignal(QWheelEvent *event)
{
    const QPoint pixels = event->pixelDelta();
    const QPoint angle = event->angleDelta();
    // Positive means later pages. An angle of -120 is one notch and gives 50 pixels.
    const double dx = !pixels.isNull() ? -pixels.x() : -angle.x() / 120.0 * kPagerPixelsPerNotch;
    const double dy = !pixels.isNull() ? -pixels.y() : -angle.y() / 120.0 * kPagerPixelsPerNotch;
    // Mainly vertical movement is ignored, which lets Qt offer the event to the parent widget.
    if (m_inputs.dragActive || dx == 0 || std::abs(dx) <= std::abs(dy)) {
        event->ignore();
        return;
    }
    event->accept();
    const std::int64_t now = m_clock.now().micros();
    // After a pause of more than 300 ms the remainder is dropped: 30 and 30 pixels in quick
    // succession turn the page, but with 400 ms between them they do not.
    if (m_lastWheelMicros && now - *m_lastWheelMicros > kWheelGapMicros)
        m_wheelAccumulator = 0;
    m_lastWheelMicros = now;
    // Movement during a turn is swallowed, not saved up, so one long flick does not queue further
    // pages.
    if (m_wheelTurn.isRunning() || m_targetPage)
        return;
    m_wheelAccumulator += dx;
    if (std::abs(m_wheelAccumulator) >= kWheelTurnPixels) {
        const int direction = m_wheelAccumulator > 0 ? 1 : -1;
        m_wheelAccumulator = 0;
        turnByWheel(direction);
    }
}

void CalendarPager::turnByWheel(int direction)
{
    if (!hasPosition())
        return;
    const int target = currentPage() + direction;
    if (reducedMotion()) {
        jumpToPage(target);
        return;
    }
    const double start = m_controller->m_page;
    const QEasingCurve curve(QEasingCurve::OutCubic);
    std::weak_ptr<bool> alive = m_alive;
    m_wheelTurn.start(
        0, 1, kTurnMs, QEasingCurve::Linear,
        [this, start, target, curve](double t) {
            // The animation runs linearly from 0 to 1 and the easing is applied here, between the
            // fixed start and target.
            setPagePosition(start + (target - start) * curve.valueForProgress(t));
        },
        [this, alive](bool reached) {
            if (alive.lock() && reached)
                settle();
        });
}

void CalendarPager::onSwipe(QWheelEvent *event)
{
    event->accept();
    if (m_inputs.dragActive || !hasPosition())
        return;
    const double dx = event->pixelDelta().isNull() ? -event->angleDelta().x() / 120.0 * 50
                                                   : -event->pixelDelta().x();
    switch (event->phase()) {
    case Qt::ScrollBegin:
        m_swiping = true;
        m_pageTween.stop();
        scrollStarted(true);
        break;
    case Qt::ScrollUpdate:
    case Qt::ScrollMomentum:
        // Momentum can arrive after ScrollEnd has begun the snap; it stops the snap and takes the
        // strip over again.
        if (!m_swiping) {
            m_swiping = true;
            m_pageTween.stop();
            scrollStarted(true);
        }
        // The movement is a share of the width: 200 pixels on a width of 800 move a quarter page.
        setPagePosition(m_controller->m_page + dx / viewportWidth());
        break;
    case Qt::ScrollEnd:
        if (m_swiping) {
            m_swiping = false;
            // Snap to the nearest whole page; its end settles.
            animateToPage(int(std::round(m_controller->m_page)), nullptr);
        }
        break;
    default:
        break;
    }
}

// Lines up the vertical offsets before pages move. A swipe stops a running wheel turn; a
// programmed movement leaves it running.
void CalendarPager::scrollStarted(bool byUser)
{
    if (m_wheelTurn.isRunning()) {
        if (!byUser)
            return;
        m_wheelTurn.stop();
    }
    syncVerticals();
}

void CalendarPager::scrollEnded()
{
    if (m_wheelTurn.isRunning())
        return;
    settle();
}

void CalendarPager::settle()
{
    if (!hasPosition())
        return;
    const int page = currentPage();
    m_targetPage.reset();
    // Saves the offset of the page settled so far, before m_settledPage moves on to another.
    sharedOffset();
    m_settledPage = page;
    syncVerticals();
    // Worked out before renumbering, after which `page` would no longer fit m_basePage.
    const Instant anchor = anchorOfPage(page);
    renumberIfNearStart();
    bool report = false;
    // An anchor the owner already has is not reported, nor is one already reported.
    if (calendarStepsBetween(m_inputs.view, m_inputs.anchor, anchor) == 0) {
        m_settled.reset();
    } else if (!m_settled || calendarStepsBetween(m_inputs.view, *m_settled, anchor) != 0) {
        m_settled = anchor;
        report = true;
    }
    // The callback may delete the controller, so it is checked again before the signal.
    QPointer<CalendarPagerController> controller = m_controller;
    if (report && m_inputs.onAnchorChanged)
        m_inputs.onAnchorChanged(anchor);
    if (controller)
        emit controller->changed();
}

void CalendarPager::renumberIfNearStart()
{
    const int page = currentPage();
    // Moving animations hold page numbers from before the shift, so renumbering waits until the
    // pager rests.
    if (page >= kRenumberBelow || m_targetPage || m_wheelTurn.isRunning() ||
        m_pageTween.isRunning())
        return;
    // Pages, base, settled page and position all shift by the same amount, so dates and geometry
    // stay as they are: page 999 becomes kInitialPage.
    const int shift = CalendarPagerController::kInitialPage - page;
    QMap<int, Page> moved;
    for (auto it = m_pages.begin(); it != m_pages.end(); ++it) {
        if (it->vertical)
            it->vertical->setObjectName(
                QStringLiteral("calendar-pager-vertical-%1").arg(it.key() + shift));
        moved.insert(it.key() + shift, it.value());
    }
    m_pages = moved;
    m_basePage += shift;
    m_settledPage += shift;
    m_controller->m_page += shift;
}

// Gives the current page a new date without moving the strip. Callers passing false for `rebuild`
// must lay out the pages themselves.
void CalendarPager::rebase(Instant anchor, bool rebuild)
{
    const bool wasMoving = m_targetPage.has_value() || m_wheelTurn.isRunning();
    m_targetPage.reset();
    m_wheelTurn.stop();
    sharedOffset();
    m_base = anchor;
    m_basePage = currentPage();
    m_settledPage = m_basePage;
    if (rebuild)
        relayoutPages(true);
    // A stopped turn may leave the strip between two pages; this puts it on the base page and
    // settles.
    if (wasMoving) {
        afterFrame([this] {
            if (!hasPosition())
                return;
            m_pageTween.stop();
            jumpToPage(m_basePage);
        });
    }
}

void CalendarPager::resizeEvent(QResizeEvent *)
{
    // The position is in pages, not pixels, so a new width only needs new geometry.
    relayoutPages(false);
}

} // namespace orvo
