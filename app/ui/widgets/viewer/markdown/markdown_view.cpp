/*
 * Takes a Markdown file from parse to display and keeps rendered blocks and source behind one
 * viewer interface. The constructor starts load(), which ends in a model, an error or a fallback
 * note, and updateBody() picks the page from that state whether buildBody() ran before or after.
 * While sourceShown() holds, find, zoom, sidebar and notes go to the inner code view. Code blocks
 * ask for highlighting as they are laid out or painted, and a short queue of jobs answers later.
 * dispose() cancels the outstanding work, and resumed coroutines check for it.
 */
#include "ui/widgets/viewer/markdown/markdown_view.h"

#include "services/viewer/text/code_document.h"
#include "ui/home/home_tasks.h"
#include "ui/widgets/transient_notice.h"
#include "ui/widgets/viewer/code/code_view.h"
#include "ui/widgets/viewer/code/text_view_support.h"
#include "ui/widgets/viewer/markdown/markdown_block_list.h"
#include "ui/widgets/viewer/markdown/markdown_outline.h"
#include "ui/widgets/viewer/viewer_links.h"
#include "ui/widgets/viewer/viewer_states.h"
#include "ui/widgets/viewer/viewer_toolbar.h"

#include <QStackedLayout>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace orvo {

namespace {

const QString kMdNotRenderedNote =
    QStringLiteral("This Markdown file could not be rendered, so its source is shown.");
const QString kMdTooLargePartNote =
    QStringLiteral("This file is shown as source because part of it is too large to render.");
const QString kMdUnavailableTip =
    QStringLiteral("Rendered view unavailable: part of this file is too large to render");

} // namespace

MarkdownView::MarkdownView(ViewerDocument document)
    : m_file(std::move(document)), m_writeClipboard(writeTextViewClipboard)
{
    // A QCoro task starts at once, so load() runs up to its co_await inside this constructor.
    // Members it uses before that point must already be initialized.
    home_tasks::detach(load(), "rendering a Markdown file");
}

MarkdownView::~MarkdownView()
{
    dispose();
    // The button is made without a parent. If a toolbar adopted and deleted it, the QPointer is
    // null and this delete does nothing.
    delete m_toggleButton.data();
}

void MarkdownView::setClipboardWriter(std::function<bool(const QString &)> writer)
{
    // Copied here and moved only below: the kept copy is what ensureSource() gives to a code view
    // created later.
    m_writeClipboard = writer;
    if (m_source)
        m_source->setClipboardWriter(std::move(writer));
}

QCoro::Task<> MarkdownView::load()
{
    m_parseJob = std::make_unique<MarkdownParseJob>(startMarkdownParseJob(m_file.bytes));
    // The view can be destroyed while the parse is awaited. The guard tells that afterwards, and
    // the await uses a local copy of the job because m_parseJob dies with the view.
    const QPointer<MarkdownView> self(this);
    const MarkdownParseJob job = *m_parseJob;
    MarkdownDocumentHandle document;
    std::optional<QString> failure;
    bool rejected = false;
    try {
        document = co_await job.future();
    } catch (const MarkdownParseCancelled &) {
        // Returns without touching a member, since cancelling also happens in the destructor and
        // the view may be gone by now.
        co_return;
    } catch (const CodeDocumentRejected &error) {
        // A rejected file ends on the error page through fail(). The failures caught below still
        // let the source be shown.
        failure = error.message();
        rejected = true;
    } catch (const MarkdownNotRendered &error) {
        failure = error.message();
    } catch (const std::exception &) {
        failure = kMdNotRenderedNote;
    }
    // The guard must be tested first: m_disposed is itself a member and cannot be read once the
    // view is gone.
    if (!self || m_disposed)
        co_return;
    m_parseJob.reset();
    if (failure) {
        if (rejected)
            fail(*failure);
        else
            fallBack(*failure);
        co_return;
    }
    if (!document)
        co_return;
    // m_model stays null on this path, so toggleSource() refuses to switch and toolbarExtras()
    // offers a button that does nothing.
    if (!document->renderable) {
        m_renderUnavailable = true;
        fallBack(kMdTooLargePartNote);
        co_return;
    }
    m_model = document;
    m_allSelected = false;
    // A query typed during the parse found no model to search. Its matches are made before the
    // block list is created, and one changed() covers both.
    if (!m_query.isEmpty())
        computeMatches();
    updateBody();
    emit changed();
}

void MarkdownView::fail(const QString &sentence)
{
    if (m_disposed)
        return;
    m_error = sentence;
    updateBody();
    emit changed();
}

