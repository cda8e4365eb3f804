/*
 * Shows a document's picture and lets the user pan and zoom it. ImageView starts the decoding on a
 * worker when it is constructed and holds the state, the image and the matrix. When the worker is
 * done it emits stateChanged, and ViewerImageBody replaces its single child with the one for the
 * new state. The canvas turns pointer input into new matrices and hands them to setTransform,
 * whose transformChanged signal makes the canvas paint again.
 */
#include "ui/widgets/viewer/image_view.h"

#include "ui/widgets/viewer/viewer_states.h"

#include <QBuffer>
#include <QImageReader>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPainter>
#include <QStackedLayout>
#include <QWheelEvent>
#include <QtConcurrent>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace orvo {

namespace {

constexpr QRgb kViewerImageBackground = 0xFF101216;
const QString kViewerImageFailed = QStringLiteral("Could not preview this image.");

} // namespace

// The longer of the matrix's two axis vectors, so translation has no effect and a rotation does
// not change the result. For a plain zoom of 2 it is sqrt(4) = 2.
double viewerMaxScaleOnAxis(const QTransform &t)
{
    return std::sqrt(
        std::max(t.m11() * t.m11() + t.m12() * t.m12(), t.m21() * t.m21() + t.m22() * t.m22()));
}

namespace {

// The pan-and-zoom surface: the picture contained and centred in the box, drawn through the
// view's matrix; drags pan, the wheel and pinches zoom about the pointer within 0.5 to 5.
class ViewerImageCanvas : public QWidget {
public:
    ViewerImageCanvas(ImageView *view, QWidget *parent) : QWidget(parent), m_view(view)
    {
        setObjectName(QStringLiteral("viewer-image"));
        setAccessibleName(QStringLiteral("Image"));
        // Qt then does not clear the widget before painting, so paintEvent has to fill the whole
        // box itself.
        setAttribute(Qt::WA_OpaquePaintEvent);
        connect(view, &ImageView::transformChanged, this, qOverload<>(&QWidget::update));
    }

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        QWidget::resizeEvent(event);
        // setZoom takes the centre of the box from this size.
        if (m_view)
            m_view->setBoxSize(size());
    }
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), QColor::fromRgba(kViewerImageBackground));
        if (!m_view || !m_view->image().ok())
            return;
        const QSize full = m_view->image().size();
        // A 4000 × 3000 picture in an 800 × 800 box is fitted to 800 × 600 and placed at (0, 100).
        const QSizeF fitted = QSizeF(full).scaled(QSizeF(size()), Qt::KeepAspectRatio);
        const QRectF target(
            QPointF((width() - fitted.width()) / 2, (height() - fitted.height()) / 2), fitted);
        // Screen pixels per image pixel: 800 / 4000 at zoom 2 on a display of ratio 2 gives 0.8.
        const double scale = fitted.width() / full.width() *
                             viewerMaxScaleOnAxis(m_view->transform()) * devicePixelRatioF();
        const QImage &level = pickLevel(scale);
        // Set only after the fill, so that the background covers the box wherever the picture is
        // moved. The target is the same for every level, so changing level does not shift the
        // picture.
        painter.setTransform(m_view->transform());
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(target, level);
    }
    void mousePressEvent(QMouseEvent *event) override
    {
        m_last = event->position();
        event->accept();
    }
    void mouseMoveEvent(QMouseEvent *event) override
    {
        if (!(event->buttons() & Qt::LeftButton) || !m_view)
            return;
        const QPointF delta = event->position() - m_last;
        m_last = event->position();
        // Multiplied on the right, the shift applies after the zoom, in widget pixels, so the
        // picture follows the pointer one to one at any scale.
        m_view->setTransform(m_view->transform() * QTransform::fromTranslate(delta.x(), delta.y()));
    }
    void wheelEvent(QWheelEvent *event) override
    {
        // A usual wheel notch is 120 units. The power makes a notch up and a notch down cancel
        // out, and gives finer devices a fraction of a step.
        const double steps = event->angleDelta().y() / 120.0;
        if (steps != 0)
            zoomAbout(event->position(), std::pow(1.1, steps));
        event->accept();
    }
    bool event(QEvent *event) override
    {
        if (event->type() == QEvent::NativeGesture) {
            auto *gesture = static_cast<QNativeGestureEvent *>(event);
            if (gesture->gestureType() == Qt::ZoomNativeGesture) {
                // The gesture's value is the change in scale since the last event: 0.05 means 1.05
                // times larger.
                zoomAbout(gesture->position(), 1.0 + gesture->value());
                return true;
            }
        }
        return QWidget::event(event);
    }

private:
    // Finds the smallest level that still has at least the pixels to be drawn: for 0.2 it goes
    // from 1 to 0.5 to 0.25 and stops, as 0.125 would be too coarse. There must be at least one
    // level, which paintEvent checks first.
    const QImage &pickLevel(double scale) const
    {
        const std::vector<QImage> &levels = m_view->image().levels;
        std::size_t pick = 0;
        double levelScale = 1.0;
        while (pick + 1 < levels.size() && levelScale / 2 >= scale) {
            ++pick;
            levelScale /= 2;
        }
        return levels[pick];
    }
    void zoomAbout(QPointF point, double factor)
    {
        if (!m_view)
            return;
        const QTransform current = m_view->transform();
        const double scale = viewerMaxScaleOnAxis(current);
        // The total scale is clamped, not the factor: 4.8 × 1.1 stops at 5, so the factor becomes
        // about 1.04. At a limit nothing is left to do and the next test returns.
        const double target = std::clamp(scale * factor, m_view->minZoom(), m_view->maxZoom());
        if (scale <= 0 || std::abs(target / scale - 1) < 1e-9)
            return;
        const double f = target / scale;
        // Reads left to right: the current view, the pointer moved to the origin, the scaling, and
        // the move back. The point under the pointer therefore stays where it is.
        m_view->setTransform(current * QTransform::fromTranslate(-point.x(), -point.y()) *
                             QTransform::fromScale(f, f) *
                             QTransform::fromTranslate(point.x(), point.y()));
    }

    QPointer<ImageView> m_view;
    QPointF m_last;
};

