#pragma once

#include "ui/widgets/viewer/paper_palette.h"
#include "ui/widgets/viewer/sheets/sheet_layout.h"
#include "ui/widgets/viewer/sheets/sheet_painter.h"

#include <QObject>
#include <QPointer>
#include <QSizeF>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

// The drawing surface of the spreadsheet grid: it tells its two scroll positions how far they
// may scroll, reports its size back, and paints the grid through the view's one painter as up
// to four panes (frozen rows and columns stay while the rest scrolls). Scrolling repaints without
// laying out again. It has no children; the grid turns pointer positions into cells through
// SheetLayout::hitTest.
//
//   SheetViewportInputs inputs{&vertical, &horizontal, layout, &painter, selection,
//                              &PaperPalette::paper(), [](QSizeF size) { ... }};
//   viewport->setInputs(inputs);
namespace orvo {

// The scroll position of one axis, in px, with the extents the viewport gives it.
class SheetScrollPosition : public QObject {
    Q_OBJECT
public:
    explicit SheetScrollPosition(QObject *parent = nullptr) : QObject(parent) {}

    double pixels() const { return m_pixels; }
    // Jumps there without animation; the extents are the caller's business.
    void setPixels(double pixels);
    double viewportDimension() const { return m_viewportDimension; }
    double minScrollExtent() const { return m_min; }
    double maxScrollExtent() const { return m_max; }
    bool hasContentDimensions() const { return m_hasContentDimensions; }

    void applyViewportDimension(double dimension);
    // A range that no longer holds the offset moves it inside.
    void applyContentDimensions(double min, double max);

signals:
    // The offset changed.
    void changed();
    // The viewport dimension or the scroll range changed.
    void metricsChanged();

private:
    double m_pixels = 0;
    double m_viewportDimension = 0;
    double m_min = 0;
    double m_max = 0;
    bool m_hasContentDimensions = false;
};

struct SheetViewportInputs {
    SheetScrollPosition *verticalOffset = nullptr;
    SheetScrollPosition *horizontalOffset = nullptr;
    std::shared_ptr<const SheetLayout> layout;
    SheetPainter *painter = nullptr; // the sheet view's, shared by every rebuild
    SheetPaintSelection selection;
    const PaperPalette *palette = &PaperPalette::paper();
    std::function<void(QSizeF)> sizeCallback; // told the size after every layout
};

class SheetViewport : public QWidget {
    Q_OBJECT
public:
    explicit SheetViewport(QWidget *parent = nullptr);

    // Applies the inputs through the setters, in the order vertical offset, horizontal offset,
    // layout, painter, selection, palette, size callback.
    void setInputs(const SheetViewportInputs &inputs);

    void setVerticalOffset(SheetScrollPosition *offset);
    void setHorizontalOffset(SheetScrollPosition *offset);
    void setSheetLayout(std::shared_ptr<const SheetLayout> layout);
    void setPainter(SheetPainter *painter) { m_painter = painter; }
    void setSelection(const SheetPaintSelection &selection);
    void setPalette(const PaperPalette *palette);
    void setSizeCallback(std::function<void(QSizeF)> callback)
    {
        m_sizeCallback = std::move(callback);
    }

    const SheetPaintSelection &selection() const { return m_selection; }
    // Layouts done and frames painted so far.
    int layoutCount() const { return m_layouts; }
    int paintCount() const { return m_paints; }
    // Cell items laid out in the last frame.
    int lastItemCount() const { return m_lastItems; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void relayout();
    // Moves the pixels already painted and repaints only the band a scroll uncovered.
    void scrolled();
    void repaintAll();
    void swapOffset(QPointer<SheetScrollPosition> &slot, SheetScrollPosition *offset);

    QPointer<SheetScrollPosition> m_vertical;
    QPointer<SheetScrollPosition> m_horizontal;
    std::shared_ptr<const SheetLayout> m_layout;
    SheetPainter *m_painter = nullptr;
    SheetPaintSelection m_selection;
    const PaperPalette *m_palette = &PaperPalette::paper();
    std::function<void(QSizeF)> m_sizeCallback;
    bool m_applyingInputs = false;
    // The scroll the pixels on screen show, once a whole frame was painted.
    std::optional<QPointF> m_shownScroll;
    bool m_layoutWanted = false;
    int m_layouts = 0;
    int m_paints = 0;
    int m_lastItems = 0;
};

} // namespace orvo
