/*
 * Ties the PDF engine, the page controller, two image caches and the text searcher together into
 * one viewer. When the engine has opened the document, its page sizes go to the controller; once
 * the controller is ready, the view applies the initial page, announces the change, and on a later
 * turn of the event loop creates the searcher and asks for the outline. Page, zoom and search
 * calls then go to the controller and searcher, and their signals come back as changed for the
 * surrounding interface. Handlers check the disposed flag first, since signals can still arrive
 * after dispose().
 */
#include "ui/widgets/viewer/pdf/pdf_view.h"

#include "core/crypto.h"
#include "core/event_loop_turn.h"
#include "ui/design/progress_indicator.h"
#include "ui/design/text_label.h"
#include "ui/design/typography.h"
#include "ui/widgets/viewer/pdf/pdf_page_column.h"
#include "ui/widgets/viewer/pdf/pdf_sidebar.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QListView>
#include <QResizeEvent>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <atomic>
#include <cmath>

namespace orvo {

namespace {

// Each cache has its own byte budget, so browsing thumbnails does not use up the space meant for
// full pages.
constexpr qint64 kPdfPageCacheBytes = qint64(96) << 20;
constexpr qint64 kPdfThumbnailCacheBytes = qint64(48) << 20;

// The pages, with a spinner over them until they can be laid out, or the failure sentence.
class PdfViewBody : public QWidget {
public:
    PdfViewBody(PdfView *view, PdfPageColumn *column, QWidget *parent)
        : QWidget(parent), m_view(view), m_column(column)
    {
        setObjectName(view->sourceIdentity().sourceName);
        setAutoFillBackground(true);
        QPalette colours = palette();
        colours.setColor(QPalette::Window, QColor::fromRgba(kPdfBackground));
        setPalette(colours);
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        // The column is created without a parent, so the body takes ownership of it here.
        column->setParent(this);
        layout->addWidget(column);
        // The spinner is left out of the layout so that it can float over the pages; resizeEvent()
        // centres it by hand.
        m_spinner = new design::ProgressIndicator(28, this);
        m_spinner->setObjectName(QStringLiteral("pdf-loading"));
        m_spinner->setAccessibleName(QStringLiteral("Loading"));
        connect(view, &ViewerView::changed, this, [this] { showState(); });
        // The document may have become ready or failed before the body was built, and no signal
        // would then repeat it.
        showState();
    }

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        QWidget::resizeEvent(event);
        if (m_spinner)
            m_spinner->move((width() - m_spinner->sizeHint().width()) / 2,
                            (height() - m_spinner->sizeHint().height()) / 2);
    }

private:
    // Brings the widgets in line with the view's state and can be called repeatedly: the label is
    // created only once, and the spinner shows just while the document is neither ready nor
    // failed.
    void showState()
    {
        if (!m_view)
            return;
        if (m_view->documentFailed() && !m_failed) {
            // The document is opened on the engine's worker, so the failure comes after the body.
            m_failed = design::textLabel(kPdfPreviewFailed, design::TextRole::titleMedium, this,
                                         "pdf-failed");
            m_failed->setAlignment(Qt::AlignCenter);
            layout()->addWidget(m_failed);
            m_failed->show();
            if (m_column)
                m_column->hide();
        }
        if (!m_spinner)
            return;
        m_spinner->setVisible(!m_view->ready() && !m_view->documentFailed());
        m_spinner->raise();
    }

    QPointer<PdfView> m_view;
    QPointer<PdfPageColumn> m_column;
    QPointer<QLabel> m_failed;
    QPointer<design::ProgressIndicator> m_spinner;
};

} // namespace

// Builds a name from a running number and 16 random bytes. The atomic counter keeps names distinct
// within the process, even across threads; the first call gives "orvo-pdf-preview-1-" followed by
// 32 hex digits.
QString newPdfPreviewSourceName()
{
    static std::atomic<quint64> sequence{0};
    const quint64 number = ++sequence;
    const QByteArray random = crypto::secureRandomBytes(16);
    QString name = QStringLiteral("orvo-pdf-preview-%1-").arg(number);
    for (int i = 0; i < 4; ++i) {
        // Packs four bytes into a word, highest first: 01 02 03 04 becomes 01020304. Padding to
        // eight digits keeps leading zeros, so the random part has a fixed length.
        quint32 word = 0;
        for (int b = 0; b < 4; ++b)
            word = (word << 8) | quint8(random.at(i * 4 + b));
        name += QStringLiteral("%1").arg(word, 8, 16, QLatin1Char('0'));
    }
    return name;
}

