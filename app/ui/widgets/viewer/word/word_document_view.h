#pragma once

#include "services/viewer/word/word_text.h"
#include "ui/widgets/viewer/painted_items_accessible.h"
#include "ui/widgets/viewer/viewer_find.h"
#include "ui/widgets/viewer/viewer_view.h"
#include "ui/widgets/viewer/word/word_find.h"
#include "ui/widgets/viewer/word/word_page_list.h"
#include "ui/widgets/viewer/word/word_page_view.h"

#include <QAbstractScrollArea>
#include <QLocale>
#include <QPointer>
#include <QTimer>

#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

// A read Word document shown as a vertical list of pages at a zoom. Pagination runs on the UI
// thread in slices of at most 6,000 µs between frames, so the first pages are shown and scrolled
// while later ones are laid out; an estimated page at the end stands for the one in progress.
// Zoom scales the drawing of whole pages and never lays text out again. Find searches the
// immutable model on a worker and highlights the matches; a match or heading on a page not laid
// out yet is shown once a slice lays that page out. The selection is one range over the whole
// text, so that it spans pages and select-all then copy takes pages never drawn.
//
//   auto view = std::make_unique<WordDocumentView>(document);
//   QWidget *body = view->buildBody(parent, host);   // "word-view" holding "word-pages"
namespace orvo {

// What a screen reader reads of a page: its body text, each block once (a block continued from
// the page before is not read again), with the header and footer on the first page only.
QString wordPageReadText(const WordDocument &document, const WordPageLayout &layout);
// The descriptions of the pictures a page shows, in order; "Image" for one without.
QStringList wordPagePictures(const WordPageLayout &layout);

// Runs a task once, soon, on the UI thread; the default is a zero-delay queued call.
using WordSliceScheduler = std::function<void(std::function<void()>)>;
void wordScheduleSlice(std::function<void()> task);

using WordMeasurerFactory = std::function<std::shared_ptr<WordMeasuring>(const QLocale &)>;

class WordDocumentView;

// The page list: paints only the pages in view, one painter per block, no widget per page.
class WordPagesWidget : public QAbstractScrollArea, public PaintedItemsSource {
    Q_OBJECT
public:
    WordPagesWidget(WordDocumentView &view, QWidget *parent);

    // What the last paint drew, in viewport coordinates.
    const std::vector<WordPageItem> &paintedItems() const { return m_items; }
    // Sets the scroll ranges from the view's extents and zoom.
    void updateRanges();
    // Moves without counting as a user scroll.
    void jumpTo(Qt::Orientation orientation, double offset);
    double contentWidth() const;
    // The page item under a viewport point and the point in that page's coordinates.
    std::optional<std::pair<int, QPointF>> pageAt(QPoint point) const;
    // The laid-out pages at least partly in view, and where each one is in the viewport.
    std::vector<std::pair<int, QRect>> pagesInView() const;
    // Each page in view is a document item with its text, its pictures inside it.
    std::vector<PaintedAccessibleItem> accessibleItems() const override;
    QAbstractScrollArea *accessibleArea() override { return this; }
    WordDocumentView &view() const { return m_view; }
    // The place in the text nearest to a viewport point, on the nearest laid-out page.
    std::optional<WordTextPoint> textPointAt(QPoint point) const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;
    void keyPressEvent(QKeyEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    QPointF pageOrigin(int index, double pageWidth) const;
    void paintSelection(QPainter &painter, const WordPageLayout &layout);
    // Scrolls while a drag is held beyond the top or bottom edge.
    void autoScroll();

    WordDocumentView &m_view;
    std::vector<WordPageItem> m_items;
    bool m_jumping = false;
    bool m_dragging = false;
    QPoint m_dragPoint;
    QTimer m_autoScroll;
    mutable std::vector<std::pair<int, QRect>> m_accessibleInView;
    mutable int m_accessibleGeneration = -1;
    mutable std::vector<PaintedAccessibleItem> m_accessibleItems;
};

class WordDocumentView : public ViewerView {
    Q_OBJECT
public:
    static constexpr double minimumZoom = 0.5;
    static constexpr double maximumZoom = 3.0;
    static constexpr double gap = 24;

