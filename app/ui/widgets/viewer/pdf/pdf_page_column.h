#pragma once

#include "ui/widgets/viewer/pdf/pdf_controller.h"
#include "ui/widgets/viewer/pdf/pdf_document.h"

#include <QAbstractScrollArea>
#include <QColor>
#include <QPointer>

#include <functional>

// The PDF view's page column: the painter that draws the pages in view with their search
// matches, and the scroll area that hosts it and turns wheel, drag and keys into controller
// calls.
namespace orvo {

inline constexpr QRgb kPdfBackground = 0xFF101216;

QColor pdfMatchColor();        // 0xFFFF895E at alpha 70
QColor pdfCurrentMatchColor(); // 0xFFB4582A at alpha 150

// What the pages in view (plus one viewport above and below) need rendered, in device pixels,
// the page under the middle first.
QVector<std::pair<int, QSize>> pdfPagesToRender(const PdfController &controller, double dpr);

// Paints the background, every page in view (its best cached image scaled to fit, white until
// one arrives) and the matches of `searcher` on them; no searcher paints no matches.
void paintPdfPages(QPainter &painter, const PdfController &controller, const PdfPageImages &images,
                   const PdfTextSearcher *searcher, double dpr);

class PdfPageColumn : public QAbstractScrollArea {
    Q_OBJECT
public:
    PdfPageColumn(PdfController *controller, PdfPageImages *images, QWidget *parent = nullptr);

    void setSearcher(PdfTextSearcher *searcher);
    // Keys the column scrolls with (arrows up and down, Home, End); false for any other.
    bool scrollByKey(int key, Qt::KeyboardModifiers modifiers);

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    void syncScrollBars();
    void requestRenders();
    void wantMatchRects();

    QPointer<PdfController> m_controller;
    QPointer<PdfPageImages> m_images;
    QPointer<PdfTextSearcher> m_searcher;
    QPointF m_dragFrom;
    bool m_syncing = false;
};

} // namespace orvo