// Skeleton while decoding, the canvas once decoded, the message when decoding failed.
class ViewerImageBody : public QWidget {
public:
    ViewerImageBody(ImageView *view, ViewerHost &host, QWidget *parent)
        : QWidget(parent), m_view(view), m_host(&host)
    {
        m_layers = new QStackedLayout(this);
        connect(view, &ImageView::stateChanged, this, [this] { showState(); });
        // Decoding may have ended before the body was built, so the present state is shown without
        // waiting for a signal.
        showState();
    }

private:
    void showState()
    {
        if (!m_view)
            return;
        while (m_layers->count() > 0) {
            QWidget *old = m_layers->widget(0);
            // This is what lowers the count and ends the loop; deleteLater acts only once control
            // is back in the event loop.
            m_layers->removeWidget(old);
            old->deleteLater();
        }
        QWidget *shown = nullptr;
        // A local copy lets the button's callback hold the host without holding this body. The
        // host must outlive the message.
        ViewerHost *host = m_host;
        switch (m_view->state()) {
        case ImageView::State::decoding:
            shown = new ViewerSkeleton(false, kViewerSkeletonLabel, 4.0 / 3.0, this);
            break;
        case ImageView::State::shown:
            shown = new ViewerImageCanvas(m_view, this);
            break;
        case ImageView::State::failed:
            shown = new ViewerMessage(
                kViewerImageFailed, std::nullopt, [host] { host->openInDefaultApp(); }, this);
            break;
        }
        m_layers->addWidget(shown);
        m_layers->setCurrentWidget(shown);
    }

    QPointer<ImageView> m_view;
    ViewerHost *m_host;
    QStackedLayout *m_layers = nullptr;
};

} // namespace

ImageView::ImageView(ViewerDocument document) : m_document(std::move(document))
{
    m_decoding = std::make_unique<QFutureWatcher<std::optional<ViewerDecodedImage>>>();
    connect(m_decoding.get(), &QFutureWatcherBase::finished, this, [this] {
        std::optional<ViewerDecodedImage> decoded = m_decoding->result();
        m_state = decoded ? State::shown : State::failed;
        // The image is stored before stateChanged goes out, because the canvas built in response
        // reads it.
        if (decoded)
            m_image = std::move(*decoded);
        emit stateChanged();
        emit changed();
    });
    // Started after the connection so that the end cannot be missed. The worker has its own copies
    // of the bytes and the name and never touches the view, which may be gone before it ends.
    m_decoding->setFuture(QtConcurrent::run([bytes = m_document.bytes, name = m_document.filename] {
        return decodeViewerImage(bytes, name);
    }));
}

ImageView::~ImageView()
{
    dispose();
}

QWidget *ImageView::buildBody(QWidget *parent, ViewerHost &host)
{
    return new ViewerImageBody(this, host, parent);
}

// Every change of the matrix passes through here, which keeps the repaint and the reported zoom in
// step with it. The limits are applied by the callers that zoom.
void ImageView::setTransform(const QTransform &transform)
{
    m_transform = transform;
    emit transformChanged();
    onTransform();
}

void ImageView::onTransform()
{
    const double scale = viewerMaxScaleOnAxis(m_transform);
    // Compared with the last reported zoom, so small steps add up: from 1.000, a move to 1.006 is
    // silent and one to 1.012 is reported. Panning alone reports nothing.
    if (std::abs(scale - m_zoom) >= 0.01) {
        m_zoom = scale;
        emit changed();
    }
}

void ImageView::setZoom(double zoom)
{
    const double z = std::clamp(zoom, 0.5, 5.0);
    // Going back to 1 also drops the pan.
    if (std::abs(z - 1.0) < 0.001) {
        setTransform(QTransform());
        return;
    }
    const double scale = viewerMaxScaleOnAxis(m_transform);
    const double factor = scale > 0 ? z / scale : 1.0;
    if (std::abs(factor - 1.0) < 0.001)
        return;
    const double cx = m_boxSize.width() / 2;
    const double cy = m_boxSize.height() / 2;
    // The scaling comes before the present matrix, unlike in zoomAbout, so the picture's centre
    // keeps its place on screen. The resulting scale is factor × scale = z.
    setTransform(QTransform::fromTranslate(-cx, -cy) * QTransform::fromScale(factor, factor) *
                 QTransform::fromTranslate(cx, cy) * m_transform);
}

void ImageView::fitWidth()
{
    setTransform(QTransform());
}

// A second call, such as the destructor's, finds no watcher and does nothing.
void ImageView::dispose()
{
    if (m_decoding) {
        disconnect(m_decoding.get(), nullptr, this, nullptr);
        // The worker finishes on its own; its result is dropped with the watcher.
        m_decoding.reset();
    }
}

} // namespace orvo
