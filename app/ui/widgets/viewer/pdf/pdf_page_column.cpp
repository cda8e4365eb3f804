/*
 * Draws the PDF view's column of pages and turns scroll bars, wheel, drags and keys into calls on
 * PdfController, which holds offset and zoom. The controller's changed signal comes back here to
 * set the scroll bars, renew the list of wanted images and repaint. Painting never waits: it uses
 * the best image cached so far, and PdfPageImages::rendered brings another repaint. Boxes of
 * search matches are asked for as their pages come into view.
 */
#include "ui/widgets/viewer/pdf/pdf_page_column.h"

#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace orvo {

// Painted over the page, so it has to be translucent: alpha 70 of 255 lets about 73 % of the text
// beneath through.
QColor pdfMatchColor()
{
    QColor colour = QColor::fromRgba(0xFFFF895E);
    colour.setAlpha(70);
    return colour;
}

QColor pdfCurrentMatchColor()
{
    QColor colour = QColor::fromRgba(0xFFB4582A);
    colour.setAlpha(150);
    return colour;
}

// Sizes are in device pixels. With page 5 current and 4, 5 and 6 in view the order is 5, 4, 6: the
// stable sort keeps column order between pages equally far away.
QVector<std::pair<int, QSize>> pdfPagesToRender(const PdfController &controller, double dpr)
{
    QVector<std::pair<int, QSize>> wanted;
    if (!controller.isReady())
        return wanted;
    const auto sizeOf = [&](int page) {
        const QRectF rect = controller.pageRect(page);
        return QSize(std::max(1, int(std::lround(rect.width() * dpr))),
                     std::max(1, int(std::lround(rect.height() * dpr))));
    };
    QVector<int> inView = controller.pagesInView();
    const int current = controller.currentPage().value_or(1);
    std::stable_sort(inView.begin(), inView.end(), [current](int a, int b) {
        return std::abs(a - current) < std::abs(b - current);
    });
    for (int page : inView)
        wanted.push_back({page, sizeOf(page)});
    // Pages that come in only with the viewport's height as argument go last, so they never delay
    // a visible one.
    for (int page : controller.pagesInView(controller.viewportSize().height()))
        if (!inView.contains(page))
            wanted.push_back({page, sizeOf(page)});
    return wanted;
}

void paintPdfPages(QPainter &painter, const PdfController &controller, const PdfPageImages &images,
                   const PdfTextSearcher *searcher, double dpr)
{
    painter.fillRect(QRect(QPoint(0, 0), controller.viewportSize()),
                     QColor::fromRgba(kPdfBackground));
    // Logical pixels per point, for match boxes, which are in points from the page's corner.
    const double scale = controller.zoom() * kPdfPointToPixel;
    for (int page : controller.pagesInView()) {
        const QRectF rect = controller.pageRectInViewport(page);
        // Rounded as in pdfPagesToRender(), since best() looks for exactly this width before it
        // settles for the nearest.
        const QSize wanted(int(std::lround(rect.width() * dpr)),
                           int(std::lround(rect.height() * dpr)));
        const QImage *image = images.best(page, wanted.width());
        // The image's own size is compared because one shrunk to the render limit is smaller than
        // the size it was asked for.
        if (image && dpr == 1.0 && image->size() == wanted) {
            // The usual frame: a rendered page copied as it is.
            painter.drawImage(QPoint(int(std::lround(rect.left())), int(std::lround(rect.top()))),
                              *image);
        } else {
            painter.fillRect(rect, Qt::white);
            // Another size's image stands in, unsmoothed, until this one's comes: smoothing a
            // large image costs the frame more than the scroll or zoom can spare.
            if (image)
                painter.drawImage(rect, *image);
        }
        if (!searcher)
            continue;
        for (const auto &[index, match] : searcher->matchesOnPage(page)) {
            const QColor colour =
                index == searcher->currentIndex() ? pdfCurrentMatchColor() : pdfMatchColor();
            // Empty until the engine has delivered the boxes, so a fresh match shows no mark at
            // first. With the page's left edge at 20 and a scale of 1.5, a box 100 points in
            // starts at 170.
            for (const QRectF &box : match->rects)
                painter.fillRect(QRectF(rect.left() + box.left() * scale,
                                        rect.top() + box.top() * scale, box.width() * scale,
                                        box.height() * scale),
                                 colour);
        }
    }
}

PdfPageColumn::PdfPageColumn(PdfController *controller, PdfPageImages *images, QWidget *parent)
    : QAbstractScrollArea(parent), m_controller(controller), m_images(images)
{
    setObjectName(QStringLiteral("pdf-pages"));
    setAccessibleName(QStringLiteral("Pages"));
    setFrameShape(QFrame::NoFrame);
    setFocusPolicy(Qt::NoFocus);
    // Qt then skips erasing the viewport, so paintPdfPages() must fill all of it on each paint.
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    connect(controller, &PdfController::changed, this, [this] {
        syncScrollBars();
        requestRenders();
        viewport()->update();
    });
    connect(images, &PdfPageImages::rendered, viewport(), qOverload<>(&QWidget::update));
    syncScrollBars();
}

