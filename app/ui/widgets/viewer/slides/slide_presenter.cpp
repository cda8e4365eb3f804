/*
 * Runs a slide show as a coroutine: showSlidePresentation builds the page, shows it and suspends
 * until the page emits finished. The first showEvent starts the show, which registers the page as
 * the active one and asks the channel for full screen. Navigation keys, clicks, closing and the
 * host's exit call lead into step or end, and end emits finished once with the current index. The
 * page holds the deck, index and images, and its child canvas reads them back at paint time. Full
 * screen is given back in the destructor, not in end.
 */
#include "ui/widgets/viewer/slides/slide_presenter.h"

#include "ui/widgets/viewer/slides/presentation_channel.h"
#include "ui/widgets/viewer/slides/slide_document_view.h"
#include "ui/widgets/viewer/slides/slide_images.h"

#include <QCoro/QCoroSignal>

#include <QGuiApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QScreen>

#include <algorithm>

namespace orvo {

namespace {

// Returned by reference so that callers can assign the slot as well as read it. The pointer does
// not own the page; the page's destructor clears it if it still names that page.
SlidePresentationPage *&activeSlidePresenter()
{
    static SlidePresentationPage *active = nullptr;
    return active;
}

bool isSlideNextKey(int key)
{
    switch (key) {
    case Qt::Key_Right:
    case Qt::Key_Space:
    case Qt::Key_PageDown:
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_N:
    case Qt::Key_Down:
        return true;
    default:
        return false;
    }
}

bool isSlidePreviousKey(int key)
{
    switch (key) {
    case Qt::Key_Left:
    case Qt::Key_PageUp:
    case Qt::Key_Backspace:
    case Qt::Key_P:
    case Qt::Key_Up:
        return true;
    default:
        return false;
    }
}

// The slide alone, scaled to the window: no zoom factor, no padding.
class SlidePresentationCanvas : public QWidget {
public:
    explicit SlidePresentationCanvas(SlidePresentationPage &page) : QWidget(&page), m_page(page)
    {
        setObjectName(QStringLiteral("slide-presentation-canvas"));
        // Clicks pass through to the page, whose mousePressEvent advances the show.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        connect(&WordImageCache::shared(), &WordImageCache::decoded, this,
                qOverload<>(&QWidget::update));
    }
    // Pixels per slide unit, set by placeCanvas on each resize.
    double scale = 1;

protected:
    void paintEvent(QPaintEvent *event) override
    {
        const Presentation &deck = m_page.presentation();
        // With no slides, index() names no element and the lookup below would run out of range.
        if (deck.slides->empty())
            return;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setClipRect(event->rect());
        const SlideCanvas canvas((*deck.slides)[std::size_t(m_page.index())], deck.width,
                                 deck.height, scale, {}, kSlideDecodeLimit, m_page.paperPalette(),
                                 m_page.images(), devicePixelRatioF());
        canvas.paint(painter);
    }

private:
    SlidePresentationPage &m_page;
};

// Hands the window back from full screen. The presentation is over by then, so whether the
// host managed it changes nothing here.
void leavePresenterFullScreen(PresentationChannel *channel)
{
    channel->invoke(QStringLiteral("exitFullScreen"), [](bool) {});
}

} // namespace

// The answer to "enterFullScreen" outlives the page: an exit asked for at disposal waits for it.
struct SlidePresentationPage::Entering {
    // Not owned: the channel has to outlive a pending answer, because the callback may call it
    // after the page is gone.
    PresentationChannel *channel = nullptr;
    bool answered = false;
    // Means something only once answered is true.
    bool entered = false;
    bool exitWhenAnswered = false;
};

SlidePresentationPage::SlidePresentationPage(PresentationHandle presentation, int start,
                                             QPointer<SlidePaletteNotifier> palette,
                                             PresentationChannel *channel, QWidget *parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint),
      m_presentation(std::move(presentation)), m_index(start), m_palette(std::move(palette)),
      m_channel(channel)
{
    setObjectName(QStringLiteral("slide-presentation"));
    setAccessibleName(QStringLiteral("Presentation"));
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAutoFillBackground(true);
    // Qualified because the constructor's palette parameter hides the widget's own palette().
    QPalette colours = QWidget::palette();
    colours.setColor(QPalette::Window, Qt::black);
    setPalette(colours);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::BlankCursor);
    // An empty deck keeps start as it is, since clamping needs an upper bound that is not below 0.
    // A hidden start slide is still shown; only step skips hidden ones.
    if (!m_presentation->slides->empty())
        m_index = std::clamp(start, 0, int(m_presentation->slides->size()) - 1);
    m_canvas = new SlidePresentationCanvas(*this);
    if (m_palette)
        connect(m_palette.data(), &SlidePaletteNotifier::changed, m_canvas,
                qOverload<>(&QWidget::update));
}

SlidePresentationPage::~SlidePresentationPage()
{
    // A page started later takes over both the slot and the call handler, so an older page must
    // leave them alone here.
    if (activeSlidePresenter() == this) {
        activeSlidePresenter() = nullptr;
        if (m_channel)
            m_channel->setCallHandler({});
    }
    // Nothing to give back if full screen was never asked for or the host has already left it.
    if (!m_entering || m_hostExited)
        return;
    if (m_entering->answered) {
        if (m_entering->entered)
            leavePresenterFullScreen(m_channel);
    } else {
        // The request is still in flight; its callback sees this flag and leaves full screen if
        // the host did enter it.
        m_entering->exitWhenAnswered = true;
    }
}

SlidePresentationPage *SlidePresentationPage::active()
{
    return activeSlidePresenter();
}