void MarkdownView::fallBack(const QString &note)
{
    if (m_disposed)
        return;
    // Setting the note makes sourceShown() true, so it has to come before updateBody() chooses the
    // page.
    m_fallbackNote = note;
    ensureSource();
    updateBody();
    emit changed();
}

// Creates the inner code view on first need and then keeps it, so switching back and forth returns
// to the same object instead of loading the file again.
void MarkdownView::ensureSource()
{
    if (m_source)
        return;
    m_source = std::make_unique<CodeView>(m_file);
    m_source->setClipboardWriter(m_writeClipboard);
    if (m_notice)
        m_source->setNoticeSink(m_notice);
    connect(m_source.get(), &ViewerView::changed, this, &MarkdownView::onSourceChanged);
}

void MarkdownView::onSourceChanged()
{
    // Runs once, when the code view first has its document: a query entered earlier is searched
    // now. Later changes are only passed on.
    if (!m_sourceReady && m_source && m_source->document()) {
        m_sourceReady = true;
        if (sourceShown() && !m_query.isEmpty())
            m_source->findNow(m_query);
    }
    emit changed();
}

QWidget *MarkdownView::buildBody(QWidget *parent, ViewerHost &host)
{
    // Kept because the source page may be built much later, on a fallback or a toggle, and needs
    // the host then.
    m_host = &host;
    m_container = makeTextViewContainer(parent, QStringLiteral("markdown-view"), m_stack);
    updateBody();
    return m_container;
}

void MarkdownView::updateBody()
{
    // Before buildBody() there is no page to switch. The state stays in the members and is applied
    // when buildBody() calls this.
    if (!m_container)
        return;
    // An error wins over the source display, even if the source was asked for.
    if (!m_error && sourceShown()) {
        ensureSource();
        if (!m_sourceBody && m_host) {
            m_sourceBody = m_source->buildBody(m_container, *m_host);
            m_stack->addWidget(m_sourceBody);
        }
        if (m_sourceBody)
            m_stack->setCurrentWidget(m_sourceBody);
        return;
    }
    // The helper works on a plain pointer while the member is a QPointer, so the value goes
    // through a local and is stored back afterwards.
    QWidget *page = m_placeholder;
    const bool placeholder =
        showTextViewPlaceholder(m_stack, page, m_error, m_model != nullptr, m_host);
    m_placeholder = page;
    if (placeholder)
        return;
    if (!m_blocks) {
        m_blocks = new MarkdownBlockList(*this, m_container);
        m_stack->addWidget(m_blocks);
    }
    // The list becomes current before the placeholder is deleted, so the stack never has to pick
    // another page by itself. The QPointer then reads null.
    m_stack->setCurrentWidget(m_blocks);
    delete m_placeholder.data();
}

void MarkdownView::notice(const QString &text) const
{
    // An installed sink replaces the on-screen notice. With neither a sink nor a container the
    // text is dropped.
    if (m_notice)
        m_notice(text);
    else if (m_container)
        showTransientNotice(m_container, text, 4000, 24);
}

// Contract members that follow the display.

bool MarkdownView::supportsFind() const
{
    // The source can be searched only after its document has loaded; until then find is reported
    // as unsupported.
    if (sourceShown())
        return m_source && m_source->document();
    return m_model != nullptr;
}

int MarkdownView::matchCount() const
{
    if (sourceShown())
        return m_source ? m_source->matchCount() : 0;
    return int(m_matches.size());
}

int MarkdownView::currentMatch() const
{
    if (sourceShown())
        return m_source ? m_source->currentMatch() : -1;
    return m_current;
}

bool MarkdownView::matchCountCapped() const
{
    if (sourceShown())
        return m_source && m_source->matchCountCapped();
    return m_matchesCapped;
}

double MarkdownView::zoom() const
{
    if (sourceShown())
        return m_source ? m_source->zoom() : 1.0;
    return m_zoom;
}

void MarkdownView::setZoom(double zoom)
{
    // m_zoom is left alone here, so the rendered text and the source each keep their own zoom.
    if (sourceShown()) {
        if (m_source)
            m_source->setZoom(zoom);
        return;
    }
    // A request for 3.0 becomes 2.5. If the zoom is already 2.5, the difference is 0 and the
    // costly relayout is skipped.
    const double clamped = std::clamp(zoom, kMarkdownMinZoom, kMarkdownMaxZoom);
    if (std::abs(clamped - m_zoom) < 0.001)
        return;
    m_zoom = clamped;
    if (m_blocks)
        m_blocks->relayout();
    emit changed();
}

