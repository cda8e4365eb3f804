#include "ui/home/sidebar/sidebar_virtual_column.h"

#include <QElapsedTimer>
#include <QEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>

#include <algorithm>

namespace orvo {
namespace {

// The least margin of made lines above and below the view, so that a column not shown yet (whose
// view has no size) still has its first lines, and a short scroll finds its lines made.
constexpr int kLeastMargin = 480;
// Widgets of lines a search hides are kept for when it shows them again, up to this many.
constexpr int kMostKeptHidden = 64;

} // namespace

SidebarVirtualColumn::SidebarVirtualColumn(const QMargins &margins, QWidget *parent)
    : QWidget(parent), m_margins(margins)
{
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    m_height = m_margins.top() + m_margins.bottom();
    setFixedHeight(m_height);
}

SidebarVirtualColumn::~SidebarVirtualColumn() = default;

void SidebarVirtualColumn::follow(QScrollArea *scroller)
{
    m_viewport = scroller->viewport();
    m_viewport->installEventFilter(this);
    connect(scroller->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { place(); });
    place();
}

void SidebarVirtualColumn::begin()
{
    m_next.clear();
}

void SidebarVirtualColumn::end(const QSet<QString> *keep)
{
    m_lines = std::move(m_next);
    m_next = {};
    m_rowOf.clear();
    m_rowOf.reserve(m_lines.size());
    m_keys.clear();
    m_keys.reserve(m_lines.size());
    int y = m_margins.top();
    for (int i = 0; i < m_lines.size(); ++i) {
        Line &line = m_lines[i];
        line.top = y;
        y += line.height;
        m_rowOf.insert(line.key, i);
        m_keys.append(line.key);
    }
    const int height = y + m_margins.bottom();
    if (keep) {
        for (auto it = m_made.begin(); it != m_made.end();) {
            if (!keep->contains(it.key()) && !m_rowOf.contains(it.key())) {
                release(it.value());
                it = m_made.erase(it);
            } else {
                ++it;
            }
        }
    }
    m_filled.clear();
    if (height != m_height) {
        m_height = height;
        setFixedHeight(height);
    }
    place();
}

QWidget *SidebarVirtualColumn::widgetFor(const QString &key) const
{
    return m_rowOf.contains(key) ? m_made.value(key) : nullptr;
}

QRect SidebarVirtualColumn::lineRect(const QString &key) const
{
    const auto row = m_rowOf.constFind(key);
    if (row == m_rowOf.cend())
        return {};
    const Line &line = m_lines[*row];
    return QRect(m_margins.left(), line.top,
                 std::max(0, width() - m_margins.left() - m_margins.right()), line.height);
}

QSize SidebarVirtualColumn::sizeHint() const
{
    return QSize(m_margins.left() + m_margins.right(), m_height);
}

QSize SidebarVirtualColumn::minimumSizeHint() const
{
    return sizeHint();
}

bool SidebarVirtualColumn::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_viewport && event->type() == QEvent::Resize)
        place();
    return QWidget::eventFilter(watched, event);
}

void SidebarVirtualColumn::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    place();
}

void SidebarVirtualColumn::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    place();
}

std::pair<int, int> SidebarVirtualColumn::viewSpan() const
{
    int top = 0;
    int height = this->height();
    QWidget *viewport = m_viewport;
    if (viewport && viewport->isAncestorOf(this)) {
        top = mapFrom(viewport, QPoint(0, 0)).y();
        height = viewport->height();
    }
    return {top, top + height};
}

std::pair<int, int> SidebarVirtualColumn::liveSpan() const
{
    const auto [top, bottom] = viewSpan();
    const int margin = std::max(bottom - top, kLeastMargin);
    return {top - margin, bottom + margin};
}

void SidebarVirtualColumn::release(QWidget *widget)
{
    // Deferred: the widget may be the one whose tap made this refresh. Its key goes at once, so
    // nothing finds a widget that no line owns.
    widget->hide();
    widget->setObjectName(QString());
    widget->deleteLater();
}

void SidebarVirtualColumn::place()
{
    if (m_placing)
        return;
    m_placing = true;
    const auto [from, to] = liveSpan();
    const auto [viewFrom, viewTo] = viewSpan();
    QElapsedTimer spent;
    spent.start();
    bool leftOut = false;
    const auto overBudget = [&](const Line &line) {
        if (m_offViewBudgetMs <= 0 || (line.top < viewTo && line.top + line.height > viewFrom) ||
            spent.elapsed() < m_offViewBudgetMs)
            return false;
        leftOut = true;
        return true;
    };
    const int left = m_margins.left();
    const int width = std::max(0, this->width() - left - m_margins.right());
    const auto fillAndPlace = [&](const Line &line, QWidget *widget) {
        if (!m_filled.contains(line.key) && !overBudget(line)) {
            line.fill(widget);
            m_filled.insert(line.key);
        }
        const QRect area(left, line.top, width, line.height);
        if (widget->geometry() != area)
            widget->setGeometry(area);
        if (widget->isHidden())
            widget->show();
    };

    QSet<QWidget *> live;
    QList<QWidget *> inOrder;
    bool made = false;
    auto line = std::lower_bound(m_lines.cbegin(), m_lines.cend(), from,
                                 [](const Line &l, int y) { return l.top + l.height <= y; });
    for (; line != m_lines.cend() && line->top < to; ++line) {
        QWidget *widget = m_made.value(line->key);
        if (widget && !line->fits(widget)) {
            release(widget);
            widget = nullptr;
        }
        if (!widget) {
            if (overBudget(*line))
                continue;
            widget = line->make(this);
            widget->setObjectName(line->key);
            m_made.insert(line->key, widget);
            m_filled.remove(line->key);
            made = true;
        }
        fillAndPlace(*line, widget);
        live.insert(widget);
        inOrder.append(widget);
    }
    // A new widget joins the end of the window's tab chain; Tab walks the lines top to bottom.
    if (made)
        for (qsizetype i = 1; i < inOrder.size(); ++i)
            QWidget::setTabOrder(inOrder[i - 1], inOrder[i]);

    // The window's focus, which it keeps while another window is active.
    QWidget *focus = window()->focusWidget();
    int keptHidden = 0;
    for (auto it = m_made.begin(); it != m_made.end();) {
        QWidget *widget = it.value();
        if (live.contains(widget)) {
            ++it;
            continue;
        }
        const auto row = m_rowOf.constFind(it.key());
        const bool listed = row != m_rowOf.cend();
        if (focus && (widget == focus || widget->isAncestorOf(focus))) {
            // Keyboard focus stays where it is: the line keeps its widget, in its place.
            if (listed)
                fillAndPlace(m_lines[*row], widget);
            else
                widget->hide();
            ++it;
        } else if (!listed && keptHidden < kMostKeptHidden) {
            // Hidden by the search: kept for when it shows again.
            widget->hide();
            ++keptHidden;
            ++it;
        } else {
            release(widget);
            it = m_made.erase(it);
        }
    }
    m_placing = false;
    if (leftOut && !m_placeAgain) {
        m_placeAgain = true;
        QTimer::singleShot(0, this, [this] {
            m_placeAgain = false;
            place();
        });
    }
}

} // namespace orvo
