/*
 * Shows a presentation one slide at a time. The view holds the current index, zoom, fit mode,
 * palette and find state, and the widgets in the anonymous namespace read them back through a
 * reference while laying out and painting. Commands change those fields and emit changed(), on
 * which the body refreshes the stage and the notes strip. The viewport size travels the other way:
 * the stage's resize hands it to layoutStage(), where an active fit mode turns it into a zoom.
 * Once dispose() has run, commands such as zooming, paging and find return at once.
 */
#include "ui/widgets/viewer/slides/slide_document_view.h"

#include "services/viewer/slides/slide_text.h"
#include "ui/home/home_tasks.h"
#include "ui/widgets/viewer/slides/slide_images.h"
#include "ui/widgets/viewer/slides/slide_metrics.h"
#include "ui/widgets/viewer/slides/slide_panels.h"
#include "ui/widgets/viewer/slides/slide_presenter.h"
#include "ui/widgets/viewer/viewer_toolbar.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <set>

namespace orvo {

namespace sm = slide_metrics;

// Palettes are compared by address, not by content, and only the address is kept, so the palette
// passed in has to outlive the notifier.
void SlidePaletteNotifier::set(const PaperPalette &palette)
{
    if (&palette == m_palette)
        return;
    m_palette = &palette;
    emit changed();
}

namespace {

// The slide on screen, drawn at the view's zoom through the shared picture cache.
class SlideStageCanvas : public QWidget {
public:
    SlideStageCanvas(SlideDocumentView &view, QWidget *parent) : QWidget(parent), m_view(view)
    {
        setObjectName(QStringLiteral("slide-stage-canvas"));
        setFocusPolicy(Qt::StrongFocus);
        connect(&WordImageCache::shared(), &WordImageCache::decoded, this,
                qOverload<>(&QWidget::update));
    }

protected:
    void paintEvent(QPaintEvent *event) override
    {
        const Presentation &deck = m_view.presentation();
        // Without slides there is nothing at currentIndex(), so the vector must not be indexed
        // below.
        if (deck.slides->empty())
            return;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setClipRect(event->rect());
        SlideHighlightLookup highlights;
        // The lookup stays empty while there are no matches. Its bare pointer to the view is
        // enough because the canvas using it lives only for this paint.
        if (m_view.matchCount() > 0) {
            const SlideDocumentView *view = &m_view;
            highlights = [view](const SlideParagraph &paragraph) {
                return view->highlightsFor(paragraph);
            };
        }
        const SlideCanvas canvas((*deck.slides)[std::size_t(m_view.currentIndex())], deck.width,
                                 deck.height, m_view.zoom() * sm::kPxPerPoint, highlights,
                                 kSlideDecodeLimit, m_view.palette(), m_view.stageImages(),
                                 devicePixelRatioF());
        canvas.paint(painter);
        m_view.countStagePaint();
        if (hasFocus()) {
            painter.setPen(QPen(QColor::fromRgba(sm::kThumbCurrentFrame), 2));
            painter.setBrush(Qt::NoBrush);
            // A 2 px pen straddles its line by 1 px on each side. Inset by 1, the frame covers the
            // outermost 2 px of the widget and none of it is clipped.
            painter.drawRect(QRectF(rect()).adjusted(1, 1, -1, -1));
        }
    }
    void focusInEvent(QFocusEvent *event) override
    {
        QWidget::focusInEvent(event);
        update();
    }
    void focusOutEvent(QFocusEvent *event) override
    {
        QWidget::focusOutEvent(event);
        update();
    }

private:
    SlideDocumentView &m_view;
};

// The 1 px border over the slide's edge in the dark palette.
class SlideStageEdge : public QWidget {
public:
    SlideStageEdge(SlideDocumentView &view, QWidget *parent) : QWidget(parent), m_view(view)
    {
        setObjectName(QStringLiteral("slide-stage-edge"));
        // The edge lies over the whole canvas, so without this it would take the clicks and wheel
        // events meant for the slide.
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const std::optional<std::uint32_t> edge = m_view.palette().pageEdge;
        if (!edge)
            return;
        QPainter painter(this);
        painter.setPen(QPen(QColor::fromRgba(*edge), 0));
        painter.setBrush(Qt::NoBrush);
        // Outlining an integer rectangle with a 1 px pen reaches one pixel past its right and
        // bottom. For a widget 100 px wide the rectangle is 99 wide and the lines fall on columns
        // 0 and 99, both inside.
        painter.drawRect(rect().adjusted(0, 0, -1, -1));
    }

private:
    SlideDocumentView &m_view;
};

// At least as large as the viewport; centres the slide with its padding and draws its shadow.
class SlideStageContent : public QWidget {
public:
    SlideStageContent(SlideDocumentView &view, QWidget *parent) : QWidget(parent)
    {
        m_canvas = new SlideStageCanvas(view, this);
        m_edge = new SlideStageEdge(view, this);
    }
    SlideStageCanvas *canvas() const { return m_canvas; }
    SlideStageEdge *edge() const { return m_edge; }