QList<ViewerSidebarTab> MarkdownView::sidebarTabs() const
{
    if (sourceShown())
        return m_source ? m_source->sidebarTabs() : QList<ViewerSidebarTab>();
    if (!m_model || m_model->headings.empty())
        return {};
    // The tab's factory may be called after the view is gone, hence the guard. The cast is needed
    // because the outline takes a non-const view.
    const QPointer<MarkdownView> guard(const_cast<MarkdownView *>(this));
    return {ViewerSidebarTab{QStringLiteral("Outline"), [guard](QWidget *parent) -> QWidget * {
                                 if (!guard || !guard->model())
                                     return nullptr;
                                 return new MarkdownOutline(*guard, parent);
                             }}};
}

QList<QWidget *> MarkdownView::toolbarExtras() const
{
    QList<QWidget *> extras;
    MarkdownView *self = const_cast<MarkdownView *>(this);
    // One button is reused and set up afresh on each call. It is inert when part of the file is
    // too large, a toggle when a model exists, and absent while loading, after an error or after
    // other fallbacks.
    if (m_renderUnavailable) {
        if (!m_toggleButton)
            m_toggleButton = new ViewerToolButton(kMdUnavailableTip, QStringLiteral("article"), 17);
        m_toggleButton->setTooltipText(kMdUnavailableTip);
        m_toggleButton->setOnPressed({});
        extras << m_toggleButton;
    } else if (m_model && !m_fallbackNote) {
        if (!m_toggleButton)
            m_toggleButton =
                new ViewerToolButton(QStringLiteral("Show source"), QStringLiteral("code"), 17);
        m_toggleButton->setObjectName(QStringLiteral("markdown-source-button"));
        m_toggleButton->setTooltipText(m_showSource ? QStringLiteral("Show rendered")
                                                    : QStringLiteral("Show source"));
        m_toggleButton->setIconName(m_showSource ? QStringLiteral("article")
                                                 : QStringLiteral("code"));
        m_toggleButton->setSelected(m_showSource);
        // The raw pointer is enough because the view's destructor deletes the button, so this
        // handler cannot outlive the view.
        m_toggleButton->setOnPressed([self] { self->toggleSource(); });
        extras << m_toggleButton;
    }
    if (sourceShown() && m_source)
        extras << m_source->toolbarExtras();
    return extras;
}

std::optional<QString> MarkdownView::partialNote() const
{
    if (sourceShown())
        return m_source ? m_source->partialNote() : std::nullopt;
    if (m_model && m_model->truncated)
        return QStringLiteral("Showing the first ") + codeGroupDigits(kMarkdownMaxLines) +
               QStringLiteral(" lines");
    return std::nullopt;
}

std::optional<QString> MarkdownView::infoNote() const
{
    if (sourceShown()) {
        // The reason for the fallback takes precedence over a note of the code view, since only
        // one can be returned.
        if (m_fallbackNote)
            return m_fallbackNote;
        return m_source ? m_source->infoNote() : std::nullopt;
    }
    return m_model ? m_model->encodingNote : std::nullopt;
}

void MarkdownView::toggleSource()
{
    // Without a model, or after a fallback, there is no rendered page to switch to.
    if (!m_model || m_fallbackNote)
        return;
    m_showSource = !m_showSource;
    m_allSelected = false;
    if (m_showSource) {
        // A delayed search still waiting was meant for the rendered blocks and must not run while
        // the source is shown.
        m_findDebouncer.cancel();
        ensureSource();
        // If the source is still loading, onSourceChanged() runs the query once the document is
        // there.
        if (m_sourceReady && !m_query.isEmpty())
            m_source->findNow(m_query);
    }
    updateBody();
    emit changed();
    // The query may have changed while the source was shown, when find() leaves the rendered
    // matches alone. Searching after updateBody() means the block list exists and can scroll to
    // the match.
    if (!m_showSource && !m_query.isEmpty())
        runSearch(true);
}

// Find.

void MarkdownView::find(const QString &query)
{
    m_query = query;
    if (sourceShown()) {
        m_findDebouncer.cancel();
        if (m_source)
            m_source->find(query);
        return;
    }
    // Typing restarts the search only through the debouncer; runSearch() then reads m_query, not
    // the text passed here.
    m_findDebouncer.schedule(query, [this] { runSearch(true); });
}

void MarkdownView::runSearch(bool reveal)
{
    if (m_disposed)
        return;
    computeMatches();
    if (m_blocks)
        m_blocks->repaintBlocks();
    emit changed();
    if (reveal && m_current >= 0)
        revealMatch();
}