void PdfPageColumn::setSearcher(PdfTextSearcher *searcher)
{
    m_searcher = searcher;
    // New matches can lie on pages already in view, where no scroll would ask for their boxes.
    if (searcher)
        connect(searcher, &PdfTextSearcher::changed, this, [this] {
            wantMatchRects();
            viewport()->update();
        });
    viewport()->update();
}

// Called on every scroll and zoom; wantRects() asks once per search and page, so repeats cost
// little.
void PdfPageColumn::wantMatchRects()
{
    if (!m_controller || !m_searcher || m_searcher->matches().isEmpty())
        return;
    for (int page : m_controller->pagesInView())
        m_searcher->wantRects(page);
}

void PdfPageColumn::paintEvent(QPaintEvent *)
{
    if (!m_controller || !m_images)
        return;
    QPainter painter(viewport());
    paintPdfPages(painter, *m_controller, *m_images, m_searcher.data(), devicePixelRatioF());
}

void PdfPageColumn::resizeEvent(QResizeEvent *event)
{
    QAbstractScrollArea::resizeEvent(event);
    // Before syncScrollBars(), which reads the viewport size back from the controller.
    if (m_controller)
        m_controller->setViewportSize(viewport()->size());
    syncScrollBars();
    requestRenders();
}

void PdfPageColumn::requestRenders()
{
    if (m_controller && m_images)
        m_images->want(pdfPagesToRender(*m_controller, devicePixelRatioF()));
    wantMatchRects();
}

void PdfPageColumn::syncScrollBars()
{
    if (!m_controller)
        return;
    // Setting a bar can call scrollContentsBy(). Without the flag it would send the controller a
    // new vertical position paired with a stale horizontal one.
    m_syncing = true;
    const QSizeF content = m_controller->contentSize();
    const QSize view = m_controller->viewportSize();
    // The range comes before the value, which Qt clamps to it. Rounding up keeps the last part of
    // a pixel in reach: content 2000.4 high in a view of 800 gives 0 to 1201.
    verticalScrollBar()->setRange(0, std::max(0, int(std::ceil(content.height())) - view.height()));
    verticalScrollBar()->setPageStep(std::max(1, view.height()));
    verticalScrollBar()->setSingleStep(40);
    verticalScrollBar()->setValue(int(std::lround(m_controller->offset().y())));
    horizontalScrollBar()->setRange(0, std::max(0, int(std::ceil(content.width())) - view.width()));
    horizontalScrollBar()->setPageStep(std::max(1, view.width()));
    horizontalScrollBar()->setSingleStep(40);
    horizontalScrollBar()->setValue(int(std::lround(m_controller->offset().x())));
    m_syncing = false;
}

// The deltas are ignored and both bars read as absolute positions; the repaint comes from the
// controller's changed signal.
void PdfPageColumn::scrollContentsBy(int, int)
{
    if (m_syncing || !m_controller)
        return;
    m_controller->scrollTo(QPointF(horizontalScrollBar()->value(), verticalScrollBar()->value()));
}

void PdfPageColumn::wheelEvent(QWheelEvent *event)
{
    if (!m_controller)
        return;
    if (event->modifiers().testFlag(Qt::ControlModifier)) {
        // A wheel notch is 120 units, so two notches zoom by 1.1 squared, 1.21, about the pointer.
        const double steps = event->angleDelta().y() / 120.0;
        if (steps != 0)
            m_controller->zoomAbout(event->position(), m_controller->zoom() * std::pow(1.1, steps));
    } else {
        const QPoint pixels = event->pixelDelta();
        // Touchpads that report pixels are followed exactly; otherwise one notch moves 60 pixels.
        // The sign is turned below because a wheel moved up lowers the offset.
        const QPointF delta =
            !pixels.isNull() ? QPointF(pixels) : QPointF(event->angleDelta()) / 120.0 * 60.0;
        m_controller->scrollBy(-delta);
    }
    event->accept();
}

void PdfPageColumn::mousePressEvent(QMouseEvent *event)
{
    m_dragFrom = event->position();
    event->accept();
}

void PdfPageColumn::mouseMoveEvent(QMouseEvent *event)
{
    if (!(event->buttons() & Qt::LeftButton) || !m_controller)
        return;
    // Old minus new position, so the page follows the pointer: 30 pixels down lowers the offset by
    // 30. The start point then moves along, as each event scrolls only by its own step.
    m_controller->scrollBy(m_dragFrom - event->position());
    m_dragFrom = event->position();
}

// The column takes no focus, so key presses have to be passed in here; false means the key was not
// used. Keypad arrows carry KeypadModifier and are let through, while any other modifier leaves
// the key to the caller.
bool PdfPageColumn::scrollByKey(int key, Qt::KeyboardModifiers modifiers)
{
    if (!m_controller || !m_controller->isReady() || (modifiers & ~Qt::KeypadModifier))
        return false;
    switch (key) {
    case Qt::Key_Up:
        m_controller->scrollBy(QPointF(0, -40));
        return true;
    case Qt::Key_Down:
        m_controller->scrollBy(QPointF(0, 40));
        return true;
    case Qt::Key_Home:
        m_controller->goToPage(1, 0);
        return true;
    case Qt::Key_End:
        m_controller->goToPage(m_controller->pageCount(), 0);
        return true;
    default:
        return false;
    }
}

} // namespace orvo