    // Rounds the slide up to whole pixels, adds the padding on both sides and grows the result to
    // the viewport, so a small slide is centred and a large one can be scrolled. A slide 700.2 px
    // wide gets a 701 px canvas; in a viewport of 1000 px that also has room for the padding, it
    // starts at (1000 - 701) / 2 = 149.
    void place(QSize viewport, QSizeF slide)
    {
        const QSize canvas(int(std::ceil(slide.width())), int(std::ceil(slide.height())));
        const QSize needed = canvas + QSize(2 * sm::kStagePadding, 2 * sm::kStagePadding);
        resize(needed.expandedTo(viewport));
        const QRect at(QPoint((width() - canvas.width()) / 2, (height() - canvas.height()) / 2),
                       canvas);
        m_canvas->setGeometry(at);
        m_edge->setGeometry(at);
        m_edge->raise();
        update();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        // A soft shadow: rings of falling strength out to the blur radius.
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        const QRectF slide = QRectF(m_canvas->geometry()).translated(0, sm::kStageShadowOffsetY);
        const int steps = sm::kStageShadowBlur / 2;
        const int alpha = qAlpha(sm::kStageShadow);
        // Every ring is filled and contains all the smaller ones, so the strength adds up towards
        // the slide. With a blur of 24 and an alpha of 60 there would be 12 rings of alpha 5; the
        // minimum of 1 keeps the integer division from making them invisible when alpha is below
        // the number of rings.
        for (int i = steps; i >= 1; --i) {
            const double spread = i * 2.0;
            QColor colour = QColor::fromRgba(sm::kStageShadow);
            colour.setAlpha(std::max(1, alpha / steps));
            painter.setBrush(colour);
            painter.drawRoundedRect(slide.adjusted(-spread, -spread, spread, spread), spread,
                                    spread);
        }
    }

private:
    SlideStageCanvas *m_canvas;
    SlideStageEdge *m_edge;
};

// The scrolling stage: both scroll bars always shown; the page keys go on to the viewer.
class SlideStage : public QScrollArea {
public:
    SlideStage(SlideDocumentView &view, QWidget *parent) : QScrollArea(parent), m_view(view)
    {
        setObjectName(QStringLiteral("slide-stage"));
        setAccessibleName(QStringLiteral("Slide"));
        setFrameShape(QFrame::NoFrame);
        // A bar that came and went would change the viewport size, and with it the zoom that a fit
        // mode derives from that size.
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        // The content sets its own size in place(); a resizable widget would be resized by the
        // scroll area instead.
        setWidgetResizable(false);
        setAlignment(Qt::AlignLeft | Qt::AlignTop);
        viewport()->setAutoFillBackground(false);
        setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
        m_content = new SlideStageContent(view, this);
        m_content->setAutoFillBackground(false);
        setWidget(m_content);
        setFocusProxy(m_content->canvas());
    }
    SlideStageContent *content() const { return m_content; }