void MarkdownView::computeMatches()
{
    m_matches.clear();
    m_matchesByRun.clear();
    m_matchesCapped = false;
    m_current = -1;
    // A query of nothing but spaces leaves the results empty. Any other query is passed on
    // untrimmed.
    if (!m_model || m_query.trimmed().isEmpty())
        return;
    // One text per run, in document order.
    std::vector<std::pair<int, const MarkdownRun *>> runs;
    for (size_t i = 0; i < m_model->blocks.size(); ++i)
        for (const MarkdownRun *run : markdownBlockRuns(*m_model->blocks[i]))
            runs.emplace_back(int(i), run);
    // A unit is an index into runs, which leads back to the block. If block 0 has two runs and
    // block 1 has one, unit 2 is the run of block 1.
    const ViewerFindResult<MarkdownMatch> found = findInTexts<MarkdownMatch>(
        m_query, int(runs.size()), [&runs](int unit) { return runs[size_t(unit)].second->text; },
        [&runs](int unit, int start, int end) {
            return MarkdownMatch{runs[size_t(unit)].first, runs[size_t(unit)].second, start, end};
        });
    m_matches.assign(found.matches.begin(), found.matches.end());
    m_matchesCapped = found.capped;
    // The same matches grouped by run, so that a run's matches are found without scanning the
    // whole list. The number stored with each lets it be compared with m_current.
    for (size_t i = 0; i < m_matches.size(); ++i)
        m_matchesByRun[m_matches[i].run].emplace_back(int(i), m_matches[i]);
    m_current = m_matches.empty() ? -1 : 0;
}

const std::vector<std::pair<int, MarkdownMatch>> *
MarkdownView::matchesOfRun(const MarkdownRun *run) const
{
    const auto found = m_matchesByRun.constFind(run);
    // The pointer leads into the hash and is good only until the next computeMatches().
    return found == m_matchesByRun.constEnd() ? nullptr : &*found;
}

void MarkdownView::nextMatch()
{
    if (sourceShown()) {
        if (m_source)
            m_source->nextMatch();
        return;
    }
    if (m_matches.empty())
        return;
    // Wraps at the end: with three matches, 2 is followed by 0.
    m_current = (m_current + 1) % int(m_matches.size());
    if (m_blocks)
        m_blocks->repaintBlocks();
    emit changed();
    revealMatch();
}

void MarkdownView::previousMatch()
{
    if (sourceShown()) {
        if (m_source)
            m_source->previousMatch();
        return;
    }
    if (m_matches.empty())
        return;
    const int count = int(m_matches.size());
    // Adding count first keeps the left side from going negative: with three matches, 0 gives (0 +
    // 3 - 1) % 3 = 2, whereas -1 % 3 would be -1 in C++.
    m_current = (m_current + count - 1) % count;
    if (m_blocks)
        m_blocks->repaintBlocks();
    emit changed();
    revealMatch();
}

void MarkdownView::revealMatch()
{
    if (m_current < 0 || !m_blocks)
        return;
    const MarkdownMatch &match = m_matches[size_t(m_current)];
    m_blocks->revealBlock(match.blockIndex, match.run, match.start);
}

void MarkdownView::revealBlock(int blockIndex)
{
    if (m_blocks)
        m_blocks->revealBlock(blockIndex);
}

// Code blocks.

HighlightResult MarkdownView::highlightFor(const MarkdownCodeBlock &block, int blockIndex)
{
    // Returns a finished result or an empty one, and queues the fence when it is new. Finished,
    // refused, running and waiting fences are ruled out in turn, so repeated calls queue a fence
    // once.
    const MarkdownFence *fence = block.fence.get();
    const auto found = m_highlights.find(fence);
    if (found != m_highlights.end())
        return found->second;
    if (m_unhighlightable.count(fence) || m_highlightJobs.count(fence))
        return {};
    for (auto &[wanted, blocks] : m_highlightWanted)
        if (wanted.get() == fence) {
            // Several blocks can wait for one fence; a single one still built is enough for
            // pumpHighlights() to start the job.
            blocks.insert(blockIndex);
            return {};
        }
    // Refusals are remembered, so the language and size checks are not repeated on later calls.
    // Lines are newlines plus one: text with two newlines counts as three.
    const std::optional<QString> language = markdownFenceLanguage(block.info());
    if (!language || codeUtf8Length(fence->text) > kCodeHighlightMaxUtf8 ||
        fence->text.count(u'\n') + 1 > kCodeDocumentMaxLines) {
        m_unhighlightable.insert(fence);
        return {};
    }
    m_highlightWanted.emplace_back(block.fence, std::set<int>{blockIndex});
    // The flag lets all requests made before the timer fires share one pump.
    if (!m_pumpScheduled) {
        m_pumpScheduled = true;
        // Never inside the paint that asked.
        QTimer::singleShot(0, this, [this] {
            m_pumpScheduled = false;
            pumpHighlights();
        });
    }
    return {};
}