// Jumps without animation and clamps the page: 99 in a document of ten pages goes to 10. Returns
// false when there is nothing to do, which includes documents of one page and a target that is
// already current.
bool navigatePdfViewerToCitationPage(PdfController &controller, int page)
{
    if (!controller.isReady() || controller.pageCount() <= 1)
        return false;
    const int target = std::clamp(page, 1, controller.pageCount());
    if (controller.currentPage() == target)
        return false;
    return controller.goToPage(target, 0);
}

// Moves by a number of pages with animation. Unlike the citation jump it refuses a target outside
// the document: on page 10 of 10, a delta of 1 gives 11 and returns false.
bool navigatePdfViewerPage(PdfController &controller, int delta)
{
    const std::optional<int> current = controller.currentPage();
    if (!controller.isReady() || delta == 0 || !current)
        return false;
    const int target = *current + delta;
    if (target < 1 || target > controller.pageCount())
        return false;
    return controller.goToPage(target, kPdfNavigationMs);
}

bool resetPdfZoomToCurrentPage(PdfController &controller)
{
    const std::optional<int> current = controller.currentPage();
    if (!controller.isReady() || !current)
        return false;
    controller.setMatrix(controller.fitPageMatrix(*current));
    return true;
}

// Three outcomes are possible in the type, but two are used: false for the zoom chords with the
// command key, and no value for other keys. handleKey() only asks whether a value is present.
std::optional<bool> pdfViewerKeyOverride(int key, bool commandPressed)
{
    if (commandPressed &&
        (key == Qt::Key_Equal || key == Qt::Key_Plus || key == Qt::Key_Minus || key == Qt::Key_0))
        return false;
    return std::nullopt;
}

PdfView::PdfView(ViewerDocument document)
    : m_bytes(std::move(document.bytes)), m_initialPage(document.initialPage)
{
    m_engine = new PdfEngine(m_bytes, qApp->devicePixelRatio(), this);
    m_controller = new PdfController(this);
    connect(m_controller, &PdfController::changed, this, [this] { onController(); });
    connect(m_controller, &PdfController::pageChanged, this,
            [this](int page) { handlePageChanged(page); });
    // Both caches draw on the same engine and are told apart by their client, so page and
    // thumbnail requests are separate.
    m_pages = new PdfPageImages(m_engine, PdfEngine::pagesClient, kPdfPageCacheBytes, this);
    m_thumbnails =
        new PdfPageImages(m_engine, PdfEngine::thumbnailsClient, kPdfThumbnailCacheBytes, this);
    connect(m_engine, &PdfEngine::opened, this, [this] { onOpened(); });
    connect(m_engine, &PdfEngine::outlineLoaded, this,
            [this](const std::vector<PdfOutlineEntry> &rows) { receiveOutline(rows); });
}

void PdfView::onOpened()
{
    if (m_disposed)
        return;
    // A failed document has no page sizes to pass on; changed lets the body replace the spinner
    // with the failure sentence. On success nothing is emitted here, as onController() reports
    // readiness.
    if (m_engine->failed()) {
        emit changed();
        return;
    }
    m_controller->setPageSizes(m_engine->pageSizes());
}

PdfView::~PdfView()
{
    // Disposing first removes the searcher, which uses the engine. The caches were built on the
    // engine too, so they are deleted before it rather than left to the parent's cleanup.
    dispose();
    delete m_pages;
    delete m_thumbnails;
    // Returns at once; the worker ends on its own with its own share of the bytes.
    delete m_engine;
}

QWidget *PdfView::buildBody(QWidget *parent, ViewerHost &host)
{
    Q_UNUSED(host)
    auto *column = new PdfPageColumn(m_controller, m_pages);
    m_column = column;
    return new PdfViewBody(this, column, parent);
}