    // Runs on every changed() of the view and after each resize, taking zoom, slide and palette
    // afresh from the view. An empty deck still gets its geometry, but canvas and edge are hidden
    // and the current index is not used.
    void refresh()
    {
        const Presentation &deck = m_view.presentation();
        const double scale = m_view.zoom() * sm::kPxPerPoint;
        m_content->place(viewport()->size(), QSizeF(deck.width * scale, deck.height * scale));
        SlideStageCanvas *canvas = m_content->canvas();
        canvas->setVisible(!deck.slides->empty());
        m_content->edge()->setVisible(!deck.slides->empty() && m_view.palette().pageEdge);
        if (!deck.slides->empty()) {
            const int index = m_view.currentIndex();
            canvas->setAccessibleName(
                QStringLiteral("Slide %1 of %2").arg(index + 1).arg(int(deck.slides->size())));
            canvas->setAccessibleDescription(slideText(*(*deck.slides)[std::size_t(index)]));
        }
        canvas->update();
        m_content->edge()->update();
    }

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        QScrollArea::resizeEvent(event);
        // The order matters: layoutStage() may pick a new fit zoom and puts off its changed()
        // signal, so the refresh() that follows is what places the slide at that zoom within the
        // same resize.
        m_view.layoutStage(viewport()->size());
        refresh();
    }
    bool viewportEvent(QEvent *event) override
    {
        // When the view uses the wheel for changing slides, the event stops here; otherwise it
        // falls through to the base class, which scrolls.
        if (event->type() == QEvent::Wheel &&
            m_view.handleWheel(static_cast<QWheelEvent *>(event))) {
            event->accept();
            return true;
        }
        return QScrollArea::viewportEvent(event);
    }
    void keyPressEvent(QKeyEvent *event) override
    {
        switch (event->key()) {
        case Qt::Key_Left:
        case Qt::Key_Right:
        case Qt::Key_Space:
        case Qt::Key_PageUp:
        case Qt::Key_PageDown:
            // An ignored key event goes on to the parent widget. The base class would take the
            // arrow and page keys for scrolling, as it still does with Up and Down.
            event->ignore();
            return;
        default:
            QScrollArea::keyPressEvent(event);
        }
    }

private:
    SlideDocumentView &m_view;
    SlideStageContent *m_content;
};

// "slide-view": the stage over the notes strip on the stage's dark background.
class SlideViewBody : public QWidget {
public:
    SlideViewBody(SlideDocumentView &view, QWidget *parent) : QWidget(parent), m_view(view)
    {
        setObjectName(QStringLiteral("slide-view"));
        setAutoFillBackground(true);
        QPalette colours = palette();
        colours.setColor(QPalette::Window, QColor::fromRgba(sm::kStageBackground));
        setPalette(colours);
        auto *column = new QVBoxLayout(this);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);
        m_stage = new SlideStage(view, this);
        column->addWidget(m_stage, 1);
        m_notes = new SlideNotesStrip(this);
        column->addWidget(m_notes);
        // Focus given to the body passes to the stage and, through the stage's own proxy, to the
        // canvas, which draws the focus frame.
        setFocusProxy(m_stage);
        connect(&view, &ViewerView::changed, this, [this] { refresh(); });
        refresh();
    }
    SlideStage *stage() const { return m_stage; }

private:
    void refresh()
    {
        if (m_view.disposed())
            return;
        m_stage->refresh();
        // The second value is the number of blank paragraphs cut from the front, needed below to
        // map the strip's note numbers back to the slide's.
        auto [notes, dropped] = m_view.shownNotes();
        m_notes->setVisible(!notes.isEmpty());
        if (notes.isEmpty())
            return;
        SlideNotesInputs inputs;
        inputs.notes = std::move(notes);
        inputs.open = m_view.notesOpen();
        SlideDocumentView *view = &m_view;
        inputs.toggle = [view] { view->toggleNotes(); };
        if (m_view.matchCount() > 0) {
            const int slide = m_view.currentIndex();
            // The strip counts from the first note it shows, the find from the first note of the
            // slide. With two blank paragraphs cut, note 0 of the strip is note 2 of the find.
            // Slide and offset are captured by value, so the lookup keeps matching the notes it
            // was built with.
            inputs.highlights = [view, slide, dropped = dropped](int note) {
                return view->slideFind().noteHighlightsFor(slide, note + dropped);
            };
        }
        m_notes->setInputs(std::move(inputs));
    }