const PaperPalette &SlidePresentationPage::paperPalette() const
{
    // The QPointer turns null when the notifier is destroyed, and the plain paper palette takes
    // over.
    return m_palette ? m_palette->value() : PaperPalette::paper();
}

void SlidePresentationPage::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    setFocus(Qt::ActiveWindowFocusReason);
    // A widget can be shown more than once, but full screen is requested only for the first time.
    if (!m_started)
        start();
}

void SlidePresentationPage::start()
{
    m_started = true;
    activeSlidePresenter() = this;
    if (!m_channel)
        return;
    const QPointer<SlidePresentationPage> self(this);
    // Installed before full screen is requested, so an exit reported straight afterwards finds its
    // handler. The guarded pointer makes a late call harmless once the page is destroyed.
    m_channel->setCallHandler([self](const QString &method) {
        if (self)
            self->onWindowCall(method);
    });
    m_channel->setPresentationWindow(this);
    m_entering = std::make_shared<Entering>();
    m_entering->channel = m_channel;
    // Captures the shared state and not the page, which may be destroyed before the answer comes.
    m_channel->invoke(QStringLiteral("enterFullScreen"), [entering = m_entering](bool entered) {
        entering->answered = true;
        entering->entered = entered;
        if (entered && entering->exitWhenAnswered)
            leavePresenterFullScreen(entering->channel);
    });
}

void SlidePresentationPage::onWindowCall(const QString &method)
{
    if (method == QLatin1String("exitedFullScreen")) {
        // Set before end() so that the destructor knows not to ask the host for an exit that has
        // already happened.
        m_hostExited = true;
        end();
    }
}

void SlidePresentationPage::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    placeCanvas();
}

// Fits the slide by the tighter of the two ratios and centres it. A 960 x 540 slide in a 1920 x
// 1200 window gets min(2, 2.22) = 2, so the canvas is 1920 x 1080 and starts 60 px down. A slide
// without a positive width and height uses scale 1.
void SlidePresentationPage::placeCanvas()
{
    auto *canvas = static_cast<SlidePresentationCanvas *>(m_canvas);
    const double width = m_presentation->width;
    const double height = m_presentation->height;
    canvas->scale =
        width > 0 && height > 0 ? std::min(this->width() / width, this->height() / height) : 1.0;
    const QSizeF size(std::max(0.0, width * canvas->scale), std::max(0.0, height * canvas->scale));
    const QSize pixels(int(std::round(size.width())), int(std::round(size.height())));
    canvas->setGeometry(
        QRect(QPoint((this->width() - pixels.width()) / 2, (this->height() - pixels.height()) / 2),
              pixels));
    canvas->update();
}

void SlidePresentationPage::keyPressEvent(QKeyEvent *event)
{
    const int key = event->key();
    if (isSlideNextKey(key)) {
        step(1);
    } else if (isSlidePreviousKey(key)) {
        step(-1);
    } else if (key == Qt::Key_Escape) {
        end();
    } else {
        QWidget::keyPressEvent(event);
        // Returns before accept() below, so a key not handled here keeps the state the base class
        // gave the event.
        return;
    }
    event->accept();
}

void SlidePresentationPage::mousePressEvent(QMouseEvent *event)
{
    step(1);
    event->accept();
}

void SlidePresentationPage::closeEvent(QCloseEvent *event)
{
    // Closed by the window manager: the presentation ends where it is.
    end();
    QWidget::closeEvent(event);
}

// Moves by delta, which is 1 or -1, and keeps going the same way over hidden slides: from 1 with
// slide 2 hidden, step(1) lands on 3. Running off the front does nothing; running off the back
// ends the show with m_index still on the last slide shown.
void SlidePresentationPage::step(int delta)
{
    if (m_ending)
        return;
    const int count = int(m_presentation->slides->size());
    int target = m_index + delta;
    while (target >= 0 && target < count && (*m_presentation->slides)[std::size_t(target)]->hidden)
        target += delta;
    if (target < 0)
        return;
    if (target >= count) {
        end();
        return;
    }
    m_index = target;
    m_images.clearPrevious();
    m_canvas->update();
}

void SlidePresentationPage::end()
{
    if (m_ending)
        return;
    // Set before the signal, so a close, key or host call arriving during or after it cannot emit
    // finished again.
    m_ending = true;
    emit finished(m_index);
}

QCoro::Task<int> showSlidePresentation(QPointer<QWidget> context,
                                       QPointer<SlidePaletteNotifier> palette,
                                       PresentationHandle presentation, int index)
{
    return showSlidePresentation(std::move(context), std::move(palette), std::move(presentation),
                                 index, PresentationChannel::shared());
}

// Parameters are taken by value because the coroutine frame has to keep them across the
// suspension. The context may be destroyed meanwhile, which is why its QPointer is tested again
// after the wait.
QCoro::Task<int> showSlidePresentation(QPointer<QWidget> context,
                                       QPointer<SlidePaletteNotifier> palette,
                                       PresentationHandle presentation, int index,
                                       PresentationChannel *channel)
{
    auto page = std::make_unique<SlidePresentationPage>(std::move(presentation), index,
                                                        std::move(palette), channel);
    QScreen *screen = context ? context->screen() : QGuiApplication::primaryScreen();
    if (screen)
        page->setGeometry(screen->geometry());
    page->show();
    page->raise();
    page->activateWindow();
    const int last = co_await qCoro(page.get(), &SlidePresentationPage::finished);
    // The page goes on a later turn: the key or call that ended it is still being delivered.
    page.release()->deleteLater();
    // The keys go back to the viewer the presentation was started from.
    if (context)
        context->window()->activateWindow();
    co_return last;
}

} // namespace orvo
