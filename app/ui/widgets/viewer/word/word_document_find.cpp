// The reading aids of the Word document view: find and its highlights, revealing a match or a
// heading, the outline tab, and the selection with select-all and copy.
#include "ui/widgets/viewer/code/text_view_support.h"
#include "ui/widgets/viewer/word/word_document_view.h"
#include "ui/widgets/viewer/word/word_outline.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMetaObject>
#include <QPainter>
#include <QScrollBar>
#include <QThreadPool>

#include <algorithm>
#include <cmath>

namespace orvo {

namespace {

// Calls `visit` (fragment, top of its window on the page) for each placed block of a page, in
// order, the footnote rule left out, until it answers false.
template <typename Visit> void wordPlacedFragments(const WordPageLayout &layout, Visit &&visit)
{
    // Fragments stack down from the top of the body, so a fragment's place is the sum of the
    // heights before it. y moves on before the kind is tested, so a skipped footnote rule still
    // takes its room: with bodyTop 100 and heights 50, 10 for the rule and 30, visit gets the tops
    // 100 and 160.
    double y = layout.bodyTop;
    for (const WordFragment &fragment : layout.fragments) {
        const double top = y;
        y += fragment.height;
        if (fragment.kind != WordFragmentKind::footnoteRule && !visit(fragment, top))
            return;
    }
}

} // namespace

// ---- find ----

void WordDocumentView::find(const QString &query)
{
    if (m_disposed)
        return;
    m_query = query;
    // runSearch takes no argument and reads m_query, so the query is stored before the search is
    // scheduled.
    m_findDebouncer.schedule(query, [this] { runSearch(); });
}

void WordDocumentView::runSearch()
{
    if (m_disposed)
        return;
    // Each run takes a new token, also for an empty query, so the result of an earlier worker
    // arrives with an old token and applySearch drops it.
    const int token = ++m_searchToken;
    if (m_query.trimmed().isEmpty()) {
        m_searching = false;
        // Painters are thrown away only if there were matches to unmark; clearing an already empty
        // search keeps them.
        const bool had = !m_found.matches.empty() || m_currentMatch >= 0;
        m_found = {};
        m_currentMatch = -1;
        m_pendingReveal.reset();
        if (had)
            highlightsChanged();
        emit changed();
        return;
    }
    m_searching = true;
    // The worker reads only the immutable model, which it keeps alive itself.
    QPointer<WordDocumentView> self(this);
    // The generation and the query travel with the job and come back to applySearch, which
    // compares them with the values current by then.
    const int generation = m_layoutGeneration;
    const QString query = m_query;
    // The units are built once per layout. Without them the worker gets a copy of the block
    // handles and builds them, which also keeps it off m_paginator, since layoutIn may replace
    // that while the worker runs. With them the sources stay empty.
    WordFindUnitsHandle units = m_findUnits;
    std::vector<WordBlockHandle> sources;
    if (!units)
        sources = m_paginator->sources();
    QThreadPool::globalInstance()->start([self, token, generation, query, units,
                                          sources = std::move(sources),
                                          document = m_document]() mutable {
        QElapsedTimer clock;
        clock.start();
        if (!units)
            units = wordFindUnits(sources);
        // Held by a shared pointer, so the queued call carries a pointer rather than the matches,
        // and applySearch can still move them out.
        auto outcome = std::make_shared<WordFindOutcome>(wordFind(query, *units));
        // Nanoseconds to microseconds: 2500000 becomes 2500. The time includes building the units
        // when this run had to do so.
        outcome->searchMicros = clock.nsecsElapsed() / 1000;
        // The result is posted to the application object, as the view may be gone by now. The call
        // then runs on the application's thread, where self can be tested and used without racing
        // the view's destruction.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, token, generation, query, units, outcome, document] {
                if (self)
                    self->applySearch(token, generation, query, units, outcome);
            },
            Qt::QueuedConnection);
    });
}