    SlideDocumentView &m_view;
    SlideStage *m_stage;
    SlideNotesStrip *m_notes;
};

} // namespace

// The thumbnails and the find are built from m_presentation, not from the parameter, which has
// been moved from by then. Members are initialised in the order of their declaration, so
// m_presentation has to be declared before both.
SlideDocumentView::SlideDocumentView(PresentationHandle presentation,
                                     SlidePresenterStarter presenter)
    : m_presentation(std::move(presentation)), m_presenter(std::move(presenter)),
      m_thumbnailImages(std::make_unique<SlideThumbnailImages>(m_presentation)),
      m_find(m_presentation)
{
    // A starter passed in replaces the real presentation window; the default forwards to
    // showSlidePresentation().
    if (!m_presenter)
        m_presenter = [](QPointer<QWidget> context, QPointer<SlidePaletteNotifier> palette,
                         PresentationHandle presentation, int index) {
            return showSlidePresentation(std::move(context), std::move(palette),
                                         std::move(presentation), index);
        };
    connect(&m_palette, &SlidePaletteNotifier::changed, this, [this] { m_images.clearPrevious(); });
}

SlideDocumentView::~SlideDocumentView()
{
    if (!m_disposed)
        dispose();
}

// Keeps the body and its stage for later calls: until this has run, present() and resetScroll()
// find nothing to work on and return.
QWidget *SlideDocumentView::buildBody(QWidget *parent, ViewerHost &)
{
    auto *body = new SlideViewBody(*this, parent);
    m_body = body;
    m_stage = body->stage();
    return body;
}

double SlideDocumentView::minZoom() const
{
    return sm::kMinZoom;
}

double SlideDocumentView::maxZoom() const
{
    return sm::kMaxZoom;
}

void SlideDocumentView::setZoom(double zoom)
{
    if (m_disposed)
        return;
    // Choosing a zoom ends the fit mode; otherwise the next resize of the viewport would overwrite
    // it.
    m_fit = SlideFit::none;
    // std::clamp returns a NaN unchanged because its comparisons are all false, so NaN and the
    // infinities are replaced by 1.0 before clamping.
    m_zoom = std::clamp(std::isfinite(zoom) ? zoom : 1.0, sm::kMinZoom, sm::kMaxZoom);
    // After the frame, so that the scroll ranges of the new zoom are laid out first.
    QTimer::singleShot(0, this, [this] { resetScroll(); });
    emit changed();
}

void SlideDocumentView::fitWidth()
{
    if (m_disposed)
        return;
    // The mode is remembered, so layoutStage() fits again whenever the viewport changes. The
    // signal goes out even if the zoom stays the same, since the mode may have changed.
    m_fit = SlideFit::width;
    applyFit();
    emit changed();
}

void SlideDocumentView::fitPage()
{
    if (m_disposed)
        return;
    m_fit = SlideFit::page;
    applyFit();
    emit changed();
}

