/*
 * Scrolls a lazily built list to an item through a chain of zero-delay attempts. reveal stores the
 * target and starts the chain; each attempt waits for a usable scroll area, aims at an estimate,
 * or lands on the item and ends. The item hosts enter and leave the table of elements as they are
 * built, rebound and destroyed, and aim measures those entries to improve its guess. A generation
 * number ties each pending attempt to its request, so that an outdated one does nothing.
 */
#include "ui/widgets/viewer/lazy/lazy_list_revealer.h"

#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <limits>

namespace orvo {

namespace {

constexpr int kLazyAimTries = 60;
// One counter serves both limits, so attempts spent waiting for the area also use up aiming tries.
constexpr int kLazyAttachTries = 20;

} // namespace

// The callbacks run later from timers, so what they capture must live as long as the revealer.
// Each may be empty.
LazyListRevealer::LazyListRevealer(QScrollArea *area, std::function<bool()> disposed,
                                   std::function<int()> itemCount,
                                   std::function<std::optional<double>(int)> offsetOf,
                                   QObject *parent)
    : QObject(parent), m_area(area), m_disposed(std::move(disposed)),
      m_itemCount(std::move(itemCount)), m_offsetOf(std::move(offsetOf))
{}

void LazyListRevealer::reveal(int index, bool always, Locate locate, double rectAlignment)
{
    m_target = index;
    m_locate = std::move(locate);
    m_rectAlignment = rectAlignment;
    m_always = always;
    // The bounds belong to the former target and would mislead the search for this one.
    m_low.reset();
    m_high.reset();
    schedule(++m_generation, 0);
}

void LazyListRevealer::cancel()
{
    ++m_generation;
    finish();
}

void LazyListRevealer::itemBuilt(int index, QWidget *element)
{
    m_elements.insert(index, element);
}

// A new host for an index may register before the old one leaves, so an entry is removed only if
// it is still this element.
void LazyListRevealer::itemGone(int index, QWidget *element)
{
    const auto found = m_elements.constFind(index);
    if (found != m_elements.constEnd() && found->data() == element)
        m_elements.remove(index);
}

QScrollArea *LazyListRevealer::verticalViewportOf(QWidget *widget)
{
    // Only a policy of AlwaysOff rules an area out; one with nothing to scroll at present still
    // counts.
    for (QWidget *at = widget; at; at = at->parentWidget())
        if (auto *area = qobject_cast<QScrollArea *>(at))
            if (area->verticalScrollBarPolicy() != Qt::ScrollBarAlwaysOff)
                return area;
    return nullptr;
}

// With `this` as its context the timer is dropped if the revealer is destroyed first.
void LazyListRevealer::schedule(int generation, int tries)
{
    // After the frame: the layout pass that follows a jump runs first, then this.
    QTimer::singleShot(0, this, [this, generation, tries] { attempt(generation, tries); });
}

void LazyListRevealer::finish()
{
    m_target.reset();
    m_locate = {};
}

void LazyListRevealer::attempt(int generation, int tries)
{
    if (generation != m_generation || !m_target)
        return;
    if (m_disposed && m_disposed()) {
        finish();
        return;
    }
    if (!m_area || !m_area->widget() || m_area->viewport()->height() <= 0 || !m_area->isVisible()) {
        if (tries >= kLazyAttachTries)
            finish();
        else
            schedule(generation, tries + 1);
        return;
    }
    QWidget *element = m_elements.value(*m_target);
    // An element that is hidden or outside the content widget has no usable position there, so it
    // counts as not built.
    const bool mounted = element && element->isVisible() && m_area->widget()->isAncestorOf(element);
    if (!mounted) {
        if (tries < kLazyAimTries) {
            aim(*m_target);
            schedule(generation, tries + 1);
        } else {
            finish();
        }
        return;
    }
    // finish() clears m_locate, so a copy is taken. Finishing first also means that a reveal()
    // called from within `locate` is not wiped out afterwards.
    const Locate locate = m_locate;
    finish();
    if (locate)
        if (const auto shown = locate(element)) {
            showRect(shown->first, shown->second);
            return;
        }
    // Without a rectangle the item's top goes to the top of the viewport, whatever m_always says.
    jump(topOf(element));
}

// Measured in the content widget, so the result is also the scroll value that puts the item at the
// top.
double LazyListRevealer::topOf(QWidget *element) const
{
    return element->mapTo(m_area->widget(), QPoint(0, 0)).y();
}

void LazyListRevealer::aim(int index)
{
    if (m_offsetOf)
        if (const std::optional<double> offset = m_offsetOf(index)) {
            jump(*offset);
            return;
        }
    QScrollBar *bar = m_area->verticalScrollBar();
    const double viewport = m_area->viewport()->height();
    const double current = bar->value();
    // At least 1, as it divides below.
    const int count = std::max(1, m_itemCount ? m_itemCount() : 1);
    int first = -1;
    int last = -1;
    double firstTop = 0;
    double lastBottom = 0;
    // The hash has no order, so the first and last items are found by comparing keys.
    for (auto it = m_elements.constBegin(); it != m_elements.constEnd(); ++it) {
        QWidget *element = it.value();
        if (!element || !element->isVisible() || !m_area->widget()->isAncestorOf(element))
            continue;
        const double top = topOf(element);
        if (first < 0 || it.key() < first) {
            first = it.key();
            firstTop = top;
        }
        if (last < 0 || it.key() > last) {
            last = it.key();
            lastBottom = top + element->height();
        }
    }
    double estimate = 0;
    if (first < 0) {
        // With nothing to measure, the position is proportional: item 120 of 400 in a content
        // height of 10000 gives 3000.
        estimate = double(index) / count * (bar->maximum() + viewport);
    } else {
        const double average = std::max(1.0, (lastBottom - firstTop) / (last - first + 1));
        if (index > last) {
            // The target lies further down, so the present offset is a lower bound. If item 19
            // ends at 4400 and items average 40, item 50 should start at 5600; half a viewport of
            // 800 less gives 5200. The jump moves at least half a viewport, so a poor average
            // cannot stall it.
            m_low = std::max(m_low.value_or(0), current);
            estimate = std::max(current + viewport / 2,
                                lastBottom + (index - last - 1) * average - viewport / 2);
        } else {
            // The mirror case: the target is above, the present offset is an upper bound, and the
            // item should land a quarter of the way down the viewport.
            m_high = std::min(m_high.value_or(std::numeric_limits<double>::infinity()), current);
            estimate = std::min(current - viewport / 2,
                                firstTop - (first - index) * average - viewport / 4);
        }
    }
    // Uneven heights could make the estimates swing back and forth. One outside the bounds is
    // replaced by their middle: between 2000 and 3000, an estimate of 3400 becomes 2500.
    if (m_low && m_high && !(estimate > *m_low && estimate < *m_high))
        estimate = (*m_low + *m_high) / 2;
    jump(estimate);
}

void LazyListRevealer::jump(double offset)
{
    QScrollBar *bar = m_area->verticalScrollBar();
    // Estimates may fall before the start or past the end, so they are held to the bar's range.
    const int value = std::clamp(int(std::round(offset)), bar->minimum(), bar->maximum());
    if (value != bar->value())
        bar->setValue(value);
}

void LazyListRevealer::showRect(QWidget *widget, const QRectF &rect)
{
    if (!widget || !m_area->widget()->isAncestorOf(widget))
        return;
    const double viewport = m_area->viewport()->height();
    const double rectTop = widget->mapTo(m_area->widget(), rect.topLeft().toPoint()).y();
    const double top = rectTop;
    // The smallest scroll value that shows the rectangle's bottom, as `top` is the largest that
    // shows its top. For a top of 1000, a height of 100 and a viewport of 800, values from 300 to
    // 1000 show all of it.
    const double bottom = rectTop + rect.height() - viewport;
    const double current = m_area->verticalScrollBar()->value();
    const bool visible = bottom - 0.5 <= current && current <= top + 0.5;
    // An alignment of 0.3 puts that rectangle at 1000 - 0.3 × 700 = 790, with 210 pixels above it.
    if (m_always || !visible)
        jump(rectTop - m_rectAlignment * (viewport - rect.height()));
}

LazyListItemHost::LazyListItemHost(int index, LazyListRevealer *revealer, QWidget *child,
                                   std::function<void(int)> onBuilt, QWidget *parent)
    : QWidget(parent), m_index(index), m_revealer(revealer)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    if (child)
        layout->addWidget(child);
    // Registered before onBuilt runs, so the callback already finds the item known to the
    // revealer.
    if (m_revealer)
        m_revealer->itemBuilt(m_index, this);
    if (onBuilt)
        onBuilt(m_index);
}

LazyListItemHost::~LazyListItemHost()
{
    if (m_revealer)
        m_revealer->itemGone(m_index, this);
}

void LazyListItemHost::rebind(int index, LazyListRevealer *revealer)
{
    if (index == m_index && revealer == m_revealer)
        return;
    // Leaves under the old index before taking the new one. If another host has already taken that
    // index, itemGone keeps the other's entry.
    if (m_revealer)
        m_revealer->itemGone(m_index, this);
    m_index = index;
    m_revealer = revealer;
    if (m_revealer)
        m_revealer->itemBuilt(m_index, this);
}

} // namespace orvo