void WordDocumentView::applySearch(int token, int generation, const QString &query,
                                   WordFindUnitsHandle units,
                                   std::shared_ptr<WordFindOutcome> outcome)
{
    // An old token means that a newer run has started, which reports for itself, or that dispose
    // has raised it.
    if (m_disposed || token != m_searchToken)
        return;
    // The token can be current while the result is not: find changes m_query at once but starts
    // its run later, and layoutIn raises the generation without starting a search. Units of an old
    // layout must not be stored below, so the search runs again.
    if (generation != m_layoutGeneration || query != m_query) {
        runSearch(); // pagination restarted or the query moved on meanwhile
        return;
    }
    m_searching = false;
    // findUnits may have built the units for the selection in the meantime; those are kept.
    if (!m_findUnits)
        m_findUnits = std::move(units);
    m_found = std::move(*outcome);
    m_currentMatch = m_found.matches.empty() ? -1 : 0;
    // The old painters go before the reveal, which asks blockPainter for painters of its own and
    // would otherwise get ones with the previous highlights.
    highlightsChanged();
    emit changed();
    // Without matches, a reveal left waiting by an earlier search must not move the view when a
    // later slice ends. With matches, the new reveal replaces it.
    if (m_currentMatch < 0)
        m_pendingReveal.reset();
    else
        revealCurrentMatch();
}

void WordDocumentView::highlightsChanged()
{
    // Painters hold the highlights they were built with.
    m_painterIndex.clear();
    // The index holds iterators into this list, so it is emptied first.
    m_painters.clear();
    if (m_pages)
        m_pages->viewport()->update();
}

void WordDocumentView::currentMatchChanged(int previous)
{
    // Only the blocks of the two matches are laid out again; the others keep their painters.
    std::vector<const WordParagraph *> touched;
    // With a single match both indexes are the same and its paragraph is listed twice, which does
    // no harm because the list is only searched.
    for (const int index : {previous, m_currentMatch})
        if (index >= 0 && index < int(m_found.matches.size()))
            touched.push_back(m_found.matches[std::size_t(index)].paragraph);
    // Paragraphs are compared by address, so two with equal text stay apart.
    const auto holds = [&touched](const WordBlockHandle &block) {
        bool found = false;
        wordParagraphs(std::vector<WordBlockHandle>{block}, [&](const WordParagraph &paragraph) {
            found = found || std::find(touched.begin(), touched.end(), &paragraph) != touched.end();
        });
        return found;
    };
    // One block can have several painters, for other widths, colours or palettes, so the whole
    // list is walked. The index entry goes first, while its key can still be read from the list;
    // erasing a list node leaves the iterators held for the other painters valid.
    for (auto entry = m_painters.begin(); entry != m_painters.end();) {
        if (holds(entry->second->block())) {
            m_painterIndex.erase(entry->first);
            entry = m_painters.erase(entry);
        } else {
            ++entry;
        }
    }
    if (m_pages)
        m_pages->viewport()->update();
}

// Handed to the painters by blockPainter. Each match comes with its index in the full list of
// matches, and the one whose index is m_currentMatch is flagged as the current one. A paragraph
// without matches gives an empty list.
std::vector<WordHighlight> WordDocumentView::highlightsFor(const WordParagraph &paragraph) const
{
    const auto found = m_found.byParagraph.find(&paragraph);
    if (found == m_found.byParagraph.end())
        return {};
    std::vector<WordHighlight> out;
    out.reserve(found->second.size());
    for (const auto &[index, match] : found->second)
        out.push_back({match.start, match.end, index == m_currentMatch});
    return out;
}

void WordDocumentView::nextMatch()
{
    if (m_disposed || m_found.matches.empty())
        return;
    const int previous = m_currentMatch;
    // The step wraps round: with 3 matches, 2 goes to (2 + 1) % 3 = 0.
    m_currentMatch = (m_currentMatch + 1) % int(m_found.matches.size());
    // The painters of both matches are dropped before the reveal, so that one built by it already
    // shows the new current match.
    currentMatchChanged(previous);
    emit changed();
    revealCurrentMatch();
}