    explicit WordDocumentView(WordDocumentHandle document, WordSliceScheduler scheduler = {},
                              WordMeasurerFactory measurers = {});
    ~WordDocumentView() override;

    QWidget *buildBody(QWidget *parent, ViewerHost &host) override;
    std::optional<QString> partialNote() const override { return m_document->partialNote; }

    std::optional<int> page() const override;
    std::optional<int> pageCount() const override;
    bool pageCountFinal() const override { return m_paginator->done(); }
    void goToPage(int page) override;

    bool supportsZoom() const override { return true; }
    double zoom() const override { return m_zoom; }
    double minZoom() const override { return minimumZoom; }
    double maxZoom() const override { return maximumZoom; }
    void setZoom(double zoom) override { applyZoom(zoom); }
    bool supportsFitWidth() const override { return true; }
    bool supportsFitPage() const override { return true; }
    void fitWidth() override;
    void fitPage() override;

    bool supportsFind() const override { return true; }
    void find(const QString &query) override;
    void nextMatch() override;
    void previousMatch() override;
    int matchCount() const override { return int(m_found.matches.size()); }
    int currentMatch() const override { return m_currentMatch; }
    bool matchCountCapped() const override { return m_found.capped; }
    QList<ViewerSidebarTab> sidebarTabs() const override;

    std::optional<PaperFormat> paperFormat() const override { return PaperFormat::word; }
    PaperMode paperMode() const override { return m_palette->mode; }
    void setPaperMode(PaperMode mode) override;
    void dispose() override;

    // The state the page list draws and tests read.
    bool paginating() const { return !m_paginator->done(); }
    bool disposed() const { return m_disposed; }
    const WordDocument &document() const { return *m_document; }
    const WordPaginator &paginator() const { return *m_paginator; }
    const WordPageExtents &extents() const { return *m_extents; }
    const PaperPalette &palette() const { return *m_palette; }
    double maxPageWidth() const { return m_maxPageWidth; }
    int layoutGeneration() const { return m_layoutGeneration; }
    int currentPageIndex() const { return m_currentPage; }
    std::optional<int> pendingPage() const { return m_pendingPage; }
    WordPagesWidget *pagesWidget() const { return m_pages; }
    std::optional<QSize> viewportSize() const { return m_viewportSize; }

    // Pagination for the locale of the build; restarts when it changed after a slice ran.
    void layoutIn(const QLocale &locale);
    void applyZoom(double zoom, std::optional<int> alignPage = std::nullopt);
    // The painter of a block at a width, kept while it is in use.
    const WordBlockPainter &blockPainter(const WordBlockHandle &block, double width,
                                         std::optional<std::uint32_t> color);
    void openLink(const QUrl &uri);
    // Called by the page list.
    void viewportResized(QSize size);
    void scrolled();
    void userScrolled();
    // Items painted by the inline boxes during the current paint.
    std::vector<WordPageItem> *boxItems = nullptr;

    // Find.
    const QString &query() const { return m_query; }
    const std::vector<WordMatch> &matches() const { return m_found.matches; }
    // A search is running on a worker.
    bool searching() const { return m_searching; }
    // How long the last search took on its worker.
    std::int64_t lastSearchMicros() const { return m_found.searchMicros; }
    // The highlights of one paragraph, the current match marked.
    std::vector<WordHighlight> highlightsFor(const WordParagraph &paragraph) const;
    // The paragraphs of the sources in reading order, computed at first use.
    const WordFindUnits &findUnits();
    // Scrolls a heading of the outline to near the top of the view.
    void revealHeading(const WordHeading &heading);
    // A reveal waits for its page to be laid out.
    bool revealPending() const { return m_pendingReveal.has_value(); }