// Derives the zoom from the viewport and returns true only if it changed; the caller decides when
// to emit. Take a slide of 1280 x 720 px at zoom 1, a viewport of 1000 x 400 and 40 px of padding
// in all. Width gives 960 / 1280 = 0.75 and height 360 / 720 = 0.5, so fitting the width yields
// 0.75 and fitting the page 0.5, both subject to the zoom limits.
bool SlideDocumentView::applyFit()
{
    if (!m_viewport || m_fit == SlideFit::none)
        return false;
    const double width = m_presentation->width * sm::kPxPerPoint;
    const double height = m_presentation->height * sm::kPxPerPoint;
    // Written as negations so that a NaN size is rejected along with zero and negative ones before
    // the divisions.
    if (!(width > 0) || !(height > 0))
        return false;
    const double padding = 2.0 * sm::kStagePadding;
    double zoom = (m_viewport->width() - padding) / width;
    if (m_fit == SlideFit::page)
        zoom = std::min(zoom, (m_viewport->height() - padding) / height);
    zoom = std::clamp(zoom, sm::kMinZoom, sm::kMaxZoom);
    if (zoom == m_zoom)
        return false;
    m_zoom = zoom;
    return true;
}

void SlideDocumentView::layoutStage(QSize viewport)
{
    // Repeated resizes to the same size end here, without a new fit or another queued signal.
    if (m_viewport == viewport)
        return;
    m_viewport = viewport;
    if (!applyFit())
        return;
    // Not during layout: the shell hears of the new zoom after the frame.
    QTimer::singleShot(0, this, [this] {
        if (!m_disposed)
            emit changed();
    });
}

// Decides whether the wheel changes slides or scrolls. The half pixel of tolerance absorbs
// rounding: at a page fit limited by the height, both sides are equal except for floating-point
// error.
bool SlideDocumentView::fitsVertically() const
{
    if (!m_viewport)
        return true;
    return m_presentation->height * m_zoom * sm::kPxPerPoint + 2.0 * sm::kStagePadding <=
           m_viewport->height() + 0.5;
}

// Returns true when the event was used up, even if no slide changed yet, and false when the stage
// should scroll with it.
bool SlideDocumentView::handleWheel(QWheelEvent *event)
{
    if (m_disposed || !fitsVertically())
        return false;
    if (event->phase() != Qt::NoScrollPhase) {
        // A touchpad gesture: at most one slide from ScrollBegin to ScrollEnd.
        if (event->phase() == Qt::ScrollBegin) {
            m_swipeStepped = false;
            m_swipePan = {};
            return true;
        }
        if (event->phase() == Qt::ScrollEnd)
            return true;
        // Pixel deltas are preferred for gestures; where a device sends none, the wheel angle is
        // converted to pixels.
        const QPointF delta = event->pixelDelta().isNull()
                                  ? QPointF(event->angleDelta()) * sm::kWheelPxPerAngleUnit
                                  : QPointF(event->pixelDelta());
        m_swipePan += delta;
        // The whole pan since ScrollBegin is compared, not the single event, so a mostly sideways
        // swipe does not change slides. After one step the rest of the gesture is swallowed.
        if (m_swipeStepped || std::abs(m_swipePan.x()) > std::abs(m_swipePan.y()))
            return true;
        // Qt's vertical delta is positive when scrolling up, so the sign is turned to make a
        // positive value mean the next slide. The plain wheel below does the same.
        const double along = -m_swipePan.y();
        if (along >= sm::kSwipeStep || along <= -sm::kSwipeStep) {
            m_swipeStepped = true;
            step(along > 0 ? 1 : -1);
        }
        return true;
    }
    const double dy = event->angleDelta().y() != 0
                          ? -event->angleDelta().y() * sm::kWheelPxPerAngleUnit
                          : -double(event->pixelDelta().y());
    // No vertical movement, as with a horizontal wheel, is left to the scroll area.
    if (dy == 0)
        return false;
    // Small wheel events add up until they reach the step, and a change of direction starts again
    // from zero. If the step were 100, deltas of 60 and 60 would change the slide once, while 60
    // and -60 would leave -60 and change nothing.
    if ((dy > 0) != (m_wheel > 0))
        m_wheel = 0;
    m_wheel += dy;
    if (m_wheel == 0 || std::abs(m_wheel) < sm::kWheelStep)
        return true;
    const int delta = m_wheel > 0 ? 1 : -1;
    // The surplus is dropped, not carried over, so one event moves by one slide at most however
    // large its delta.
    m_wheel = 0;
    step(delta);
    return true;
}