// Runs on each change of the controller and passes on only what the interface needs to know: a
// change of readiness, or a zoom that differs by at least 0.01 from the last one reported. From
// 1.000, a step to 1.004 is silent and a further one to 1.011 is announced, so small steps add up
// instead of getting lost.
void PdfView::onController()
{
    if (m_disposed)
        return;
    // Done before changed is emitted, so that listeners find the view already on its initial page.
    applyInitialPage();
    const bool ready = m_controller->isReady();
    const double zoom = ready ? m_controller->zoom() : 1.0;
    if (ready != m_ready || std::abs(zoom - m_lastZoom) >= 0.01) {
        m_ready = ready;
        m_lastZoom = zoom;
        // A slot connected to changed may delete this view, so members are touched afterwards only
        // if it still exists.
        const QPointer<PdfView> self(this);
        emit changed();
        if (!self || m_disposed)
            return;
    }
    if (ready && !m_viewerReadyHandled && !m_viewerReadyScheduled) {
        // The element reports itself ready after the frame in which it got its size. On the next
        // turn: the frame of the ready pages is painted, and the loop's input and timers run,
        // before the sidebar and the find and zoom controls that readiness adds are built.
        m_viewerReadyScheduled = true;
        afterThisTurn(this, [this] {
            // Cleared before the call: if the controller is no longer ready by then,
            // handleViewerReady() returns early and a later change can schedule it again.
            m_viewerReadyScheduled = false;
            handleViewerReady();
        });
    }
}

// Returns true only if it really moved the view, which handlePageChanged() uses to drop an
// outdated page number. An initial page of 0 is clamped to 1, and one past the end to the last
// page.
bool PdfView::applyInitialPage()
{
    if (m_initialPageApplied || !m_initialPage || !m_controller->isReady())
        return false;
    // Set before navigating, because the jump itself reports a page change that leads back into
    // this function.
    m_initialPageApplied = true;
    const int target = std::clamp(*m_initialPage, 1, m_controller->pageCount());
    return m_controller->currentPage() != target &&
           navigatePdfViewerToCitationPage(*m_controller, target);
}

void PdfView::handleViewerReady()
{
    if (m_disposed || m_viewerReadyHandled || !m_controller->isReady())
        return;
    // Set before onController() is called below, which would otherwise schedule this step once
    // more.
    m_viewerReadyHandled = true;
    m_searcher = new PdfTextSearcher(m_engine, this);
    connect(m_searcher, &PdfTextSearcher::changed, this, [this] { onSearcher(); });
    if (m_column)
        m_column->setSearcher(m_searcher);
    // find() may have been called before the searcher existed; it kept the query, and the search
    // starts now.
    if (!m_query.isEmpty())
        startSearch();
    m_engine->requestOutline();
    onController();
    // The sidebar tabs depend on the handled flag, so listeners are told to ask for them again.
    emit changed();
}

// An empty outline is dropped, which keeps the Outline tab away. A long one is cut to its first
// kPdfOutlineMaxRows rows.
void PdfView::receiveOutline(std::vector<PdfOutlineEntry> rows)
{
    if (m_disposed || rows.empty())
        return;
    if (rows.size() > std::size_t(kPdfOutlineMaxRows))
        rows.resize(std::size_t(kPdfOutlineMaxRows));
    m_outline = std::move(rows);
    emit changed();
}

void PdfView::handlePageChanged(std::optional<int> page)
{
    if (m_disposed)
        return;
    // The jump to the initial page reports its own page from inside; the page this call was
    // made for is stale then.
    if (applyInitialPage())
        return;
    // Reports of an unchanged page stop here. The remembered page is updated before the thumbnails
    // are told, because they ask for it through page(), which falls back on it.
    if (page && *page != m_lastPage) {
        m_lastPage = *page;
        if (m_thumbnailList)
            m_thumbnailList->currentPageChanged();
        emit changed();
    }
}