    // Selection: a range over the whole text, in reading order.
    std::optional<std::pair<WordTextPoint, WordTextPoint>> selection() const;
    bool allSelected() const { return m_allSelected; }
    void setSelection(WordTextPoint anchor, WordTextPoint focus);
    void extendSelection(WordTextPoint focus);
    void clearSelection();
    void selectAll();
    QString selectedText() const;
    // The copy action: the whole text after a select-all, else the selected text.
    void copySelection();
    void copyAllText();
    // The selected part of a paragraph's text, for painting.
    std::optional<std::pair<int, int>> selectedRange(const WordParagraph &paragraph);

private:
    struct PainterKey {
        const WordBlock *block = nullptr;
        double width = 0;
        std::optional<std::uint32_t> color;
        const PaperPalette *palette = nullptr;
        bool operator==(const PainterKey &) const = default;
    };
    // A match or a heading to scroll into view.
    struct Reveal {
        std::int64_t source = 0;
        std::int64_t offset = 0;
        std::int64_t row = 0;
        const WordParagraph *paragraph = nullptr;
        std::optional<std::pair<int, int>> range; // of a match; none for a heading
        double alignment = 0.3;
        bool always = false;
    };
    struct PainterKeyHash {
        std::size_t operator()(const PainterKey &key) const;
    };
    using PainterEntry = std::pair<PainterKey, std::unique_ptr<WordBlockPainter>>;

    std::unique_ptr<WordPaginator> newPaginator(const QLocale &locale) const;
    std::unique_ptr<WordPageExtents> newExtents() const;
    void scheduleSlice();
    void slice(int generation);
    void resolvePending();
    void setPage(int index);
    void showPage(int index);
    bool jumpNow(double target);
    void cancelJumps();
    void afterFrame(std::function<void()> task);
    void evictImages();
    void runSearch();
    void applySearch(int token, int generation, const QString &query, WordFindUnitsHandle units,
                     std::shared_ptr<WordFindOutcome> outcome);
    void highlightsChanged();
    void currentMatchChanged(int previous);
    void revealCurrentMatch();
    void reveal(const Reveal &target);
    // Where the target is on page `page`, in the page's coordinates at zoom 1.
    std::optional<QRectF> revealRect(int page, const Reveal &target);
    void scrollTo(std::optional<double> vertical, std::optional<double> horizontal);
    void paintBox(QPainter &painter, const QRectF &rect, const WordSpanBox &box,
                  const WordParagraph &paragraph);

    WordDocumentHandle m_document;
    WordSliceScheduler m_scheduler;
    WordMeasurerFactory m_measurers;
    double m_maxPageWidth = 0;
    WordSpanCache m_spanCache;
    std::unique_ptr<WordPaginator> m_paginator;
    std::optional<QLocale> m_locale; // of the current paginator; none before the first build
    std::unique_ptr<WordPageExtents> m_extents;
    const PaperPalette *m_palette = &PaperPalette::paper();
    double m_zoom = 1.0;
    std::optional<QSize> m_viewportSize;
    bool m_autoFitDone = false;
    bool m_disposed = false;
    bool m_sliceStarted = false;
    int m_layoutGeneration = 0;
    int m_zoomGeneration = 0;
    int m_currentPage = 0;
    std::optional<int> m_pendingPage;
    QPointer<WordPagesWidget> m_pages;

    ViewerFindDebouncer m_findDebouncer;
    WordFindUnitsHandle m_findUnits;
    QString m_query;
    WordFindOutcome m_found;
    int m_currentMatch = -1;
    int m_searchToken = 0;
    bool m_searching = false;
    std::optional<Reveal> m_pendingReveal;

    std::optional<WordTextPoint> m_anchor;
    std::optional<WordTextPoint> m_focus;
    bool m_allSelected = false;
    std::list<PainterEntry> m_painters; // least recently used first
    std::unordered_map<PainterKey, std::list<PainterEntry>::iterator, PainterKeyHash>
        m_painterIndex;
};

} // namespace orvo