void SlideDocumentView::step(int delta)
{
    const int target = m_current + delta;
    if (target >= 0 && target < int(m_presentation->slides->size()))
        goToPage(target + 1);
}

// A deck with fewer than two slides reports no page count, and page() then reports no page either.
std::optional<int> SlideDocumentView::pageCount() const
{
    const int count = int(m_presentation->slides->size());
    return count < 2 ? std::nullopt : std::optional<int>(count);
}

std::optional<int> SlideDocumentView::page() const
{
    return pageCount() ? std::optional<int>(m_current + 1) : std::nullopt;
}

// Pages count from 1 and are clamped: in a deck of 10, page 0 leads to index 0 and page 99 to
// index 9. Asking for the slide already shown emits nothing, so a caller that changed something
// else has to emit changed() itself.
void SlideDocumentView::goToPage(int page)
{
    const int count = int(m_presentation->slides->size());
    if (m_disposed || count == 0)
        return;
    const int target = std::clamp(page - 1, 0, count - 1);
    if (target == m_current)
        return;
    // The index is stored before the signals go out, because their receivers read it back. A
    // partly collected wheel movement is discarded so that it does not count towards leaving the
    // new slide.
    m_current = target;
    m_wheel = 0;
    m_images.clearPrevious();
    emit currentIndexChanged(target);
    resetScroll();
    emit changed();
}

void SlideDocumentView::resetScroll()
{
    if (m_disposed || !m_stage)
        return;
    for (QScrollBar *bar : {m_stage->verticalScrollBar(), m_stage->horizontalScrollBar()})
        if (bar->value() != 0)
            bar->setValue(0);
}

void SlideDocumentView::toggleNotes()
{
    if (m_disposed)
        return;
    m_notesOpen = !m_notesOpen;
    emit changed();
}

// Cuts blank paragraphs at both ends but keeps those in between, and returns the number cut at the
// front. The notes "", "A", "", "B", " " give "A", "", "B" and 1. If all are blank the list is
// empty.
std::pair<QStringList, int> SlideDocumentView::shownNotes() const
{
    if (m_presentation->slides->empty())
        return {};
    const auto &notes = *(*m_presentation->slides)[std::size_t(m_current)]->notes;
    int first = 0;
    int last = int(notes.size());
    while (first < last && notes[std::size_t(first)].trimmed().isEmpty())
        ++first;
    while (last > first && notes[std::size_t(last - 1)].trimmed().isEmpty())
        --last;
    QStringList kept;
    for (int i = first; i < last; ++i)
        kept << notes[std::size_t(i)];
    return {kept, first};
}

ViewerKeyResult SlideDocumentView::handleKey(QKeyEvent *event)
{
    // Auto-repeat is ignored, so holding F5 or Control+C acts once.
    if (m_disposed || event->type() != QEvent::KeyPress || event->isAutoRepeat())
        return ViewerKeyResult::ignored;
    // The keypad flag says only where the key sits and would make the comparison with NoModifier
    // fail.
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    if (event->key() == Qt::Key_F5 && modifiers == Qt::NoModifier) {
        if (!m_body || !m_body->isVisible())
            return ViewerKeyResult::ignored;
        present();
        return ViewerKeyResult::handled;
    }
    // Command+C of the original platform is Control+C here.
    if (event->key() == Qt::Key_C && modifiers.testFlag(Qt::ControlModifier) &&
        !modifiers.testFlag(Qt::ShiftModifier) && !modifiers.testFlag(Qt::AltModifier)) {
        copySlideText();
        return ViewerKeyResult::handled;
    }
    return ViewerKeyResult::ignored;
}

