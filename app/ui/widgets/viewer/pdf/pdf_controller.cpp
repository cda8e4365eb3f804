/*
 * Keeps the scroll offset and zoom of a vertical column of pages and works out where each page
 * lies. Moves end in setOffsetAndZoom(), which lays the column out again if the zoom changed,
 * clamps the offset to the new size and then reports the change. Page and destination jumps get
 * there through animateTo(), while direct scrolling and zooming first stop a running animation so
 * that it cannot pull the view back. Page sizes and viewport size may arrive in either order;
 * until both are there, page jumps and zooming do nothing.
 */
#include "ui/widgets/viewer/pdf/pdf_controller.h"

#include "ui/design/motion_settings.h"

#include <QEasingCurve>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>

namespace orvo {

PdfController::PdfController(QObject *parent) : QObject(parent)
{
    m_animation = new QVariantAnimation(this);
    m_animation->setEasingCurve(QEasingCurve::OutCubic);
    // The animation drives the offset alone and uses whatever zoom is current at each tick.
    connect(m_animation, &QVariantAnimation::valueChanged, this,
            [this](const QVariant &value) { setOffsetAndZoom(value.toPointF(), m_zoom); });
}

PdfController::~PdfController() = default;

void PdfController::setPageSizes(QVector<QSizeF> pointSizes)
{
    m_pages = std::move(pointSizes);
    // The zoom stays the same here, so setOffsetAndZoom() would not lay out the new pages itself,
    // and its clamping needs their extent.
    relayout();
    setOffsetAndZoom(m_offset, m_zoom);
    emit changed();
}

void PdfController::setViewportSize(QSize size)
{
    if (size == m_viewport)
        return;
    const bool wasReady = isReady();
    m_viewport = size;
    setOffsetAndZoom(m_offset, m_zoom);
    // Readiness can flip while the offset stays put, as when the first real size arrives at offset
    // 0, so it is reported separately.
    if (wasReady != isReady())
        emit changed();
}

bool PdfController::isReady() const
{
    return !m_pages.isEmpty() && !m_viewport.isEmpty();
}

QSizeF PdfController::pagePointSize(int page) const
{
    if (page < 1 || page > m_pages.size())
        return {};
    return m_pages[page - 1];
}

double PdfController::minimumScale() const
{
    // Out to the whole first page in view, or a quarter of its size when that is smaller.
    if (!isReady())
        return 0.1;
    // If page 1 fits whole at 0.6 the limit is 0.25; if it fits only at 0.15 the limit is 0.15.
    return std::max(0.1, std::min(0.25, fitPageMatrix(1).zoom));
}

// Only the pages scale with the zoom; gaps and margins stay fixed in pixels. Two pages 792 points
// high at zoom 1 are 1056 pixels each, so their tops are 16 and 1084 and the column is 2156 high.
// Must run after every change of m_zoom or m_pages, before a page rectangle is read.
void PdfController::relayout()
{
    m_tops.resize(m_pages.size());
    double y = kPdfColumnMargin;
    double widest = 0;
    for (qsizetype i = 0; i < m_pages.size(); ++i) {
        m_tops[i] = y;
        const double scale = m_zoom * kPdfPointToPixel;
        y += m_pages[i].height() * scale + kPdfPageGap;
        widest = std::max(widest, m_pages[i].width() * scale);
    }
    // The loop adds a gap after the last page too; it is taken off again and the bottom margin put
    // in its place.
    m_contentHeight = m_pages.isEmpty() ? 0 : y - kPdfPageGap + kPdfColumnMargin;
    m_contentWidth = widest + 2 * kPdfColumnMargin;
}

QSizeF PdfController::contentSize() const
{
    return {m_contentWidth, m_contentHeight};
}

QRectF PdfController::pageRect(int page) const
{
    if (page < 1 || page > m_pages.size())
        return {};
    const QSizeF size = m_pages[page - 1] * (m_zoom * kPdfPointToPixel);
    // A column narrower than the viewport is centred in the viewport, a wider one in its own
    // width.
    const double across = std::max(m_contentWidth, double(m_viewport.width()));
    return {(across - size.width()) / 2, m_tops[page - 1], size.width(), size.height()};
}

QRectF PdfController::pageRectInViewport(int page) const
{
    return pageRect(page).translated(-m_offset);
}

QVector<int> PdfController::pagesInView(double margin) const
{
    QVector<int> pages;
    if (!isReady())
        return pages;
    const double top = m_offset.y() - margin;
    const double bottom = m_offset.y() + m_viewport.height() + margin;
    // The first page whose bottom lies below the top, by bisection over the tops.
    auto first = std::upper_bound(m_tops.cbegin(), m_tops.cend(), top);
    // The index of the first top beyond the line is also the 1-based number of the page before it.
    // That page may still end above the line, hence the test in the loop: with tops 16 and 1084
    // and a line at 1080, page 1 ends at 1072 and is left out.
    int page = int(std::max<qsizetype>(1, first - m_tops.cbegin()));
    for (; page <= m_pages.size() && m_tops[page - 1] < bottom; ++page)
        if (pageRect(page).bottom() > top)
            pages.push_back(page);
    return pages;
}

std::optional<int> PdfController::currentPage() const
{
    if (!isReady())
        return std::nullopt;
    // Shares the bisection of pagesInView(), but for the middle line of the viewport.
    const double middle = m_offset.y() + m_viewport.height() / 2.0;
    auto after = std::upper_bound(m_tops.cbegin(), m_tops.cend(), middle);
    int page = int(std::max<qsizetype>(1, after - m_tops.cbegin()));
    // In the gap below a page: the next one.
    if (pageRect(page).bottom() < middle && page < m_pages.size())
        ++page;
    // At the end of the column the last page is current even when its middle is never reached.
    if (m_offset.y() >= m_contentHeight - m_viewport.height() - 0.5)
        page = int(m_pages.size());
    return page;
}

QPointF PdfController::centre() const
{
    return {m_viewport.width() / 2.0, m_viewport.height() / 2.0};
}

QPointF PdfController::clampOffset(QPointF offset) const
{
    // Content smaller than the viewport gives a limit of 0, which pins the offset there and keeps
    // std::clamp's bounds in order.
    const double maxX = std::max(0.0, m_contentWidth - m_viewport.width());
    const double maxY = std::max(0.0, m_contentHeight - m_viewport.height());
    return {std::clamp(offset.x(), 0.0, maxX), std::clamp(offset.y(), 0.0, maxY)};
}

// The order matters: the new zoom sets the layout, the layout sets the limits for the offset, and
// the current page is worked out from the final offset. So listeners to changed() and
// pageChanged() read a finished state.
void PdfController::setOffsetAndZoom(QPointF offset, double zoom)
{
    const bool zoomChanged = zoom != m_zoom;
    m_zoom = zoom;
    if (zoomChanged)
        relayout();
    const QPointF clamped = clampOffset(offset);
    const bool moved = clamped != m_offset;
    m_offset = clamped;
    if (zoomChanged || moved)
        emit changed();
    const std::optional<int> page = currentPage();
    if (page && page != m_lastPage) {
        m_lastPage = page;
        emit pageChanged(*page);
    }
}

void PdfController::animateTo(QPointF offset, int durationMs)
{
    m_animation->stop();
    if (durationMs <= 0 || design::MotionSettings::instance().reducedMotion()) {
        setOffsetAndZoom(offset, m_zoom);
        return;
    }
    m_animation->setDuration(durationMs);
    m_animation->setStartValue(m_offset);
    // Clamped beforehand, so the easing slows down at the real end instead of running into the
    // edge of the column early.
    m_animation->setEndValue(clampOffset(offset));
    m_animation->start();
}

bool PdfController::goToPage(int page, int durationMs)
{
    if (!isReady() || page < 1 || page > m_pages.size())
        return false;
    // The margin stays visible above the page, so page 1 leads to offset 0. The horizontal
    // position is kept.
    animateTo(QPointF(m_offset.x(), m_tops[page - 1] - kPdfColumnMargin), durationMs);
    return true;
}

bool PdfController::goToDestination(int page, QPointF location, int durationMs)
{
    if (!isReady() || page < 1 || page > m_pages.size())
        return false;
    const QRectF rect = pageRect(page);
    const double scale = m_zoom * kPdfPointToPixel;
    // A location above the page counts as its top. At zoom 1 a point 72 points down lies 96 pixels
    // below the page's top and ends up 16 pixels below the viewport's. The location's x is not
    // used.
    const double y = rect.top() + std::max(0.0, location.y()) * scale - kPdfColumnMargin;
    animateTo(QPointF(m_offset.x(), y), durationMs);
    return true;
}

void PdfController::ensureVisible(int page, const QRectF &pointRect)
{
    if (!isReady() || page < 1 || page > m_pages.size())
        return;
    m_animation->stop();
    const double scale = m_zoom * kPdfPointToPixel;
    const QRectF page_ = pageRect(page);
    const QRectF target(page_.left() + pointRect.left() * scale,
                        page_.top() + pointRect.top() * scale, pointRect.width() * scale,
                        pointRect.height() * scale);
    QPointF offset = m_offset;
    const double slack = 48;
    // Each axis moves only if the rectangle sticks out on it: vertically it is then centred,
    // horizontally its left edge is placed 48 pixels in.
    if (target.top() < offset.y() || target.bottom() > offset.y() + m_viewport.height())
        offset.setY(target.center().y() - m_viewport.height() / 2.0);
    if (target.left() < offset.x() || target.right() > offset.x() + m_viewport.width())
        offset.setX(target.left() - slack);
    setOffsetAndZoom(offset, m_zoom);
}

void PdfController::zoomAbout(QPointF viewportPoint, double zoom)
{
    if (!isReady())
        return;
    m_animation->stop();
    const double target = std::clamp(zoom, minimumScale(), kPdfMaxZoom);
    // Keep the page point under `viewportPoint` where it is: find it as a page and a fraction
    // of that page, since the gaps between pages do not scale.
    const QPointF content = m_offset + viewportPoint;
    auto after = std::upper_bound(m_tops.cbegin(), m_tops.cend(), content.y());
    const int page = int(std::max<qsizetype>(1, after - m_tops.cbegin()));
    const QRectF before = pageRect(page);
    // A page without width or height would divide by zero, so it falls back to a fixed fraction.
    const double fx = before.width() > 0 ? (content.x() - before.left()) / before.width() : 0.5;
    const double fy = before.height() > 0 ? (content.y() - before.top()) / before.height() : 0;
    // The new zoom is laid out first so that the page can be measured at it. With the pointer 200
    // pixels down on the middle of page 1 (1056 high, top 16), the content point moves from 544 to
    // 1072 at zoom 2, and the offset from 344 to 872.
    m_zoom = target;
    relayout();
    const QRectF now = pageRect(page);
    const QPointF moved(now.left() + fx * now.width(), now.top() + fy * now.height());
    m_zoom = -1; // forces setOffsetAndZoom to see a change and notify
    setOffsetAndZoom(moved - viewportPoint, target);
}

// Only computes; setMatrix() applies the result. An unknown page has an empty size and returns the
// current view, which also keeps the loop below within m_pages. A page 816 pixels wide at zoom 1
// in a viewport of 848 gives (848 - 32) / 816 = 1.
PdfViewMatrix PdfController::fitWidthMatrix(int page) const
{
    const QSizeF size = pagePointSize(page);
    if (size.isEmpty() || m_viewport.isEmpty())
        return {m_zoom, m_offset};
    const double zoom =
        std::clamp((m_viewport.width() - 2 * kPdfColumnMargin) / (size.width() * kPdfPointToPixel),
                   0.1, kPdfMaxZoom);
    // m_tops holds positions for the current zoom, so the top is added up afresh for the new one.
    double top = kPdfColumnMargin;
    for (int i = 1; i < page; ++i)
        top += m_pages[i - 1].height() * zoom * kPdfPointToPixel + kPdfPageGap;
    return {zoom, QPointF(0, top - kPdfColumnMargin)};
}

PdfViewMatrix PdfController::fitPageMatrix(int page) const
{
    const QSizeF size = pagePointSize(page);
    if (size.isEmpty() || m_viewport.isEmpty())
        return {m_zoom, m_offset};
    const double across =
        (m_viewport.width() - 2 * kPdfColumnMargin) / (size.width() * kPdfPointToPixel);
    const double down =
        (m_viewport.height() - 2 * kPdfColumnMargin) / (size.height() * kPdfPointToPixel);
    // The lower limit is a plain 0.1 because minimumScale() calls this method and using it here
    // would recurse. The tighter direction wins: 1.0 across and 0.5 down give 0.5.
    const double zoom = std::clamp(std::min(across, down), 0.1, kPdfMaxZoom);
    double top = kPdfColumnMargin;
    for (int i = 1; i < page; ++i)
        top += m_pages[i - 1].height() * zoom * kPdfPointToPixel + kPdfPageGap;
    return {zoom, QPointF(0, top - kPdfColumnMargin)};
}

void PdfController::setMatrix(const PdfViewMatrix &matrix)
{
    if (!isReady())
        return;
    m_animation->stop();
    // Uses the limits of the fit matrices rather than minimumScale(), so a fitted zoom is applied
    // as computed.
    setOffsetAndZoom(matrix.offset, std::clamp(matrix.zoom, 0.1, kPdfMaxZoom));
}

// The delta is in content pixels, and a positive y moves further down the column.
void PdfController::scrollBy(QPointF delta)
{
    m_animation->stop();
    setOffsetAndZoom(m_offset + delta, m_zoom);
}

void PdfController::scrollTo(QPointF offset)
{
    m_animation->stop();
    setOffsetAndZoom(offset, m_zoom);
}

} // namespace orvo
