#pragma once

#include "services/viewer/slides/slide_parser.h"
#include "ui/widgets/viewer/slides/slide_canvas.h"

#include <QCoro/QCoroTask>

#include <QPointer>
#include <QWidget>

#include <memory>

// The full-screen presenter: a frameless black window over the screen that shows the viewer,
// one slide scaled to fit, stepped by the keys of a slide remote or a click, hidden slides
// skipped. It asks the host for full screen over "orvo/presentation" and gives it back at the
// end, unless the host itself reported that full screen ended.
//
//   const int last = co_await showSlidePresentation(viewerWidget, palette, presentation, 3);
namespace orvo {

class PresentationChannel;
class SlidePaletteNotifier;

class SlidePresentationPage : public QWidget {
    Q_OBJECT
public:
    SlidePresentationPage(PresentationHandle presentation, int start,
                          QPointer<SlidePaletteNotifier> palette, PresentationChannel *channel,
                          QWidget *parent = nullptr);
    ~SlidePresentationPage() override;

    int index() const { return m_index; }
    bool ending() const { return m_ending; }
    const Presentation &presentation() const { return *m_presentation; }
    const PaperPalette &paperPalette() const;
    SlideCachedImages &images() { return m_images; }
    // The presenter that owns the channel's call handler now; none when none runs.
    static SlidePresentationPage *active();

signals:
    // The presentation ended on slide `index`; the page is closed by whoever opened it.
    void finished(int index);

protected:
    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    struct Entering;
    void start();
    void step(int delta);
    void end();
    void placeCanvas();
    void onWindowCall(const QString &method);

    PresentationHandle m_presentation;
    int m_index;
    QPointer<SlidePaletteNotifier> m_palette;
    PresentationChannel *m_channel;
    QWidget *m_canvas = nullptr;
    SlideCachedImages m_images;
    std::shared_ptr<Entering> m_entering; // the answer to "enterFullScreen"; null before start
    bool m_started = false;
    bool m_hostExited = false;
    bool m_ending = false;
};

// Opens the presenter on `index` over the screen of `context` and completes with the index of
// the last slide shown.
QCoro::Task<int> showSlidePresentation(QPointer<QWidget> context,
                                       QPointer<SlidePaletteNotifier> palette,
                                       PresentationHandle presentation, int index);
// The same on another channel (tests).
QCoro::Task<int> showSlidePresentation(QPointer<QWidget> context,
                                       QPointer<SlidePaletteNotifier> palette,
                                       PresentationHandle presentation, int index,
                                       PresentationChannel *channel);

} // namespace orvo