void SlideDocumentView::copySlideText()
{
    if (m_disposed || m_presentation->slides->empty())
        return;
    QGuiApplication::clipboard()->setText(
        slideText(*(*m_presentation->slides)[std::size_t(m_current)]));
}

void SlideDocumentView::present()
{
    if (!m_body || !m_body->isVisible() || m_disposed || m_presenting ||
        m_presentation->slides->empty())
        return;
    // Set before the task is created: a QCoro task runs at once up to its first suspension, and
    // one that finished there would clear the flag before it was set. While it is set, further
    // calls return.
    m_presenting = true;
    home_tasks::detach(presentTask(this, m_body, m_presenter, m_current), "presenting slides");
}

// Takes its arguments by value, so they live in the coroutine frame while the presentation runs.
// The view can be destroyed in the meantime, which is why `self` is tested again after the await
// and in the handler.
QCoro::Task<> SlideDocumentView::presentTask(QPointer<SlideDocumentView> self,
                                             QPointer<QWidget> context,
                                             SlidePresenterStarter starter, int index)
{
    int last = index;
    try {
        QCoro::Task<int> running = starter(context, &self->m_palette, self->m_presentation, index);
        last = co_await std::move(running);
    } catch (...) {
        // Clearing the flag lets the user present again after a failure; the exception then goes
        // on to the detached task.
        if (self)
            self->m_presenting = false;
        throw;
    }
    if (!self)
        co_return;
    self->m_presenting = false;
    // The presenter returns the index of the slide it ended on, and the view follows it there.
    if (!self->m_disposed)
        self->goToPage(last + 1);
}

QList<ViewerSidebarTab> SlideDocumentView::sidebarTabs() const
{
    // The builder may be called after the view is gone, so it holds a guarded pointer and returns
    // no widget in that case.
    const QPointer<SlideDocumentView> self(const_cast<SlideDocumentView *>(this));
    return {ViewerSidebarTab{
        QStringLiteral("Slides"), [self](QWidget *parent) -> QWidget * {
            if (!self || self->m_disposed)
                return nullptr;
            auto *list = new SlideThumbnails(
                self->m_presentation, self->m_thumbnailImages.get(), self->m_current,
                [self](int index) {
                    if (self)
                        self->goToPage(index + 1);
                },
                self->palette(), parent);
            // Rebuilt on the slide and the palette only, not on zoom or
            // find changes.
            connect(self.data(), &SlideDocumentView::currentIndexChanged, list,
                    &SlideThumbnails::setCurrent);
            // Using the list as the context object ends the connection when the list is destroyed,
            // which keeps the captured pointer valid.
            connect(&self->m_palette, &SlidePaletteNotifier::changed, list, [list, self] {
                if (self)
                    list->setPaperPalette(self->palette());
            });
            return list;
        }}};
}

QList<QWidget *> SlideDocumentView::toolbarExtras() const
{
    if (m_disposed)
        return {};
    auto *self = const_cast<SlideDocumentView *>(this);
    // The buttons are made on the first call and handed out again on later ones. The guarded
    // pointers become null if the toolbar deletes them, and the next call then makes new ones.
    if (!m_presentButton) {
        auto *button = new ViewerToolButton(QStringLiteral("Present (F5)"),
                                            QStringLiteral("slideshow"), sm::kToolIconSize);
        button->setObjectName(QStringLiteral("slide-present-button"));
        button->setOnPressed([self] { self->present(); });
        m_presentButton = button;
    }
    if (!m_copyButton) {
        auto *button = new ViewerToolButton(QStringLiteral("Copy slide text"),
                                            QStringLiteral("copy_all"), sm::kToolIconSize);
        button->setObjectName(QStringLiteral("slide-copy-button"));
        button->setOnPressed([self] { self->copySlideText(); });
        m_copyButton = button;
    }
    return {m_presentButton.data(), m_copyButton.data()};
}

