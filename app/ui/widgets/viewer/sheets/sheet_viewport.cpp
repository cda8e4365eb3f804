#include "ui/widgets/viewer/sheets/sheet_viewport.h"

#include <QPainter>

#include <algorithm>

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
    const bool same = m_hasContentDimensions && min == m_min && max == m_max;
    m_min = min;
    m_max = max;
    m_hasContentDimensions = true;
    if (!same)
        emit metricsChanged();
    setPixels(std::clamp(m_pixels, m_min, std::max(m_min, m_max)));
}

SheetViewport::SheetViewport(QWidget *parent) : QWidget(parent)
{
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
    if (slot)
        disconnect(slot, nullptr, this, nullptr);
    slot = offset;
    if (offset)
        connect(offset, &SheetScrollPosition::changed, this, [this] { update(); });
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
    update();
}

void SheetViewport::setPalette(const PaperPalette *palette)
{
    if (palette == m_palette || !palette)
        return;
    m_palette = palette;
    update();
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
    if (m_sizeCallback)
        m_sizeCallback(QSizeF(w, h));
    update();
}

void SheetViewport::paintEvent(QPaintEvent *)
{
    ++m_paints;
    QPainter painter(this);
    if (!m_layout || !m_painter) {
        painter.fillRect(rect(), QColor::fromRgba(m_palette->page));
        return;
    }
    painter.setClipRect(rect());
    const QPointF scroll(m_horizontal ? m_horizontal->pixels() : 0,
                         m_vertical ? m_vertical->pixels() : 0);
    m_lastItems =
        m_painter->paint(painter, QSizeF(size()), *m_layout, scroll, m_selection, *m_palette);
}

} // namespace orvo