// Fills free job slots from the front of the queue, oldest request first. Each finished job calls
// it again, so the queue drains without further timers.
void MarkdownView::pumpHighlights()
{
    while (!m_disposed && int(m_highlightJobs.size()) < kMarkdownHighlightJobs &&
           !m_highlightWanted.empty()) {
        // Copied out, not referenced, because the erase below destroys the queue's entry.
        auto [fence, blocks] = m_highlightWanted.front();
        m_highlightWanted.erase(m_highlightWanted.begin());
        bool built = false;
        for (int index : blocks)
            built = built || (m_blocks && m_blocks->isBuilt(index));
        if (!built)
            continue; // asked again when one of its blocks is laid out again
        // Dereferenced without a test because highlightFor() queues a fence only after finding its
        // language.
        const QString language = *markdownFenceLanguage(fence->info);
        auto job = std::make_shared<HighlightJob>(startHighlightJob(fence->text, language));
        // Entered before the coroutine starts: with a job already finished, the coroutine could
        // reach its erase at once, and a later insert would hold the slot forever.
        m_highlightJobs[fence.get()] = job;
        const QPointer<MarkdownView> self(this);
        // The lambda captures nothing on purpose. Parameters are copied into the coroutine's
        // frame, while captures would vanish with the temporary lambda at the first suspension.
        home_tasks::detach(
            [](QPointer<MarkdownView> self, std::shared_ptr<const MarkdownFence> fence,
               std::shared_ptr<HighlightJob> job) -> QCoro::Task<> {
                HighlightResult lines;
                bool failed = false;
                try {
                    lines = co_await job->future();
                } catch (const HighlightCancelled &) {
                } catch (const std::exception &) {
                    failed = true;
                }
                if (!self)
                    co_return;
                // Frees the slot before pumpHighlights() counts the running jobs. After dispose()
                // the map is already empty and the erase does nothing.
                self->m_highlightJobs.erase(fence.get());
                if (self->m_disposed)
                    co_return;
                // A cancelled job has no lines and is not marked failed, so its fence may be asked
                // for again. A failed one is refused from then on.
                if (lines) {
                    self->m_highlights[fence.get()] = lines;
                    if (self->m_blocks)
                        for (int index : self->m_blocks->builtBlocks()) {
                            const MarkdownBlock &block = *self->m_model->blocks[size_t(index)];
                            if (block.kind == MarkdownBlock::Kind::code &&
                                static_cast<const MarkdownCodeBlock &>(block).fence == fence)
                                self->m_blocks->relayoutBlock(index);
                        }
                    emit self->changed();
                } else if (failed) {
                    self->m_unhighlightable.insert(fence.get());
                }
                self->pumpHighlights();
            }(self, fence, job),
            "highlighting a Markdown code block");
    }
}

void MarkdownView::copyCode(const MarkdownFence &fence)
{
    notice(writeClipboard(fence.text) ? QStringLiteral("Copied code.")
                                      : QStringLiteral("Could not copy."));
}

void MarkdownView::openLink(const QUrl &url)
{
    if (m_openLink) {
        m_openLink(url);
        return;
    }
    // Confirming can outlast the view, so the callback reports when the view is gone or disposed
    // instead of relying on this.
    const QPointer<MarkdownView> self(this);
    home_tasks::detach(
        confirmAndOpenViewerLink(m_container, url, [self] { return !self || self->m_disposed; }),
        "opening a Markdown link");
}

void MarkdownView::dispose()
{
    if (m_disposed)
        return;
    // Set before anything is cancelled, so that a coroutine resumed by a cancel sees it and stops.
    // The early return above makes the destructor's second call harmless.
    m_disposed = true;
    m_findDebouncer.cancel();
    if (m_parseJob)
        m_parseJob->cancel();
    // Moved to a local because a cancelled job's coroutine erases itself from the member map,
    // which must not be the one being iterated. A moved-from map has unspecified contents, hence
    // the clear().
    const auto jobs = std::move(m_highlightJobs);
    m_highlightJobs.clear();
    for (const auto &[fence, job] : jobs)
        job->cancel();
    if (m_source)
        m_source->dispose();
}

MarkdownBlockList *MarkdownView::blocks() const
{
    return m_blocks;
}

} // namespace orvo