void SlideDocumentView::setPaperMode(PaperMode mode)
{
    const PaperPalette &palette =
        mode == PaperMode::dark ? PaperPalette::dark() : PaperPalette::paper();
    if (&palette == &m_palette.value() || m_disposed)
        return;
    // Two signals follow: the notifier's reaches the thumbnails, while the view's own makes the
    // body refresh.
    m_palette.set(palette);
    emit changed();
}

// ---- find ----

void SlideDocumentView::find(const QString &query)
{
    if (m_disposed)
        return;
    // The query is stored at once but searched only when the debouncer fires; runSearch() reads
    // the field, so it works with the latest text.
    m_query = query;
    m_findDebouncer.schedule(query, [this] { runSearch(); });
}

void SlideDocumentView::runSearch()
{
    if (m_disposed)
        return;
    m_find.run(m_query, m_current);
    // Without a match the slide stays as it is, but changed() still goes out so that old
    // highlights disappear.
    if (m_find.current() >= 0)
        revealCurrentMatch();
    emit changed();
}

void SlideDocumentView::revealCurrentMatch()
{
    const SlideFindUnit *unit = m_find.currentUnit();
    if (!unit)
        return;
    // The notes are opened first, so the signals from goToPage() already find them open. For a
    // match on the current slide goToPage() emits nothing, and the caller's own changed() shows
    // the result.
    if (unit->note)
        m_notesOpen = true;
    goToPage(unit->slide + 1);
}

void SlideDocumentView::nextMatch()
{
    if (m_disposed || m_find.count() == 0)
        return;
    m_find.next();
    revealCurrentMatch();
    emit changed();
}

void SlideDocumentView::previousMatch()
{
    if (m_disposed || m_find.count() == 0)
        return;
    m_find.previous();
    revealCurrentMatch();
    emit changed();
}

std::vector<WordHighlight> SlideDocumentView::highlightsFor(const SlideParagraph &paragraph) const
{
    if (m_find.count() == 0)
        return {};
    return m_find.highlightsFor(m_current, paragraph);
}

// ---- lifecycle ----

void SlideDocumentView::evictImages()
{
    // Several slides may share one picture, so the set of addresses lets each be evicted once.
    std::set<const SlideImage *> seen;
    std::vector<SlideImageHandle> images;
    const auto add = [&](const SlideImageHandle &image) {
        if (image && seen.insert(image.get()).second)
            images.push_back(image);
    };
    for (const SlideHandle &slide : *m_presentation->slides) {
        add(slide->backgroundImage);
        for (const SlideShapeHandle &shape : *slide->shapes) {
            if (shape->kind() == SlideShapeKind::picture)
                add(static_cast<const SlidePicture &>(*shape).image);
            else if (shape->kind() == SlideShapeKind::autoShape)
                add(static_cast<const SlideAutoShape &>(*shape).fillImage);
        }
    }
    WordImageCache &cache = m_images.cache();
    // Cache entries depend on the decoded size, and the sizes drawn at earlier zooms are not
    // recorded here, so every bucket is tried for every picture.
    for (const SlideImageHandle &image : images)
        for (const int bucket : kSlideDecodeBuckets)
            cache.evict(slideSizedProvider(
                *image, slideImageDecodeSize(image->pixelWidth, image->pixelHeight, bucket)));
}

void SlideDocumentView::dispose()
{
    if (m_disposed)
        return;
    // Set before the cleanup, so anything that calls back meanwhile finds the view disposed. The
    // destructor calls this too, and the flag keeps the work from being done twice.
    m_disposed = true;
    m_findDebouncer.cancel();
    evictImages();
    m_images.clearPrevious();
    // Deleting later lets a button finish handling an event that may have led here.
    if (m_presentButton)
        m_presentButton->deleteLater();
    if (m_copyButton)
        m_copyButton->deleteLater();
}

} // namespace orvo
