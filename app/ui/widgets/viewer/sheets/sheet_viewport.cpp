/*
 * Keeps the grid's drawing surface in step with its two scroll positions. A new size, sheet layout
 * or position object leads to relayout, which hands each position its extents, reports the size
 * and asks for a full repaint. A changed offset goes to scrolled instead, which shifts the pixels
 * already on screen when it can. Both paths depend on m_shownScroll, the offset those pixels
 * belong to: repaintAll clears it, and a paint that covers the whole widget sets it again.
 */
#include "ui/widgets/viewer/sheets/sheet_viewport.h"

#include <QPaintEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace orvo {

void SheetScrollPosition::setPixels(double pixels)
{
    if (pixels == m_pixels)
        return;
    m_pixels = pixels;
    emit changed();
}

void SheetScrollPosition::applyViewportDimension(double dimension)
{
    if (dimension == m_viewportDimension)
        return;
    m_viewportDimension = dimension;
    emit metricsChanged();
}

void SheetScrollPosition::applyContentDimensions(double min, double max)
{
    // The flag makes the first call emit metricsChanged even for the range 0 to 0, which equals
    // the initial values.
    const bool same = m_hasContentDimensions && min == m_min && max == m_max;
    m_min = min;
    m_max = max;
    m_hasContentDimensions = true;
    if (!same)
        emit metricsChanged();
    // Comes after the range is stored, so listeners of changed read the new extents. An offset of
    // 500 with a new maximum of 300 moves to 300; the inner max keeps clamp's bounds in order if
    // max lies below min.
    setPixels(std::clamp(m_pixels, m_min, std::max(m_min, m_max)));
}

SheetViewport::SheetViewport(QWidget *parent) : QWidget(parent)
{
    // Qt no longer clears the background first, so paintEvent has to cover every pixel of its
    // region.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFocusPolicy(Qt::NoFocus);
}

void SheetViewport::setInputs(const SheetViewportInputs &inputs)
{
    // One layout for the whole set, as the framework would do before the next frame.
    m_applyingInputs = true;
    setVerticalOffset(inputs.verticalOffset);
    setHorizontalOffset(inputs.horizontalOffset);
    setSheetLayout(inputs.layout);
    setPainter(inputs.painter);
    setSelection(inputs.selection);
    setPalette(inputs.palette);
    setSizeCallback(inputs.sizeCallback);
    m_applyingInputs = false;
    if (m_layoutWanted)
        relayout();
}

void SheetViewport::swapOffset(QPointer<SheetScrollPosition> &slot, SheetScrollPosition *offset)
{
    if (slot == offset)
        return;
    // Without this the replaced position would go on calling scrolled on this widget.
    if (slot)
        disconnect(slot, nullptr, this, nullptr);
    slot = offset;
    if (offset)
        connect(offset, &SheetScrollPosition::changed, this, [this] { scrolled(); });
    m_layoutWanted = true;
    if (!m_applyingInputs)
        relayout();
}

void SheetViewport::setVerticalOffset(SheetScrollPosition *offset)
{
    swapOffset(m_vertical, offset);
}

void SheetViewport::setHorizontalOffset(SheetScrollPosition *offset)
{
    swapOffset(m_horizontal, offset);
}

void SheetViewport::setSheetLayout(std::shared_ptr<const SheetLayout> layout)
{
    if (layout == m_layout)
        return;
    m_layout = std::move(layout);
    m_layoutWanted = true;
    if (!m_applyingInputs)
        relayout();
}

void SheetViewport::setSelection(const SheetPaintSelection &selection)
{
    if (selection == m_selection)
        return;
    m_selection = selection;
    repaintAll();
}

void SheetViewport::setPalette(const PaperPalette *palette)
{
    if (palette == m_palette || !palette)
        return;
    m_palette = palette;
    repaintAll();
}

void SheetViewport::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    relayout();
}

void SheetViewport::relayout()
{
    m_layoutWanted = false;
    ++m_layouts;
    const double w = width();
    const double h = height();
    if (m_layout) {
        if (m_vertical) {
            m_vertical->applyViewportDimension(h);
            m_vertical->applyContentDimensions(0, std::max(0.0, m_layout->contentHeight() - h));
        }
        if (m_horizontal) {
            m_horizontal->applyViewportDimension(w);
            m_horizontal->applyContentDimensions(0, std::max(0.0, m_layout->contentWidth() - w));
        }
    }
    // Told last, when both positions already hold the extents for this size.
    if (m_sizeCallback)
        m_sizeCallback(QSizeF(w, h));
    repaintAll();
}

void SheetViewport::repaintAll()
{
    m_shownScroll.reset();
    update();
}

void SheetViewport::scrolled()
{
    const QPointF now(m_horizontal ? m_horizontal->pixels() : 0,
                      m_vertical ? m_vertical->pixels() : 0);
    // With no known offset on screen there are no pixels that could be shifted.
    if (!m_shownScroll || !m_layout || !isVisible()) {
        repaintAll();
        return;
    }
    const QPointF delta = now - *m_shownScroll;
    const int dx = int(std::lround(delta.x()));
    const int dy = int(std::lround(delta.y()));
    // Whole pixels only; the frozen rows and columns and the other header stay where they are.
    const int top = int(m_layout->headerHeight() + m_layout->frozenHeight());
    const int left = int(m_layout->rowHeaderWidth() + m_layout->frozenWidth());
    const bool whole = dx == delta.x() && dy == delta.y();
    // A jump as long as the scrolling area leaves nothing to reuse: at height 600 and top 100, a
    // dy of 500 repaints everything, while 499 still keeps one row of pixels.
    if (!whole || std::abs(dy) >= height() - top || std::abs(dx) >= width() - left) {
        repaintAll();
        return;
    }
    m_shownScroll = now;
    // Pixels move against the offset: 30 px further down shifts them up by 30 and uncovers a 30 px
    // band at the bottom.
    if (dy != 0)
        scroll(0, -dy, QRect(0, top, width(), height() - top));
    if (dx != 0)
        scroll(-dx, 0, QRect(left, 0, width() - left, height()));
}

void SheetViewport::paintEvent(QPaintEvent *event)
{
    ++m_paints;
    QPainter painter(this);
    if (!m_layout || !m_painter) {
        painter.fillRect(rect(), QColor::fromRgba(m_palette->page));
        return;
    }
    // Only the band that needs it: after a scroll that is the strip the scroll uncovered.
    painter.setClipRect(event->rect());
    const QPointF scroll(m_horizontal ? m_horizontal->pixels() : 0,
                         m_vertical ? m_vertical->pixels() : 0);
    m_lastItems =
        m_painter->paint(painter, QSizeF(size()), *m_layout, scroll, m_selection, *m_palette);
    // A partial paint proves nothing about the rest of the widget, so it leaves the known offset
    // alone.
    if (event->rect() == rect())
        m_shownScroll = scroll;
}

} // namespace orvo