void WordDocumentView::previousMatch()
{
    if (m_disposed || m_found.matches.empty())
        return;
    const int count = int(m_found.matches.size());
    const int previous = m_currentMatch;
    // count is added before the remainder is taken, because -1 % count would stay -1: with 3
    // matches, 0 goes to (0 + 3 - 1) % 3 = 2.
    m_currentMatch = (m_currentMatch + count - 1) % count;
    currentMatchChanged(previous);
    emit changed();
    revealCurrentMatch();
}

// Builds the units on the calling thread when no search has delivered them yet. The selection
// needs them even without a query, as its paragraph numbers are positions in them. layoutIn resets
// them, so the reference must not be kept across a change of layout.
const WordFindUnits &WordDocumentView::findUnits()
{
    if (!m_findUnits)
        m_findUnits = wordFindUnits(m_paginator->sources());
    return *m_findUnits;
}

// ---- reveal ----

void WordDocumentView::revealCurrentMatch()
{
    if (m_currentMatch < 0 || m_currentMatch >= int(m_found.matches.size()))
        return;
    const WordMatch &match = m_found.matches[std::size_t(m_currentMatch)];
    // The alignment of 0.3 leaves three tenths of the free height above the match, and the final
    // false leaves the view still when the match is already in sight.
    reveal({match.source, match.start, match.row, match.paragraph,
            std::pair(match.start, match.end), 0.3, false});
}

void WordDocumentView::revealHeading(const WordHeading &heading)
{
    if (m_disposed)
        return;
    const std::optional<std::int64_t> start = m_paginator->sheetStart(heading.sheetIndex);
    if (!start || heading.blockIndex < 0)
        return;
    // The heading counts blocks within its sheet, while the paginator numbers them through the
    // document: block 5 of a sheet that starts at 40 is source 45.
    const std::int64_t source = *start + heading.blockIndex;
    const auto &sources = m_paginator->sources();
    if (source >= std::int64_t(sources.size()))
        return;
    // For a table or a null block the paragraph stays null; revealRect then finds nothing and
    // reveal settles for the page.
    const WordBlockHandle &block = sources[std::size_t(source)];
    const WordParagraph *paragraph = block && block->kind() == WordBlockKind::paragraph
                                         ? static_cast<const WordParagraph *>(block.get())
                                         : nullptr;
    // The final true moves the view even if the heading is already visible, so that it lands near
    // the top, with 0.02 of the free height above it.
    reveal({source, 0, 0, paragraph, std::nullopt, 0.02, true});
}

void WordDocumentView::reveal(const Reveal &target)
{
    if (m_disposed)
        return;
    // The new target replaces a page jump or reveal still waiting, which would otherwise pull the
    // view away after a later slice.
    cancelJumps();
    const std::optional<int> page = m_paginator->pageOf(target.source, target.offset, target.row);
    if (!page) {
        // Shown when a slice lays its page out; a block never laid out is given up silently.
        if (paginating())
            m_pendingReveal = target;
        return;
    }
    if (!m_pages)
        return;
    // Setting the ranges can change the scroll values, so it comes before they are read below.
    m_pages->updateRanges();
    const double zoom = m_zoom;
    const double viewHeight = m_pages->viewport()->height();
    const double viewWidth = m_pages->viewport()->width();
    const double scrollTop = m_pages->verticalScrollBar()->value();
    // The extent of a page begins with the gap, as in pageOrigin, so the paper itself starts lower
    // by that much.
    const double pageTop = m_extents->topOf(*page, zoom) + gap;
    const std::optional<QRectF> rect = revealRect(*page, target);
    if (!rect) {
        // With no rectangle to aim at, the page's top is brought into view, unless the whole page
        // is visible already.
        const double pageHeight = m_paginator->pages()[std::size_t(*page)].height * zoom;
        if (pageTop < scrollTop || pageTop + pageHeight > scrollTop + viewHeight)
            scrollTo(pageTop - gap, std::nullopt);
        return;
    }
    const double top = pageTop + rect->top() * zoom;
    const double height = rect->height() * zoom;
    std::optional<double> vertical;
    // Scroll bars hold whole numbers, so half a unit of slack keeps rounding from causing a jump.
    // In a view 800 high, a match 20 high with alignment 0.3 lands 0.3 * 780 = 234 below the top.
    if (target.always || top < scrollTop - 0.5 || top + height > scrollTop + viewHeight + 0.5)
        vertical = top - target.alignment * (viewHeight - height);
    const double pageWidth = m_paginator->pages()[std::size_t(*page)].width * zoom;
    // Pages are centred in the content width, so the space beside the page is added before the
    // rectangle's own left edge.
    const double left = (m_pages->contentWidth() - pageWidth) / 2 + rect->left() * zoom;
    const double width = rect->width() * zoom;
    const double scrollLeft = m_pages->horizontalScrollBar()->value();
    std::optional<double> horizontal;
    // Sideways the view moves only when the target is out of sight; target.always does not count
    // here.
    if (left < scrollLeft - 0.5 || left + width > scrollLeft + viewWidth + 0.5)
        horizontal = left - target.alignment * (viewWidth - width);
    scrollTo(vertical, horizontal);
}