// Returns factories instead of widgets. They may run after the view has gone, so they hold a
// guarded pointer and then produce an empty widget; the callbacks inside check the same pointer.
QList<ViewerSidebarTab> PdfView::sidebarTabs() const
{
    if (!m_viewerReadyHandled || !m_controller->isReady())
        return {};
    const QPointer<PdfView> self(const_cast<PdfView *>(this));
    QList<ViewerSidebarTab> tabs;
    tabs.push_back({QStringLiteral("Thumbnails"), [self](QWidget *parent) -> QWidget * {
                        if (!self)
                            return new QWidget(parent);
                        PdfThumbnailInputs inputs;
                        inputs.pageSizes = self->m_engine->pageSizes();
                        inputs.currentPage = [self]() -> std::optional<int> {
                            return self ? self->page() : std::nullopt;
                        };
                        inputs.onTap = [self](int page) {
                            if (self && self->m_ready)
                                self->goToPage(page);
                        };
                        auto *list =
                            new PdfThumbnailList(std::move(inputs), self->m_thumbnails, parent);
                        // Remembered so that handlePageChanged() can move the mark in the list.
                        self->m_thumbnailList = list;
                        return list;
                    }});
    // The tab is offered only once rows have arrived; receiveOutline() emits changed at that
    // point.
    if (!m_outline.empty())
        tabs.push_back({QStringLiteral("Outline"), [self](QWidget *parent) -> QWidget * {
                            if (!self)
                                return new QWidget(parent);
                            PdfOutlineInputs inputs;
                            inputs.rows = self->m_outline;
                            inputs.onTap = [self](const PdfOutlineEntry &entry) {
                                if (self && self->m_ready)
                                    self->m_controller->goToDestination(entry.page, entry.location,
                                                                        kPdfNavigationMs);
                            };
                            return createPdfOutlineList(std::move(inputs), parent);
                        }});
    return tabs;
}

int PdfView::matchCount() const
{
    return m_searcher ? int(m_searcher->matches().size()) : 0;
}

// Returns -1 unless the searcher's index points into the present matches, so callers can use a
// non-negative result as an index.
int PdfView::currentMatch() const
{
    if (!m_searcher)
        return -1;
    const int index = m_searcher->currentIndex();
    return index >= 0 && index < matchCount() ? index : -1;
}

// The query is stored even when it cannot be searched yet. An empty query only clears the previous
// search.
void PdfView::find(const QString &query)
{
    m_query = query;
    startSearch();
    emit changed();
}

void PdfView::startSearch()
{
    if (!m_searcher)
        return;
    // Both values belong to the previous query. Clearing them lets the new search jump to its
    // first match and keeps an old pending index from being applied to a different list of
    // matches.
    m_jumpedToFirstMatch = false;
    m_revealWhenBoxed = -1;
    m_searcher->reset();
    if (!m_query.isEmpty())
        m_searcher->start(m_query);
}

void PdfView::onSearcher()
{
    if (m_disposed || !m_searcher)
        return;
    // Jumps to the first match once for each search, and only if no match is current. The flag is
    // set before the jump so that signals from it do not start another; goToMatch() emits changed
    // itself.
    if (!m_jumpedToFirstMatch && !m_query.isEmpty() && matchCount() > 0 && currentMatch() < 0) {
        m_jumpedToFirstMatch = true;
        goToMatch(0);
        return;
    }
    // Second half of a jump to a match that had no rectangles yet: once they arrive, the view
    // scrolls again to the exact place. This happens only while that match is still current, which
    // also proves the index is in range.
    if (m_revealWhenBoxed >= 0 && m_revealWhenBoxed == currentMatch() &&
        !m_searcher->matches()[m_revealWhenBoxed].rects.isEmpty()) {
        const PdfTextMatch &match = m_searcher->matches()[m_revealWhenBoxed];
        m_revealWhenBoxed = -1;
        m_controller->ensureVisible(match.page, pdfMatchBox(match));
    }
    emit changed();
}

QRectF PdfView::pdfMatchBox(const PdfTextMatch &match) const
{
    // Joins the match's rectangles into one box, for instance when it runs over two lines.
    QRectF box;
    for (const QRectF &rect : match.rects)
        box = box.united(rect);
    if (!box.isNull())
        return box;
    // Until the engine has measured the match: a line at its place in the page's text.
    const QSizeF page = m_controller->pagePointSize(match.page);
    // With a place of 0.5 on a page 800 points high, this gives a box 14 high starting at 400.
    return {0, std::clamp(match.place, 0.0, 1.0) * page.height(), 1, 14};
}

