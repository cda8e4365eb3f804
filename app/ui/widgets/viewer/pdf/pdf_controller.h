#pragma once

#include <QObject>
#include <QPointF>
#include <QRectF>
#include <QSize>
#include <QSizeF>
#include <QVector>

#include <optional>

class QVariantAnimation;

// The geometry and navigation of the PDF view's continuous page column, apart from any widget:
// pages are laid out top to bottom from their sizes in points, centred across, at a zoom where
// 1.0 shows a page at its printed size on a 96 dpi screen. The controller keeps the scroll
// position and the zoom, answers the current page, the fit matrices and the page under a point,
// and goes to pages and destinations (animated on request). Every change is one changed().
namespace orvo {

inline constexpr double kPdfMaxZoom = 8.0;
inline constexpr double kPdfPointToPixel = 96.0 / 72.0;
inline constexpr double kPdfPageGap = 12.0;
inline constexpr double kPdfColumnMargin = 16.0;

// A zoom with the scroll position it comes with (the column's "matrix"): the content point at
// the viewport's top-left corner, in pixels of that zoom.
struct PdfViewMatrix {
    double zoom = 1.0;
    QPointF offset;
};

class PdfController : public QObject {
    Q_OBJECT
public:
    explicit PdfController(QObject *parent = nullptr);
    ~PdfController() override;

    // Called once the document is open; an empty list leaves the controller not ready.
    void setPageSizes(QVector<QSizeF> pointSizes);
    void setViewportSize(QSize size);
    QSize viewportSize() const { return m_viewport; }

    // Pages known and a viewport to show them in.
    bool isReady() const;
    int pageCount() const { return int(m_pages.size()); }
    QSizeF pagePointSize(int page) const; // 1-based
    double zoom() const { return m_zoom; }
    double minimumScale() const;
    double maximumScale() const { return kPdfMaxZoom; }
    QPointF offset() const { return m_offset; }
    // 1-based: the page under the middle of the viewport (the next one in a gap); none when
    // not ready.
    std::optional<int> currentPage() const;
    QPointF centre() const;

    // Content geometry at the current zoom.
    QSizeF contentSize() const;
    QRectF pageRect(int page) const; // 1-based, content pixels
    QRectF pageRectInViewport(int page) const;
    // The pages that meet the viewport grown by `margin` pixels above and below, in order.
    QVector<int> pagesInView(double margin = 0) const;

    // Goes to the top of a page; `durationMs` 0 (or reduced motion) jumps. False when not ready
    // or the page is outside 1..count.
    bool goToPage(int page, int durationMs);
    // A point on a page in points from its top-left corner, placed at the viewport's top.
    bool goToDestination(int page, QPointF location, int durationMs);
    // Scrolls the least needed to bring a rectangle of a page (points) into view.
    void ensureVisible(int page, const QRectF &pointRect);

    void zoomAbout(QPointF viewportPoint, double zoom);
    PdfViewMatrix fitWidthMatrix(int page) const;
    PdfViewMatrix fitPageMatrix(int page) const;
    void setMatrix(const PdfViewMatrix &matrix);
    void scrollBy(QPointF delta);
    void scrollTo(QPointF offset);

signals:
    void changed();
    // The current page, only when it changes.
    void pageChanged(int page);

private:
    void relayout();
    QPointF clampOffset(QPointF offset) const;
    void setOffsetAndZoom(QPointF offset, double zoom);
    void animateTo(QPointF offset, int durationMs);

    QVector<QSizeF> m_pages;
    QVector<double> m_tops; // content y of each page's top at the current zoom
    double m_contentWidth = 0;
    double m_contentHeight = 0;
    QSize m_viewport;
    double m_zoom = 1.0;
    QPointF m_offset;
    std::optional<int> m_lastPage;
    QVariantAnimation *m_animation = nullptr;
};

} // namespace orvo