// Gives the target's rectangle in page units, before zoom and without the page's origin. It looks
// for fragments of the target's block on this page and asks the block's painter for the place;
// none means that reveal has just the page to go by.
std::optional<QRectF> WordDocumentView::revealRect(int page, const Reveal &target)
{
    if (!target.paragraph)
        return std::nullopt;
    const WordPageLayout &layout = m_paginator->pages()[std::size_t(page)];
    const double left = layout.page.marginLeft * kWordScale;
    const double content = std::max(0.0, layout.contentWidth());
    std::optional<QRectF> found;
    wordPlacedFragments(layout, [&](const WordFragment &fragment, double fragmentTop) {
        if (fragment.source != target.source)
            return true;
        // The same content width as in paintEvent, so the lines break here as they do on the page.
        const WordBlockPainter &painter = blockPainter(fragment.block, content, std::nullopt);
        std::optional<QRectF> rect;
        if (target.range) {
            const WordParagraph *wanted = target.paragraph;
            const auto range = *target.range;
            const std::vector<QRectF> boxes =
                painter.rangeRects([wanted, range](const WordParagraph &paragraph) {
                    return &paragraph == wanted ? std::optional(range) : std::nullopt;
                });
            // A match that wraps has one box per line; the first is the one to bring into view.
            if (!boxes.empty())
                rect = boxes.front();
        } else {
            rect = painter.paragraphRect(*target.paragraph);
        }
        if (!rect)
            return true;
        // A fragment shows its block from fragment.top on: a box at 130 in a block whose fragment
        // starts at 100 lies 30 below fragmentTop.
        const QRectF placed = rect->translated(left, fragmentTop - fragment.top);
        const QRectF window(left, fragmentTop, content, fragment.height);
        // A paragraph split over pages: only the piece this page shows counts.
        if (placed.bottom() <= window.top() || placed.top() >= window.bottom())
            return true;
        // A paragraph's box is cut to the piece on this page, so that a long paragraph is not
        // aimed at by a top that lies on an earlier page.
        found = target.range
                    ? placed
                    : placed & QRectF(placed.left(), window.top(), placed.width(), window.height());
        return false;
    });
    return found;
}

void WordDocumentView::scrollTo(std::optional<double> vertical, std::optional<double> horizontal)
{
    if (!m_pages)
        return;
    if (horizontal)
        m_pages->jumpTo(Qt::Horizontal, *horizontal);
    if (!vertical)
        return;
    if (!jumpNow(*vertical)) {
        // The scroll range catches up with the pages after the frame.
        const double zoom = m_zoom;
        const double target = *vertical;
        // The target is measured at the present zoom, so the late jump is dropped if the zoom has
        // changed. Capturing this is allowed because afterFrame tests the view before it runs the
        // task.
        afterFrame([this, zoom, target] {
            if (m_zoom != zoom || !m_pages)
                return;
            m_pages->updateRanges();
            m_pages->jumpTo(Qt::Vertical, target);
            scrolled();
        });
    }
    scrolled();
}

