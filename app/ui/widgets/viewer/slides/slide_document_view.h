#pragma once

#include "services/viewer/slides/slide_parser.h"
#include "ui/widgets/viewer/paper_palette.h"
#include "ui/widgets/viewer/slides/slide_canvas.h"
#include "ui/widgets/viewer/slides/slide_find.h"
#include "ui/widgets/viewer/viewer_find.h"
#include "ui/widgets/viewer/viewer_view.h"

#include <QCoro/QCoroTask>

#include <QPointer>
#include <QScrollArea>
#include <QSize>

#include <memory>
#include <optional>

class QWheelEvent;

// One loaded presentation, one slide at a time on a dark stage: fitted to the window (page or
// width) or at the user's zoom, paged by the viewer's page keys, the mouse wheel (40 px a step)
// and touchpad swipes (one slide a gesture), with the speaker notes under the stage, the "Slides"
// thumbnails tab, find over slides and notes, and "Present (F5)" and "Copy slide text".
//
//   auto view = std::make_unique<SlideDocumentView>(presentation);
//   QWidget *body = view->buildBody(parent, host);   // "slide-view" holding "slide-stage"
namespace orvo {

class SlideNotesStrip;
class SlideThumbnailImages;
class SlideThumbnails;
class PresentationChannel;

// The palette of the slides, shared by the stage, the thumbnails and a running presenter.
class SlidePaletteNotifier : public QObject {
    Q_OBJECT
public:
    const PaperPalette &value() const { return *m_palette; }
    void set(const PaperPalette &palette);

signals:
    void changed();

private:
    const PaperPalette *m_palette = &PaperPalette::paper();
};

enum class SlideFit { page, width, none };

// Runs the presenter and answers the index of the last slide shown; the real one opens the
// full-screen window over `context`'s screen.
using SlidePresenterStarter = std::function<QCoro::Task<int>(
    QPointer<QWidget> context, QPointer<SlidePaletteNotifier> palette,
    PresentationHandle presentation, int index)>;

class SlideDocumentView : public ViewerView {
    Q_OBJECT
public:
    explicit SlideDocumentView(PresentationHandle presentation,
                               SlidePresenterStarter presenter = {});
    ~SlideDocumentView() override;

    QWidget *buildBody(QWidget *parent, ViewerHost &host) override;
    ViewerKeyResult handleKey(QKeyEvent *event) override;

    bool supportsFind() const override { return true; }
    void find(const QString &query) override;
    void nextMatch() override;
    void previousMatch() override;
    int matchCount() const override { return m_find.count(); }
    int currentMatch() const override { return m_find.current(); }
    bool matchCountCapped() const override { return m_find.capped(); }

    bool supportsZoom() const override { return true; }
    double zoom() const override { return m_zoom; }
    double minZoom() const override;
    double maxZoom() const override;
    void setZoom(double zoom) override;
    bool supportsFitWidth() const override { return true; }
    bool supportsFitPage() const override { return true; }
    void fitWidth() override;
    void fitPage() override;

    std::optional<int> page() const override;
    std::optional<int> pageCount() const override;
    void goToPage(int page) override;

    QList<ViewerSidebarTab> sidebarTabs() const override;
    QList<QWidget *> toolbarExtras() const override;
    std::optional<QString> partialNote() const override { return m_presentation->partialNote; }
    std::optional<PaperFormat> paperFormat() const override { return PaperFormat::slides; }
    PaperMode paperMode() const override { return m_palette.value().mode; }
    void setPaperMode(PaperMode mode) override;
    void dispose() override;

    // The slide's text on the clipboard; nothing without slides.
    void copySlideText();
    // Starts the presenter on the current slide unless one runs or the body is not shown.
    void present();
    void toggleNotes();

    // The stage's layout with the viewport's size: a fit that changed the zoom notifies after
    // the frame.
    void layoutStage(QSize viewport);
    // The wheel and touchpad rules; true when the event was taken.
    bool handleWheel(QWheelEvent *event);
    bool fitsVertically() const;

    const Presentation &presentation() const { return *m_presentation; }
    const PresentationHandle &presentationHandle() const { return m_presentation; }
    int currentIndex() const { return m_current; }
    SlideFit fit() const { return m_fit; }
    bool notesOpen() const { return m_notesOpen; }
    bool presenting() const { return m_presenting; }
    bool disposed() const { return m_disposed; }
    double wheelAccumulator() const { return m_wheel; }
    const PaperPalette &palette() const { return m_palette.value(); }
    SlidePaletteNotifier &paletteNotifier() { return m_palette; }
    const SlideFind &slideFind() const { return m_find; }
    SlideCachedImages &stageImages() { return m_images; }
    SlideThumbnailImages *thumbnailImages() const { return m_thumbnailImages.get(); }
    // The highlights of a paragraph of the slide on screen; empty without matches.
    std::vector<WordHighlight> highlightsFor(const SlideParagraph &paragraph) const;
    // The notes the strip shows and how many blank leading entries were dropped.
    std::pair<QStringList, int> shownNotes() const;
    QWidget *body() const { return m_body; }
    // How often the stage drew a slide (the benchmarks wait for the first).
    int stagePaints() const { return m_stagePaints; }
    void countStagePaint() { ++m_stagePaints; }

signals:
    void currentIndexChanged(int index);

private:
    bool applyFit();
    void step(int delta);
    void resetScroll();
    void runSearch();
    void revealCurrentMatch();
    void evictImages();
    static QCoro::Task<> presentTask(QPointer<SlideDocumentView> self, QPointer<QWidget> context,
                                     SlidePresenterStarter starter, int index);

    PresentationHandle m_presentation;
    SlidePresenterStarter m_presenter;
    int m_current = 0;
    SlidePaletteNotifier m_palette;
    double m_zoom = 1.0;
    SlideFit m_fit = SlideFit::page;
    std::optional<QSize> m_viewport;
    bool m_notesOpen = true;
    bool m_disposed = false;
    bool m_presenting = false;
    double m_wheel = 0;
    int m_stagePaints = 0;
    bool m_swipeStepped = false;
    QPointF m_swipePan;
    QPointer<QWidget> m_body;
    QPointer<QScrollArea> m_stage;
    SlideCachedImages m_images;
    std::unique_ptr<SlideThumbnailImages> m_thumbnailImages;
    mutable QPointer<QWidget> m_presentButton;
    mutable QPointer<QWidget> m_copyButton;

    ViewerFindDebouncer m_findDebouncer;
    QString m_query;
    SlideFind m_find;
};

} // namespace orvo