void PdfView::goToMatch(int index)
{
    if (!m_searcher || index < 0 || index >= matchCount())
        return;
    m_searcher->setCurrentIndex(index);
    const PdfTextMatch &match = m_searcher->matches()[index];
    // Without rectangles the scroll below goes to an estimated place, so the index is kept for
    // onSearcher() to correct it later.
    m_revealWhenBoxed = match.rects.isEmpty() ? index : -1;
    m_controller->ensureVisible(match.page, pdfMatchBox(match));
    m_searcher->wantRects(match.page);
    emit changed();
}

// Wraps around at the end: with five matches, index 4 is followed by 0. With no current match it
// starts at the first.
void PdfView::nextMatch()
{
    const int count = matchCount();
    if (count == 0)
        return;
    const int current = currentMatch();
    goToMatch(current < 0 ? 0 : (current + 1) % count);
}

void PdfView::previousMatch()
{
    const int count = matchCount();
    if (count == 0)
        return;
    const int current = currentMatch();
    // Adding the count keeps the remainder from going negative: from 0 of five matches, (0 - 1 +
    // 5) % 5 gives 4.
    goToMatch(current < 0 ? count - 1 : (current - 1 + count) % count);
}

std::optional<int> PdfView::page() const
{
    if (!m_ready)
        return std::nullopt;
    // The controller may have no current page for a moment; the last reported one then stands in.
    return m_controller->currentPage().value_or(m_lastPage);
}

std::optional<int> PdfView::pageCount() const
{
    if (!m_ready)
        return std::nullopt;
    return m_controller->pageCount();
}

void PdfView::goToPage(int page)
{
    if (!m_ready)
        return;
    const std::optional<int> current = m_controller->currentPage();
    // Turned into a step relative to the current page: from 3 to 7 is a delta of 4. The bounds
    // check in navigatePdfViewerPage() therefore applies, and asking for the current page does
    // nothing.
    if (current)
        navigatePdfViewerPage(*m_controller, page - *current);
}

double PdfView::minZoom() const
{
    // The controller's minimum is used only once it is ready; until then a fixed lower limit
    // stands in.
    return m_ready ? m_controller->minimumScale() : 0.1;
}

void PdfView::setZoom(double zoom)
{
    if (!m_ready)
        return;
    m_controller->zoomAbout(m_controller->centre(), std::clamp(zoom, minZoom(), kPdfMaxZoom));
}

void PdfView::fitWidth()
{
    const std::optional<int> current = m_controller->currentPage();
    if (!m_ready || !current)
        return;
    m_controller->setMatrix(m_controller->fitWidthMatrix(*current));
}

void PdfView::fitPage()
{
    if (m_ready)
        resetPdfZoomToCurrentPage(*m_controller);
}

ViewerKeyResult PdfView::handleKey(QKeyEvent *event)
{
    // On macOS, Qt reports the Command key as ControlModifier, so this test covers both platforms.
    // The zoom chords are returned as ignored before the column can see them.
    const bool command = event->modifiers().testFlag(Qt::ControlModifier);
    if (pdfViewerKeyOverride(event->key(), command).has_value())
        return ViewerKeyResult::ignored;
    if (m_column && m_column->scrollByKey(event->key(), event->modifiers()))
        return ViewerKeyResult::handled;
    return ViewerKeyResult::ignored;
}

// Can be called more than once; the destructor calls it as well. Engine signals stay connected,
// which is why onOpened() and receiveOutline() test the flag.
void PdfView::dispose()
{
    if (m_disposed)
        return;
    m_disposed = true;
    disconnect(m_controller, nullptr, this, nullptr);
    if (m_searcher) {
        // Disconnected before the reset, so that a signal from it cannot reach onSearcher() during
        // teardown. The column holds the searcher through a QPointer, which becomes null on
        // deletion.
        disconnect(m_searcher, nullptr, this, nullptr);
        m_searcher->reset();
        delete m_searcher;
        m_searcher = nullptr;
    }
}

std::unique_ptr<ViewerView> makePdfView(const ViewerDocument &document)
{
    return std::make_unique<PdfView>(document);
}

} // namespace orvo