// ---- the outline ----

QList<ViewerSidebarTab> WordDocumentView::sidebarTabs() const
{
    if (!m_document->headings || m_document->headings->empty())
        return {};
    // The tab may be used after the view is gone: the guard is tested at each click, and the
    // captured document keeps the headings alive for the builder.
    const QPointer<WordDocumentView> guard(const_cast<WordDocumentView *>(this));
    const WordDocumentHandle document = m_document;
    return {ViewerSidebarTab{QStringLiteral("Outline"), [guard, document](QWidget *parent) {
                                 return new WordOutline(
                                     *document->headings,
                                     [guard](const WordHeading &heading) {
                                         if (guard)
                                             guard->revealHeading(heading);
                                     },
                                     parent);
                             }}};
}

// ---- selection and copy ----

std::optional<std::pair<WordTextPoint, WordTextPoint>> WordDocumentView::selection() const
{
    if (!m_anchor || !m_focus)
        return std::nullopt;
    // Readers get the two ends in document order, while m_anchor and m_focus keep the direction of
    // the drag. A plain click gives two equal ends, which still count as a selection here, so
    // callers test for that themselves.
    return std::minmax(*m_anchor, *m_focus);
}

void WordDocumentView::setSelection(WordTextPoint anchor, WordTextPoint focus)
{
    m_anchor = anchor;
    m_focus = focus;
    m_allSelected = false;
    if (m_pages)
        m_pages->viewport()->update();
}

void WordDocumentView::extendSelection(WordTextPoint focus)
{
    if (!m_anchor)
        m_anchor = focus;
    // A drag within the same offset needs no repaint. After select-all the call must go on even
    // with an unchanged focus, since setSelection is what ends that state.
    if (m_focus == focus && !m_allSelected)
        return;
    setSelection(*m_anchor, focus);
}

void WordDocumentView::clearSelection()
{
    m_anchor.reset();
    m_focus.reset();
    m_allSelected = false;
    if (m_pages)
        m_pages->viewport()->update();
}

void WordDocumentView::selectAll()
{
    if (m_disposed)
        return;
    const WordFindUnits &units = findUnits();
    if (units.units.empty()) {
        clearSelection();
    } else {
        const WordFindUnit &last = units.units.back();
        // Paragraphs count from 0: with 12 units and a last text of 30 characters the selection
        // runs from {0, 0} to {11, 30}.
        setSelection({0, 0}, {int(units.units.size()) - 1, int(last.paragraph->text.size())});
    }
    // Set last, because setSelection and clearSelection both reset it.
    m_allSelected = true;
}

QString WordDocumentView::selectedText() const
{
    if (m_allSelected)
        return wordDocumentText(*m_document);
    const auto range = selection();
    if (!range || range->first == range->second)
        return {};
    return wordTextBetween(*m_document, range->first, range->second);
}

void WordDocumentView::copySelection()
{
    if (m_allSelected) {
        copyAllText();
        return;
    }
    const QString text = selectedText();
    // With nothing selected the clipboard keeps what it holds.
    if (!text.isEmpty())
        writeTextViewClipboard(text);
}

void WordDocumentView::copyAllText()
{
    writeTextViewClipboard(wordDocumentText(*m_document));
}

