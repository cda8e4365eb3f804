/*
 * Runs the code view: it parses the file on a worker thread, derives the display lines and rows,
 * and hands them to the painted body, the find function and the highlighter. Rows, matches, the
 * current line and highlights refer to positions in the text on display, so a switch between raw
 * and formatted text has to renew or drop them before the body lays out again. Parsing,
 * formatting, highlighting and the stored wrap choice finish later and check m_disposed before
 * they show their result. State changes are announced through changed(), which the symbol list
 * follows.
 */
#include "ui/widgets/viewer/code/code_view.h"

#include "core/ignored_failure.h"
#include "ui/home/home_tasks.h"
#include "ui/widgets/transient_notice.h"
#include "ui/widgets/viewer/code/code_body.h"
#include "ui/widgets/viewer/code/code_symbol_list.h"
#include "ui/widgets/viewer/code/text_view_support.h"
#include "ui/widgets/viewer/viewer_states.h"
#include "ui/widgets/viewer/viewer_toolbar.h"

#include <QStackedLayout>
#include <QtConcurrent>

#include <algorithm>
#include <cmath>

namespace orvo {

namespace {

constexpr int kCodeNoticeMillis = 4000;
constexpr int kCodeNoticeInset = 24;
const QString kCodeMalformed =
    QStringLiteral("This file is malformed or unsupported. Save it to open the original.");

// A final line break ends the last line instead of opening another: "a\nb" and "a\nb\n" both count
// 2, and an empty text counts 0.
int codeLineCount(const QString &text)
{
    if (text.isEmpty())
        return 0;
    return int(text.count(u'\n')) + (text.endsWith(u'\n') ? 0 : 1);
}

} // namespace

// Runs on a worker thread. These failures are turned into a sentence in the outcome, so that the
// finished handler gets a value to look at and not an exception from result().
CodeParseOutcome parseCodeDocumentOutcome(const QString &fileName, const QByteArray &bytes)
{
    CodeParseOutcome outcome;
    try {
        outcome.document = std::make_shared<const CodeDocument>(parseCodeDocument(fileName, bytes));
    } catch (const CodeDocumentRejected &rejected) {
        outcome.error = rejected.message();
    } catch (const std::exception &) {
        outcome.error = kCodeMalformed;
    }
    return outcome;
}

QString codeGroupDigits(qint64 value)
{
    QString digits = QString::number(value < 0 ? -value : value);
    // Works from the right so that the positions still to come stay valid: 1234567 becomes
    // 1234,567 and then 1,234,567. The sign is added last and so does not count as a digit.
    for (qsizetype at = digits.size() - 3; at > 0; at -= 3)
        digits.insert(at, u',');
    return value < 0 ? u'-' + digits : digits;
}

CodeView::CodeView(ViewerDocument document)
    : m_file(std::move(document)), m_writeClipboard(writeTextViewClipboard)
{
    // The parse and the wrap choice may arrive in either order, and before or after buildBody;
    // updateBody copes with each case.
    load();
    home_tasks::detach(loadWrap(), "reading the code view's wrap choice");
}

CodeView::~CodeView()
{
    // Comes first, so that late results find m_disposed set. The buttons were created without a
    // parent and are therefore deleted here.
    dispose();
    delete m_formatButton.data();
    delete m_wrapButton.data();
    delete m_copyButton.data();
}

void CodeView::load()
{
    m_parsing = std::make_unique<QFutureWatcher<CodeParseOutcome>>();
    // With the view as context, the handler runs on the view's thread and is dropped when the view
    // is destroyed.
    connect(m_parsing.get(), &QFutureWatcherBase::finished, this, [this] {
        const CodeParseOutcome outcome = m_parsing->result();
        if (m_disposed)
            return;
        if (!outcome.document) {
            fail(outcome.error.isEmpty() ? kCodeMalformed : outcome.error);
            return;
        }
        m_document = outcome.document;
        m_shownLineCount = codeLineCount(m_document->text);
        // The full text is counted separately just when it was cut; otherwise the two counts are
        // the same.
        m_totalLineCount =
            m_document->truncated ? codeLineCount(m_document->fullText) : m_shownLineCount;
        // The order matters: the body lays out from the rows made here, and requestHighlight
        // checks the number of display lines.
        setDisplayLines();
        updateBody();
        emit changed();
        requestHighlight();
    });
    // Set after the connection is made, so that a parse that ends at once is still noticed.
    m_parsing->setFuture(
        QtConcurrent::run(parseCodeDocumentOutcome, m_file.filename, m_file.bytes));
}

QCoro::Task<> CodeView::loadWrap()
{
    if (!m_file.prefs)
        co_return;
    // The view can be destroyed while the coroutine waits, so after the wait nothing of it may be
    // touched until this guard has been checked.
    const QPointer<CodeView> self(this);
    FileViewerPrefs *prefs = m_file.prefs;
    bool wrap = true;
    try {
        wrap = co_await prefs->wrapLines();
    } catch (const std::exception &) {
        // When the choice cannot be read, the view keeps the wrap mode it has.
        co_return;
    }
    // A toggle made during the wait wins over the stored choice, and an equal choice needs no new
    // layout.
    if (!self || m_disposed || m_wrapChanged || wrap == m_wrap)
        co_return;
    m_wrap = wrap;
    updateBody();
    emit changed();
}

void CodeView::fail(const QString &sentence)
{
    if (m_disposed)
        return;
    m_error = sentence;
    updateBody();
    emit changed();
}

QString CodeView::displayText() const
{
    if (!m_document)
        return {};
    if (m_formatted && m_formattedCode)
        return m_formattedCode->text;
    return m_document->text;
}

void CodeView::setDisplayLines()
{
    QStringList lines = displayText().split(u'\n');
    // "a\nb\n" splits into three parts, of which the empty last one goes, in line with
    // codeLineCount. The size check leaves an empty text with one empty line.
    if (lines.size() > 1 && lines.back().isEmpty())
        lines.removeLast();
    // Lines ending in CR LF lose the CR, so it is neither drawn nor found by a search.
    for (QString &line : lines)
        if (line.endsWith(u'\r'))
            line.chop(1);
    m_displayLines = std::move(lines);
    // Rows hold line indices and offsets into these lines and must be rebuilt with them.
    m_rows = splitCodeRows(m_displayLines);
    m_maxColumns = 0;
    for (int row = 0; row < m_rows.length(); ++row) {
        const QString &line = m_displayLines[m_rows.lineOf(row)];
        int columns = m_rows.endOf(row) - m_rows.startOf(row);
        // A tab counts as four columns wherever it stands, one for the character and three more
        // here: a row of one tab and "ab" has 3 + 3 = 6.
        for (int i = m_rows.startOf(row); i < m_rows.endOf(row); ++i)
            columns += line[i] == u'\t' ? 3 : 0;
        m_maxColumns = std::max(m_maxColumns, columns);
    }
}

QWidget *CodeView::buildBody(QWidget *parent, ViewerHost &host)
{
    m_host = &host;
    m_container = makeTextViewContainer(parent, QStringLiteral("code-view"), m_stack);
    // An earlier body and placeholder belong to the earlier container, so both are let go and
    // updateBody makes new ones in this container.
    m_lines = nullptr;
    m_placeholder = nullptr;
    updateBody();
    return m_container;
}

void CodeView::updateBody()
{
    // A parse can finish before the view has been built; buildBody calls this again once there is
    // a container.
    if (!m_container)
        return;
    // Passed as a plain pointer and stored back afterwards, because the helper may replace the
    // page.
    QWidget *page = m_placeholder;
    const bool placeholder =
        showTextViewPlaceholder(m_stack, page, m_error, m_document != nullptr, m_host);
    m_placeholder = page;
    if (placeholder)
        return;
    if (!m_lines) {
        m_lines = new CodeBody(*this, m_container);
        m_stack->addWidget(m_lines);
    }
    m_lines->relayout();
    m_stack->setCurrentWidget(m_lines);
    // Deleted after the stack has switched to the body, so the page on show is not the one
    // removed.
    delete m_placeholder.data();
}

void CodeView::notice(const QString &text) const
{
    // A notice handler, when set, takes the place of the transient notice; with neither handler
    // nor container the text is dropped.
    if (m_notice)
        m_notice(text);
    else if (m_container)
        showTransientNotice(m_container, text, kCodeNoticeMillis, kCodeNoticeInset);
}

void CodeView::setZoom(double zoom)
{
    const double clamped = std::clamp(zoom, kCodeViewMinZoom, kCodeViewMaxZoom);
    // Zooming further at either limit clamps to the present value and ends here, without a new
    // layout.
    if (std::abs(clamped - m_zoom) < 0.001)
        return;
    m_zoom = clamped;
    if (m_lines)
        m_lines->relayout();
    emit changed();
}

std::optional<QString> CodeView::partialNote() const
{
    if (!m_document)
        return std::nullopt;
    // The formatted text has its own cut, so the raw document's truncation is not mentioned while
    // it is shown.
    if (m_formatted) {
        if (m_formattedCode && m_formattedCode->truncated)
            return QStringLiteral("Showing the first ") + codeGroupDigits(m_displayLines.size()) +
                   QStringLiteral(" formatted lines");
        return std::nullopt;
    }
    if (m_document->truncated)
        return QStringLiteral("Showing the first ") + codeGroupDigits(m_shownLineCount) +
               QStringLiteral(" lines");
    return std::nullopt;
}

std::optional<QString> CodeView::infoNote() const
{
    if (!m_document)
        return std::nullopt;
    QStringList parts;
    if (m_document->fullText.isEmpty())
        parts << QStringLiteral("This file is empty");
    if (m_document->encodingNote)
        parts << *m_document->encodingNote;
    // A file without a known language gets no such note, whatever its size.
    if (m_document->language && !m_document->highlightable)
        parts << QStringLiteral("Syntax highlighting is off for very large files.");
    if (parts.isEmpty())
        return std::nullopt;
    return parts.join(QStringLiteral(" · "));
}

QList<QWidget *> CodeView::toolbarExtras() const
{
    if (!m_document)
        return {};
    QList<QWidget *> extras;
    // After a failed attempt the format button is no longer offered.
    if (m_document->format && !m_formatFailed) {
        // The buttons are made once and handed out again on later calls; updateButtons then sets
        // the labels and handlers that depend on state.
        if (!m_formatButton) {
            m_formatButton = new ViewerToolButton(QStringLiteral("Show formatted"),
                                                  QStringLiteral("format_align_left"), 17);
            m_formatButton->setObjectName(QStringLiteral("code-format-button"));
        }
        extras << m_formatButton;
    }
    if (!m_wrapButton) {
        m_wrapButton = new ViewerToolButton(QStringLiteral("Disable line wrapping"),
                                            QStringLiteral("wrap_text"), 17);
        m_wrapButton->setObjectName(QStringLiteral("code-wrap-button"));
    }
    extras << m_wrapButton;
    if (!m_copyButton) {
        m_copyButton =
            new ViewerToolButton(QStringLiteral("Copy all"), QStringLiteral("copy_all"), 17);
        m_copyButton->setObjectName(QStringLiteral("code-copy-all-button"));
        CodeView *self = const_cast<CodeView *>(this);
        m_copyButton->setOnPressed([self] { self->copyAll(); });
    }
    extras << m_copyButton;
    updateButtons();
    return extras;
}

void CodeView::updateButtons() const
{
    CodeView *self = const_cast<CodeView *>(this);
    if (m_formatButton) {
        m_formatButton->setTooltipText(m_formatted ? QStringLiteral("Show raw")
                                                   : QStringLiteral("Show formatted"));
        m_formatButton->setIconName(m_formatted ? QStringLiteral("notes")
                                                : QStringLiteral("format_align_left"));
        m_formatButton->setSelected(m_formatted);
        // While the formatter runs the button has an empty handler, which toggleFormatted backs up
        // with its own check.
        m_formatButton->setOnPressed(
            m_formatting ? std::function<void()>()
                         : std::function<void()>([self] { self->toggleFormatted(); }));
    }
    if (m_wrapButton) {
        m_wrapButton->setTooltipText(m_wrap ? QStringLiteral("Disable line wrapping")
                                            : QStringLiteral("Enable line wrapping"));
        m_wrapButton->setSelected(m_wrap);
        m_wrapButton->setOnPressed([self] { self->toggleWrap(); });
    }
}

QList<ViewerSidebarTab> CodeView::sidebarTabs() const
{
    // Symbol lines come from the parsed document and need not match the formatted lines, so the
    // tab is left out there.
    if (!m_document || m_document->symbols.empty() || m_formatted)
        return {};
    CodeView *self = const_cast<CodeView *>(this);
    // The tab's factory may be called later than this method, when the view could be gone.
    const QPointer<CodeView> guard(self);
    return {ViewerSidebarTab{QStringLiteral("Symbols"), [guard](QWidget *parent) -> QWidget * {
                                 if (!guard)
                                     return nullptr;
                                 return new CodeSymbolList(*guard, parent);
                             }}};
}

void CodeView::toggleFormatted()
{
    if (!m_document || !m_document->format || m_formatting || m_formatFailed)
        return;
    // The first press just starts the formatter and returns. Its finished handler stores the
    // result and calls this method again, which then gets past this block; later presses reuse the
    // stored text.
    if (!m_formattedCode) {
        m_formatting = true;
        updateButtons();
        emit changed();
        m_formattingWatcher = std::make_unique<QFutureWatcher<std::optional<FormattedCode>>>();
        connect(m_formattingWatcher.get(), &QFutureWatcherBase::finished, this, [this] {
            std::optional<FormattedCode> formatted = m_formattingWatcher->result();
            if (m_disposed)
                return;
            // Has to be cleared before the call below, which would otherwise return at its first
            // check.
            m_formatting = false;
            if (!formatted) {
                m_formatFailed = true;
                emit changed();
                return;
            }
            m_formattedCode = std::move(formatted);
            toggleFormatted();
        });
        // The worker gets its own copies and does not reach into the view.
        const QString text = m_document->text;
        const CodeFormat format = *m_document->format;
        m_formattingWatcher->setFuture(QtConcurrent::run([text, format] {
            try {
                return formatCode(text, format);
            } catch (const std::exception &) {
                return std::optional<FormattedCode>();
            }
        }));
        return;
    }
    m_formatted = !m_formatted;
    // The current line and the selection are positions in the text being left, so they are
    // dropped.
    m_currentLine.reset();
    m_wholeSelected = false;
    // The lines come first because computeMatches searches them, and both must be ready before the
    // body lays out.
    setDisplayLines();
    computeMatches();
    if (m_lines) {
        m_lines->clearSelection();
        m_lines->relayout();
        m_lines->scrollToTop();
    }
    updateButtons();
    emit changed();
    requestHighlight();
}

void CodeView::toggleWrap()
{
    m_wrap = !m_wrap;
    // Tells loadWrap that a stored choice arriving late must not undo this one.
    m_wrapChanged = true;
    m_wholeSelected = false;
    if (m_lines)
        m_lines->relayout();
    updateButtons();
    emit changed();
    if (m_file.prefs)
        home_tasks::detach(m_file.prefs->setWrapLines(m_wrap), "storing the wrap choice");
    // Wrapping changes the row heights above the current line, which could push it out of view.
    if (m_currentLine)
        revealLine(*m_currentLine, std::nullopt);
}

void CodeView::copyAll()
{
    if (!m_document)
        return;
    // Takes the whole raw text, even when the view shows a cut or formatted one.
    if (!writeClipboard(m_document->fullText)) {
        notice(QStringLiteral("Could not copy."));
        return;
    }
    notice(m_document->truncated
               ? QStringLiteral("Copied all ") + codeGroupDigits(m_totalLineCount) +
                     QStringLiteral(" lines, including those not shown.")
               : QStringLiteral("Copied the whole file."));
}

void CodeView::setCurrentLine(int line)
{
    if (m_currentLine == line)
        return;
    m_currentLine = line;
    if (m_lines)
        m_lines->repaintRows();
    emit changed();
}

void CodeView::setWholeSelected(bool whole)
{
    m_wholeSelected = whole;
}

void CodeView::goToSymbol(int lineNumber)
{
    if (m_displayLines.isEmpty())
        return;
    // Symbol lines count from 1. In a text of 10 lines, 3 becomes index 2 and 12 is held at index
    // 9.
    const int line = std::clamp(lineNumber - 1, 0, int(m_displayLines.size()) - 1);
    setCurrentLine(line);
    revealLine(line, std::nullopt);
}

void CodeView::revealLine(int line, std::optional<int> column)
{
    if (line < 0 || line >= m_displayLines.size() || !m_lines)
        return;
    // A column is an offset in the line, whereas the body wants one in the row: if the row holding
    // column 2010 starts at 2000, it gets 10. Without a column, the line's first row is revealed
    // with no sideways target.
    m_lines->revealRow(
        m_rows.rowFor(line, column.value_or(0)),
        column ? std::optional<int>(*column - m_rows.startOf(m_rows.rowFor(line, *column)))
               : std::nullopt);
}

// Find.

void CodeView::find(const QString &query)
{
    // Stored at once although the search waits, so a switch of text in the meantime already
    // searches for the new query.
    m_query = query;
    m_finder.schedule(query, [this] { runSearch(); });
}

void CodeView::findNow(const QString &query)
{
    m_query = query;
    // A search still waiting would run after this one and set the current match back to the first.
    m_finder.cancel();
    runSearch();
}

void CodeView::runSearch()
{
    if (m_disposed)
        return;
    computeMatches();
    if (m_lines)
        m_lines->repaintRows();
    emit changed();
    if (m_currentMatch >= 0)
        revealMatch();
}

void CodeView::computeMatches()
{
    m_matches.clear();
    m_matchCountCapped = false;
    m_currentMatch = -1;
    // A query of nothing but blanks finds nothing; in other queries, blanks at the ends are kept
    // and searched for.
    if (m_query.trimmed().isEmpty() || !m_document)
        return;
    const QStringList &lines = m_displayLines;
    // Lines are searched one by one, so a match does not run over a line break, and its offsets
    // count from the start of its line.
    const ViewerFindResult<CodeMatch> found = findInTexts<CodeMatch>(
        m_query, int(lines.size()), [&lines](int unit) { return lines[unit]; },
        [](int unit, int start, int end) {
            return CodeMatch{unit, start, end};
        });
    m_matches.assign(found.matches.begin(), found.matches.end());
    m_matchCountCapped = found.capped;
    m_currentMatch = m_matches.empty() ? -1 : 0;
}

void CodeView::nextMatch()
{
    if (m_matches.empty())
        return;
    m_currentMatch = (m_currentMatch + 1) % int(m_matches.size());
    if (m_lines)
        m_lines->repaintRows();
    emit changed();
    revealMatch();
}

void CodeView::previousMatch()
{
    if (m_matches.empty())
        return;
    const int count = int(m_matches.size());
    // Adding the count first avoids a negative remainder: from match 0 of 5, (0 + 5 - 1) % 5 gives
    // 4.
    m_currentMatch = (m_currentMatch + count - 1) % count;
    if (m_lines)
        m_lines->repaintRows();
    emit changed();
    revealMatch();
}

void CodeView::revealMatch()
{
    if (m_currentMatch < 0 || m_currentMatch >= int(m_matches.size()))
        return;
    const CodeMatch &match = m_matches[size_t(m_currentMatch)];
    revealLine(match.line, match.start);
}

std::vector<std::pair<int, CodeMatch>> CodeView::matchesInRow(int line, int start, int end) const
{
    std::vector<std::pair<int, CodeMatch>> found;
    // The halving needs matches ordered by line and then by end. It lands on the first one that
    // reaches past the row's start.
    auto it = std::partition_point(m_matches.begin(), m_matches.end(), [&](const CodeMatch &m) {
        return m.line < line || (m.line == line && m.end <= start);
    });
    for (; it != m_matches.end() && it->line == line && it->start < end; ++it) {
        // A match over a row break is returned for both rows. [195, 205) gives [95, 100) in the
        // row [100, 200) and [0, 5) in the row [200, 300). The number paired with it is its index
        // among the matches, comparable with the current match.
        const int from = std::max(it->start, start);
        const int to = std::min(it->end, end);
        if (to > from)
            found.emplace_back(int(it - m_matches.begin()),
                               CodeMatch{line, from - start, to - start});
    }
    return found;
}

// Highlighting.

bool CodeView::canHighlightDisplay() const
{
    // The limits are tested on the text on display, since formatting can change its number of
    // lines and its size.
    return m_document && m_document->language && m_document->highlightable &&
           canHighlightLanguage(*m_document->language) &&
           m_displayLines.size() <= kCodeDocumentMaxLines &&
           codeUtf8Length(displayText()) <= kCodeHighlightMaxUtf8;
}

void CodeView::requestHighlight()
{
    const bool flag = m_formatted;
    // Slot 0 belongs to the raw text and slot 1 to the formatted one, so switching back and forth
    // reuses finished highlights. A failed slot is not tried again.
    if (m_highlights[flag ? 1 : 0] || m_failedHighlights[flag ? 1 : 0] || !canHighlightDisplay())
        return;
    // One job runs for the view at a time: a job for the same text is left to finish, one for the
    // other text is cancelled and replaced.
    if (m_highlightJob) {
        if (m_highlightJobFormatted == flag)
            return;
        m_highlightJob->cancel();
    }
    auto job =
        std::make_shared<HighlightJob>(startHighlightJob(displayText(), *m_document->language));
    m_highlightJob = job;
    m_highlightJobFormatted = flag;
    const QPointer<CodeView> self(this);
    // The lambda object is gone once this statement ends, while the coroutine may still be
    // waiting. View, job and flag are therefore parameters, which are copied into the coroutine's
    // frame; captures would dangle.
    home_tasks::detach(
        [](QPointer<CodeView> self, std::shared_ptr<HighlightJob> job, bool flag) -> QCoro::Task<> {
            HighlightResult result;
            // A cancelled job leaves the result empty and this flag false, so its slot stays open
            // for a later request.
            bool failed = false;
            try {
                result = co_await job->future();
            } catch (const HighlightCancelled &) {
            } catch (const std::exception &) {
                failed = true;
            }
            if (!self)
                co_return;
            if (result && !self->m_disposed) {
                // Kept even when the other text is now on display; the body is laid out again just
                // when this one is.
                self->m_highlights[flag ? 1 : 0] = result;
                if (self->m_lines && self->m_formatted == flag)
                    self->m_lines->relayout();
                emit self->changed();
            }
            if (failed)
                self->m_failedHighlights[flag ? 1 : 0] = true;
            // A job that has been replaced must not clear the entry of its successor.
            if (self->m_highlightJob == job) {
                self->m_highlightJob.reset();
                // The display may have switched while the job ran; requestHighlight returns at
                // once if the text now shown is already done.
                if (!self->m_disposed && self->m_formatted != flag)
                    self->requestHighlight();
            }
        }(self, job, flag),
        "highlighting a code file");
}

void CodeView::dispose()
{
    // The destructor calls this as well, so a second call has to do nothing.
    if (m_disposed)
        return;
    m_disposed = true;
    m_finder.cancel();
    if (m_highlightJob) {
        // The waiting coroutine holds its own share of the job, so letting go here does not
        // destroy it under the coroutine.
        m_highlightJob->cancel();
        m_highlightJob.reset();
    }
}

} // namespace orvo