// Cuts the document-wide selection down to one paragraph. A selection from {3, 10} to {5, 4} gives
// paragraph 3 from 10 to its end, the whole of paragraph 4, 0 to 4 in paragraph 5, and nothing
// elsewhere.
std::optional<std::pair<int, int>> WordDocumentView::selectedRange(const WordParagraph &paragraph)
{
    const auto range = selection();
    if (!range || range->first == range->second)
        return std::nullopt;
    const WordFindUnits &units = findUnits();
    const auto found = units.indexOf.find(&paragraph);
    if (found == units.indexOf.end())
        return std::nullopt;
    const int index = found->second;
    const auto [from, to] = *range;
    if (index < from.paragraph || index > to.paragraph)
        return std::nullopt;
    const int start = index == from.paragraph ? from.offset : 0;
    const int end = index == to.paragraph ? to.offset : int(paragraph.text.size());
    // Empty paragraphs end here, and so does a selection that starts at the very end of this one.
    if (start >= end)
        return std::nullopt;
    return std::pair(start, end);
}

// Runs inside paintEvent's page transform, so the coordinates are page units before zoom. The
// colour goes over the page already drawn.
void WordPagesWidget::paintSelection(QPainter &painter, const WordPageLayout &layout)
{
    if (!m_view.selection())
        return;
    const double left = layout.page.marginLeft * kWordScale;
    const double content = std::max(0.0, layout.contentWidth());
    const QColor colour = QColor::fromRgba(kWordSelectionColor);
    wordPlacedFragments(layout, [&](const WordFragment &fragment, double fragmentTop) {
        const WordBlockPainter &block = m_view.blockPainter(fragment.block, content, std::nullopt);
        const QRectF window(left, fragmentTop, content, fragment.height);
        for (const QRectF &rect : block.rangeRects([this](const WordParagraph &paragraph) {
                 return m_view.selectedRange(paragraph);
             })) {
            // The painter answers for its whole block, so each box is cut to the fragment's
            // window; a paragraph split over two pages is marked on each with its own lines.
            const QRectF placed = rect.translated(left, fragmentTop - fragment.top) & window;
            if (!placed.isEmpty())
                painter.fillRect(placed, colour);
        }
        return true;
    });
}

std::optional<WordTextPoint> WordPagesWidget::textPointAt(QPoint point) const
{
    const auto &pages = m_view.paginator().pages();
    if (pages.empty())
        return std::nullopt;
    const double zoom = m_view.zoom();
    // indexAt can name the page still being laid out, which has no layout; the last finished page
    // is used instead.
    const int index =
        std::min(m_view.extents().indexAt(point.y() + verticalScrollBar()->value(), zoom),
                 int(pages.size()) - 1);
    const WordPageLayout &layout = pages[std::size_t(index)];
    const QPointF local = (QPointF(point) - pageOrigin(index, layout.width)) / zoom;
    const double left = layout.page.marginLeft * kWordScale;
    const double content = std::max(0.0, layout.contentWidth());
    // The fragment at the point's height, else the nearest one above or below it.
    const WordFragment *chosen = nullptr;
    double chosenTop = 0;
    wordPlacedFragments(layout, [&](const WordFragment &fragment, double top) {
        // The first fragment serves points above the body, and later ones replace it while the
        // point is at or below their top. With fragments at 100 to 150 and 160 to 190, a point at
        // 155 keeps the first.
        if (!chosen || local.y() >= top) {
            chosen = &fragment;
            chosenTop = top;
        }
        return local.y() >= top + fragment.height;
    });
    if (!chosen)
        return std::nullopt;
    // Half a unit is held back so that the point stays within the fragment's last line. The lower
    // limit of 0 keeps the bounds of clamp in order for a very thin fragment.
    const double inY =
        std::clamp(local.y(), chosenTop, chosenTop + std::max(0.0, chosen->height - 0.5));
    const double inX = std::clamp(local.x(), left, left + content);
    const WordBlockPainter &block = m_view.blockPainter(chosen->block, content, std::nullopt);
    const std::optional<WordBlockHit> hit =
        block.hit(QPointF(inX - left, inY - chosenTop + chosen->top));
    if (!hit)
        return std::nullopt;
    const WordFindUnits &units = m_view.findUnits();
    const auto found = units.indexOf.find(hit->paragraph);
    if (found == units.indexOf.end())
        return std::nullopt;
    return WordTextPoint{found->second, hit->offset};
}

} // namespace orvo
