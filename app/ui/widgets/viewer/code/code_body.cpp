/*
 * Draws a file's text as rows beside a line-number gutter and handles scrolling, selection,
 * copying and jumps to a row. relayout takes lines, rows, wrap and zoom from the CodeView and
 * gives each row an estimated height; layoutRow builds the real text layout on demand and, when
 * wrapping, replaces the estimate. paintEvent drives this for rows near the viewport, lets other
 * layouts go and records the painted range that accessibleItems and partRect read. The per-row
 * arrays follow the view's rows, so relayout has to run after those change and before anything
 * here uses them.
 */
#include "ui/widgets/viewer/code/code_body.h"

#include "ui/widgets/viewer/code/code_scope_styles.h"
#include "ui/widgets/viewer/code/code_view.h"
#include "ui/widgets/viewer/code/text_view_support.h"

#include <QContextMenuEvent>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QScrollBar>
#include <QTextLine>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace orvo {

namespace {

constexpr double kCodeBodyInset = 8;  // above the first row and below the last
constexpr double kCodeTextInset = 12; // left and right of a row's text
constexpr QRgb kCodeBodyBackground = 0xFF101216;
constexpr QRgb kCodeCurrentLineColour = 0xFF1D2027;
constexpr QRgb kCodeGutterColour = 0xFFA5A5AF;
constexpr QRgb kCodeSelectionColour = 0xFF33476B;
// Limits on the attempts of tryReveal, which are spaced by turns of the event loop: this one while
// the body is visible, the next while it is hidden or has no height. Both are compared with the
// same counter.
constexpr int kCodeRevealTries = 60;
constexpr int kCodeRevealUnattachedTries = 20;

QTextOption codeTextOption(const CodeMetrics &metrics, bool wrap)
{
    QTextOption option;
    option.setWrapMode(wrap ? QTextOption::WrapAtWordBoundaryOrAnywhere : QTextOption::NoWrap);
    // Four columns per tab stop, the same rule codeOffsetAtColumn counts by.
    option.setTabStopDistance(4 * metrics.charWidth);
    return option;
}

QTextCharFormat codeMatchFormat(bool current)
{
    QTextCharFormat format;
    format.setForeground(QColor::fromRgba(kCodeTextColour));
    format.setBackground(QColor::fromRgba(current ? kCodeCurrentMatchColour : kCodeMatchColour));
    return format;
}

} // namespace

// With 3 digits and zoom 1 the font is 12 pixels, the line ceil(17.4) = 18 high and the gutter
// three characters plus 20 wide.
CodeMetrics measureCodeMetrics(int digits, double zoom)
{
    CodeMetrics metrics;
    metrics.digits = digits;
    metrics.zoom = zoom;
    metrics.font.setFamilies({QStringLiteral("monospace"), QStringLiteral("Menlo"),
                              QStringLiteral("SF Mono"), QStringLiteral("Consolas"),
                              QStringLiteral("DejaVu Sans Mono")});
    metrics.font.setStyleHint(QFont::Monospace);
    // A pixel size must be above zero, so a tiny zoom still gives 1.
    metrics.font.setPixelSize(std::max(1, qRound(12 * zoom)));
    const QFontMetricsF measure(metrics.font);
    metrics.charWidth = measure.horizontalAdvance(QStringLiteral("0000000000")) / 10;
    // The line is 1.45 times the font size, as the text style asks.
    metrics.lineHeight = std::ceil(metrics.font.pixelSize() * 1.45);
    metrics.gutterWidth = digits * metrics.charWidth + 20;
    return metrics;
}

CodeBody::CodeBody(CodeView &view, QWidget *parent) : QAbstractScrollArea(parent), m_view(view)
{
    // Before the first change event, which creates and caches the accessible interface.
    installPaintedItemsAccessibility();
    setObjectName(QStringLiteral("code-lines-wrapped"));
    setFrameShape(QFrame::NoFrame);
    setFocusPolicy(Qt::StrongFocus);
    setAccessibleName(QStringLiteral("File text"));
    viewport()->setCursor(Qt::IBeamCursor);
    viewport()->setAutoFillBackground(false);
    // Always shown: a bar that came and went with the estimated wrapped height would change the
    // width, and so every wrapped row's height.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    verticalScrollBar()->setSingleStep(20);
    // Reads the view's lines, rows, wrap and zoom, so the CodeView must have these ready before it
    // creates the body.
    relayout();
}

CodeBody::~CodeBody() = default;

// Rebuilds what depends on text, wrap, zoom or width. The order matters: metrics first, then
// column counts, then the height estimates that use both, and the scroll bars last because their
// range comes from the summed heights.
void CodeBody::relayout()
{
    const int lines = int(m_view.displayLines().size());
    int digits = 1;
    for (int n = std::max(lines, 1); n >= 10; n /= 10)
        ++digits;
    // 1200 lines need 4 digits; 50 lines need 2 but get 3, so the gutter keeps one width for files
    // below 1000 lines.
    digits = std::max(digits, 3);
    // Fonts are measured again only when digits or zoom changed. A measured gutter is at least 20
    // wide, so a width of 0 means nothing has been measured yet.
    if (digits != m_metrics.digits || std::abs(m_view.zoom() - m_metrics.zoom) > 1e-9 ||
        m_metrics.gutterWidth == 0)
        m_metrics = measureCodeMetrics(digits, m_view.zoom());
    setObjectName(m_view.wrap() ? QStringLiteral("code-lines-wrapped")
                                : QStringLiteral("code-lines"));
    setHorizontalScrollBarPolicy(m_view.wrap() ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAsNeeded);
    const CodeRows &rows = m_view.rows();
    m_rowColumns.assign(size_t(rows.length()), 0);
    for (int row = 0; row < rows.length(); ++row) {
        const QString &line = m_view.displayLines()[rows.lineOf(row)];
        const int start = rows.startOf(row);
        const int end = rows.endOf(row);
        int tabs = 0;
        for (int i = start; i < end; ++i)
            tabs += line[i] == u'\t';
        // Counts a tab as four columns, the most it can take. "a\tb" gives 6 although its tab stop
        // ends it at 5, which is close enough for an estimate.
        m_rowColumns[size_t(row)] = end - start + 3 * tabs;
    }
    // The cached layouts hold the old text, font and wrap width.
    m_layouts.clear();
    m_columnWindow = columnWindow();
    std::vector<double> heights(size_t(rows.length()));
    for (int row = 0; row < rows.length(); ++row)
        heights[size_t(row)] = estimateHeight(row);
    m_extents.reset(std::move(heights));
    updateScrollBars();
    viewport()->update();
}

void CodeBody::repaintRows()
{
    viewport()->update();
}

double CodeBody::textLeft() const
{
    return m_metrics.gutterWidth;
}

double CodeBody::textWidth() const
{
    // The floor of 40 keeps the division in estimateHeight away from zero or negative widths when
    // the viewport is narrow.
    return std::max(40.0, viewport()->width() - textLeft() - 2 * kCodeTextInset);
}

// Assumes a wrapped row fills its lines completely: 250 columns of 7 pixels in a width of 700 give
// 2.5, so 3 lines. Breaks at word boundaries can need more, which layoutRow corrects. An empty row
// still counts as one line.
double CodeBody::estimateHeight(int row) const
{
    if (!m_view.wrap())
        return m_metrics.lineHeight;
    const double width = m_rowColumns[size_t(row)] * m_metrics.charWidth;
    return m_metrics.lineHeight * std::max(1.0, std::ceil(width / textWidth()));
}

// In content coordinates, before scrolling; rowRect subtracts the scroll position.
double CodeBody::rowTop(int row) const
{
    return kCodeBodyInset + m_extents.offsetOf(row);
}

void CodeBody::updateScrollBars()
{
    const double total = m_extents.total() + 2 * kCodeBodyInset;
    verticalScrollBar()->setPageStep(viewport()->height());
    // With rows totalling 984 plus the two insets of 8, content is 1000 high; a viewport of 600
    // then scrolls from 0 to 400.
    verticalScrollBar()->setRange(0, std::max(0, int(std::ceil(total)) - viewport()->height()));
    if (m_view.wrap()) {
        horizontalScrollBar()->setRange(0, 0);
    } else {
        // Never less than the visible width, so text that fits leaves a range of 0.
        const double content = std::max(viewport()->width() - m_metrics.gutterWidth,
                                        m_view.maxColumns() * m_metrics.charWidth + 24 + 16);
        const double visible = viewport()->width() - m_metrics.gutterWidth;
        horizontalScrollBar()->setPageStep(int(visible));
        horizontalScrollBar()->setRange(0, std::max(0, int(std::ceil(content - visible))));
    }
}

namespace {

// Unwrapped rows longer than two windows are laid out for the window in view and the next one:
// shaping and drawing ten thousand glyphs per row made a screen of a minified file take seconds.
constexpr int kCodeColumnWindow = 1024;

// The offset of a row's text at `column`, tabs taking their stops of four; never inside a
// surrogate pair.
int codeOffsetAtColumn(const QString &line, int start, int end, int column, int *reached)
{
    int columns = 0;
    int at = start;
    while (at < end && columns < column) {
        // A tab moves to the next multiple of four: from column 5 it reaches (5 / 4 + 1) * 4 = 8.
        columns = line[at] == u'\t' ? (columns / 4 + 1) * 4 : columns + 1;
        ++at;
    }
    // Steps past the second half of a pair. The column reached can therefore exceed the one asked
    // for, as it can after a tab, so callers place the text by *reached.
    if (at < end && at > start && line[at].isLowSurrogate())
        ++at, ++columns;
    *reached = columns;
    return at - start;
}

} // namespace

// The index of the column window at the left edge: scrolled 8400 pixels with characters of 7, the
// column is 1200 and the window 1. Wrapped text has the single window 0.
int CodeBody::columnWindow() const
{
    if (m_view.wrap())
        return 0;
    const int column = int(horizontalScrollBar()->value() / std::max(1.0, m_metrics.charWidth));
    return column / kCodeColumnWindow;
}

// Returns the cached layout of a row or builds it. The reference points into m_layouts, so it must
// not be kept across anything that clears or evicts entries, such as relayout, a change of column
// window or the next paint.
CodeBody::RowLayout &CodeBody::layoutRow(int row)
{
    const auto found = m_layouts.find(row);
    if (found != m_layouts.end())
        return found->second;
    const CodeRows &rows = m_view.rows();
    const int lineIndex = rows.lineOf(row);
    const QString &line = m_view.displayLines()[lineIndex];
    const int start = rows.startOf(row);
    const int end = rows.endOf(row);
    RowLayout built;
    int to = end - start;
    // For a row of 5000 characters without tabs, window 1 lays out offsets 1024 to 3072, with from
    // = 1024 and x at 1024 character widths. The second window covers a viewport that straddles
    // the boundary.
    if (!m_view.wrap() && end - start > 2 * kCodeColumnWindow) {
        const int window = columnWindow();
        int reached = 0;
        built.from = codeOffsetAtColumn(line, start, end, window * kCodeColumnWindow, &reached);
        built.x = reached * m_metrics.charWidth;
        int ignored = 0;
        to = built.from +
             codeOffsetAtColumn(line, start + built.from, end, 2 * kCodeColumnWindow, &ignored);
    }
    built.layout = std::make_unique<QTextLayout>(line.mid(start + built.from, to - built.from),
                                                 m_metrics.font);
    built.layout->setTextOption(codeTextOption(m_metrics, m_view.wrap()));
    const HighlightResult &highlight = m_view.highlight();
    // Highlighting may be absent or cover fewer lines than the text; such a line is passed on
    // without spans.
    const HighlightLine *spans = highlight && size_t(lineIndex) < highlight->size()
                                     ? &(*highlight)[size_t(lineIndex)]
                                     : nullptr;
    built.layout->setFormats(codeSpanFormats(spans, start + built.from, start + to));
    built.layout->beginLayout();
    double y = 0;
    const double width = m_view.wrap() ? textWidth() : 1e9;
    while (true) {
        QTextLine textLine = built.layout->createLine();
        if (!textLine.isValid())
            break;
        textLine.setLineWidth(width);
        // Each text line is centred in a slot of exactly lineHeight, so a taller fallback font
        // does not change the row's height.
        textLine.setPosition(QPointF(0, y + (m_metrics.lineHeight - textLine.height()) / 2));
        y += m_metrics.lineHeight;
    }
    built.layout->endLayout();
    built.height = std::max(m_metrics.lineHeight, y);
    // Swapping the estimate for the real height moves the rows below: 2 estimated lines of 18 that
    // turn out to be 3 push them down by 18. The scroll range has to follow.
    if (m_view.wrap() && built.height != m_extents.height(row)) {
        m_extents.setHeight(row, built.height);
        updateScrollBars();
    }
    return m_layouts.emplace(row, std::move(built)).first->second;
}

QRectF CodeBody::rowRect(int row) const
{
    const double top = rowTop(row) - verticalScrollBar()->value();
    return QRectF(textLeft(), top, viewport()->width() - textLeft(), m_extents.height(row));
}

// Line index plus the position among that line's rows: line index 4 split in three gives "4",
// "4.1" and "4.2". The index counts from 0, unlike the number in the gutter.
QString CodeBody::rowName(int row) const
{
    const CodeRows &rows = m_view.rows();
    const int line = rows.lineOf(row);
    const int k = row - int(rows.lineFirstRows[size_t(line)]);
    return k == 0 ? QString::number(line) : QString::number(line) + u'.' + QString::number(k);
}

QString CodeBody::gutterText(int row) const
{
    const CodeRows &rows = m_view.rows();
    return rows.startOf(row) > 0 ? QStringLiteral("↪") : QString::number(rows.lineOf(row) + 1);
}

std::vector<PaintedAccessibleItem> CodeBody::accessibleItems() const
{
    std::vector<PaintedAccessibleItem> items;
    const CodeRows &rows = m_view.rows();
    // The range dates from the last paint and the rows may have become fewer since, hence the
    // second bound. It includes margin rows, so those outside the viewport are skipped below.
    for (int row = m_firstPainted; row <= m_lastPainted && row < rows.length(); ++row) {
        const QRectF rect = rowRect(row);
        if (rect.bottom() < 0 || rect.top() > viewport()->height())
            continue;
        const int line = rows.lineOf(row);
        const int start = rows.startOf(row);
        PaintedAccessibleItem item;
        item.role = QAccessible::ListItem;
        item.name = QStringLiteral("Line %1").arg(line + 1) +
                    (start > 0 ? QStringLiteral(", continued") : QString());
        item.text = m_view.displayLines()[line].mid(start, rows.endOf(row) - start);
        item.rect = QRectF(0, rect.top(), viewport()->width(), rect.height()).toAlignedRect();
        items.push_back(std::move(item));
    }
    return items;
}

// Chooses the rows to keep, evicts other layouts, then draws each visible row in layers:
// current-line fill, text with match and selection marks, gutter cell.
void CodeBody::paintEvent(QPaintEvent *)
{
    QPainter painter(viewport());
    painter.fillRect(viewport()->rect(), QColor::fromRgba(kCodeBodyBackground));
    const CodeRows &rows = m_view.rows();
    if (rows.length() == 0)
        return;
    const double scroll = verticalScrollBar()->value();
    const double height = viewport()->height();
    // Rows in view plus a screen of margin stay laid out; the rest are let go.
    const int first = m_extents.rowAt(std::max(0.0, scroll - kCodeBodyInset - height));
    int last = first;
    while (last + 1 < rows.length() && rowTop(last + 1) < scroll + 2 * height)
        ++last;
    for (auto it = m_layouts.begin(); it != m_layouts.end();)
        it = it->first < first || it->first > last ? m_layouts.erase(it) : std::next(it);
    m_firstPainted = first;
    m_lastPainted = last;

    const std::optional<int> currentLine = m_view.currentLine();
    const double hscroll = m_view.wrap() ? 0 : horizontalScrollBar()->value();
    const Position selectionStart = std::min(m_anchor, m_focus);
    const Position selectionEnd = std::max(m_anchor, m_focus);
    const int current = m_view.currentMatch();
    for (int row = first; row <= last; ++row) {
        // Must come before rowRect, since laying out a wrapped row can change its height and the
        // place of the rows after it. Margin rows are laid out too, so their heights are known
        // before they scroll into view.
        RowLayout &built = layoutRow(row);
        const QRectF rect = rowRect(row);
        if (rect.bottom() < 0 || rect.top() > height)
            continue;
        const int line = rows.lineOf(row);
        const int start = rows.startOf(row);
        const int end = rows.endOf(row);
        // A line split into several rows is filled in all of them; with no current line the
        // comparison is false.
        if (currentLine == line)
            painter.fillRect(QRectF(0, rect.top(), viewport()->width(), rect.height()),
                             QColor::fromRgba(kCodeCurrentLineColour));
        QList<QTextLayout::FormatRange> marks;
        // Row offsets to the layout's, which may hold only a window of the row.
        const int laidFrom = built.from;
        const int laidLength = built.layout->text().size();
        const auto mark = [&](int from, int to, const QTextCharFormat &format) {
            // Clamps to the laid-out window: with laidFrom 1024, a match from 1000 to 1030 becomes
            // 0 to 6. A range wholly outside collapses to nothing and is dropped.
            from = std::clamp(from - laidFrom, 0, laidLength);
            to = std::clamp(to - laidFrom, 0, laidLength);
            if (to > from)
                marks.append({from, to - from, format});
        };
        for (const auto &[index, match] : m_view.matchesInRow(line, start, end))
            mark(match.start, match.end, codeMatchFormat(index == current));
        if (selectionStart != selectionEnd) {
            const Position rowStart{line, start};
            const Position rowEnd{line, end};
            if (selectionStart <= rowEnd && selectionEnd >= rowStart) {
                const int from =
                    selectionStart.line == line ? std::max(selectionStart.offset, start) : start;
                const int to = selectionEnd.line == line ? std::min(selectionEnd.offset, end) : end;
                QTextCharFormat format;
                format.setBackground(QColor::fromRgba(kCodeSelectionColour));
                mark(from - start, to - start, format);
            }
        }
        painter.save();
        // Keeps horizontally scrolled text out of the gutter. The restore below lifts the clip so
        // that the gutter cell can be drawn.
        painter.setClipRect(QRectF(textLeft(), 0, viewport()->width() - textLeft(), height));
        painter.setPen(QColor::fromRgba(kCodeTextColour));
        // Only the lines of a tall wrapped row that show are drawn.
        const QPointF origin(textLeft() + kCodeTextInset - hscroll + built.x, rect.top());
        built.layout->draw(&painter, origin, marks, QRectF(0, 0, viewport()->width(), height));
        painter.restore();
        // The gutter cell: its number, or "↪" for a continuation row.
        const QRectF cell(0, rect.top(), m_metrics.gutterWidth - 10, m_metrics.lineHeight);
        painter.setFont(m_metrics.font);
        QColor gutter = QColor::fromRgba(kCodeGutterColour);
        if (start > 0)
            gutter.setAlphaF(0.6);
        painter.setPen(gutter);
        painter.drawText(cell, Qt::AlignRight | Qt::AlignVCenter, gutterText(row));
    }
}

// Finds the rectangle of a named part among the painted rows in view; other keys give nullopt. For
// the second row of line index 4 the keys are "code-row-4.1" for the full width, "code-line-4.1"
// without the gutter and "code-gutter-5.1", whose line number counts from 1.
std::optional<QRect> CodeBody::partRect(const QString &key) const
{
    const CodeRows &rows = m_view.rows();
    for (int row = m_firstPainted; row <= m_lastPainted && row < rows.length(); ++row) {
        const QRectF rect = rowRect(row);
        if (rect.bottom() < 0 || rect.top() > viewport()->height())
            continue;
        const QString name = rowName(row);
        if (key == QStringLiteral("code-row-") + name)
            return QRectF(0, rect.top(), viewport()->width(), rect.height()).toAlignedRect();
        if (key == QStringLiteral("code-line-") + name)
            return rect.toAlignedRect();
        const QString gutterKey = QStringLiteral("code-gutter-") +
                                  QString::number(rows.lineOf(row) + 1) +
                                  (name.contains(u'.') ? name.mid(name.indexOf(u'.')) : QString());
        if (key == gutterKey)
            return QRectF(0, rect.top(), m_metrics.gutterWidth, m_metrics.lineHeight)
                .toAlignedRect();
    }
    return std::nullopt;
}

void CodeBody::resizeEvent(QResizeEvent *event)
{
    QAbstractScrollArea::resizeEvent(event);
    // A new width changes where wrapped rows break and so their heights. Otherwise the heights
    // stand and only the scroll ranges change.
    if (m_view.wrap() && event->size().width() != event->oldSize().width())
        relayout();
    else
        updateScrollBars();
}

void CodeBody::scrollContentsBy(int dx, int)
{
    // Long unwrapped rows are laid out for one pair of column windows, so crossing into another
    // window makes the cached layouts stale.
    if (dx != 0 && columnWindow() != m_columnWindow) {
        m_columnWindow = columnWindow();
        m_layouts.clear();
    }
    viewport()->update();
}

bool CodeBody::viewportEvent(QEvent *event)
{
    return QAbstractScrollArea::viewportEvent(event);
}

// Turns a viewport point into a line and an offset within that whole line, not within the row.
// Points above the text go to row 0 and points beside it are clamped to the row's ends. No rows
// means no position.
std::optional<CodeBody::Position> CodeBody::positionAt(QPoint point) const
{
    const CodeRows &rows = m_view.rows();
    if (rows.length() == 0)
        return std::nullopt;
    const double y = point.y() + verticalScrollBar()->value() - kCodeBodyInset;
    const int row = y < 0 ? 0 : m_extents.rowAt(y);
    const int line = rows.lineOf(row);
    const int start = rows.startOf(row);
    const auto found = m_layouts.find(row);
    const double hscroll = m_view.wrap() ? 0 : horizontalScrollBar()->value();
    const double x = point.x() - textLeft() - kCodeTextInset + hscroll;
    int offset = 0;
    if (found != m_layouts.end()) {
        const QTextLayout &layout = *found->second.layout;
        const double inRow = y - m_extents.offsetOf(row);
        QTextLine textLine = layout.lineAt(0);
        for (int i = 0; i < layout.lineCount(); ++i)
            if (layout.lineAt(i).y() <= inRow)
                textLine = layout.lineAt(i);
        // The cursor counts from the start of the laid-out window, so the window's offset is added
        // and its x taken off first.
        offset = found->second.from + textLine.xToCursor(std::max(0.0, x - found->second.x));
    } else {
        // No layout is cached for this row, so the offset is estimated from the character width.
        offset = int(std::max(0.0, x) / m_metrics.charWidth);
    }
    offset = std::clamp(start + offset, start, rows.endOf(row));
    return Position{line, offset};
}

void CodeBody::mousePressEvent(QMouseEvent *event)
{
    setFocus(Qt::MouseFocusReason);
    // Other buttons leave the selection alone, so a right click can open the menu on the text
    // already selected.
    if (event->button() != Qt::LeftButton) {
        QAbstractScrollArea::mousePressEvent(event);
        return;
    }
    m_view.setWholeSelected(false);
    if (const std::optional<Position> at = positionAt(event->position().toPoint())) {
        // Anchor and focus at one point make an empty selection, which a drag then extends.
        m_anchor = m_focus = *at;
        m_dragging = true;
        m_view.setCurrentLine(at->line);
    }
    viewport()->update();
}

void CodeBody::mouseMoveEvent(QMouseEvent *event)
{
    if (!m_dragging)
        return;
    if (const std::optional<Position> at = positionAt(event->position().toPoint())) {
        // The anchor stays where the press was, so the focus can end up before it; readers of the
        // selection sort the two.
        m_focus = *at;
        m_view.setWholeSelected(false);
        viewport()->update();
    }
}

void CodeBody::mouseReleaseEvent(QMouseEvent *)
{
    m_dragging = false;
}

void CodeBody::selectAll()
{
    const QStringList &lines = m_view.displayLines();
    if (lines.isEmpty())
        return;
    m_anchor = Position{0, 0};
    m_focus = Position{int(lines.size()) - 1, int(lines.back().size())};
    // The flag makes copy take the view's shownText instead of joining the selected display lines.
    m_view.setWholeSelected(true);
    viewport()->update();
}

void CodeBody::clearSelection()
{
    m_anchor = m_focus = Position{};
    viewport()->update();
}

void CodeBody::setSelection(Position anchor, Position focus)
{
    m_anchor = anchor;
    m_focus = focus;
    m_view.setWholeSelected(false);
    viewport()->update();
}

// Joins the selected display lines with line feeds. Positions refer to lines, not rows, so a long
// line split over several rows gains no breaks.
QString CodeBody::selectedText() const
{
    const QStringList &lines = m_view.displayLines();
    const Position from = std::min(m_anchor, m_focus);
    const Position to = std::max(m_anchor, m_focus);
    // The selection may outlast the text it was made in, so lines beyond the end are skipped here
    // and below.
    if (from == to || from.line >= lines.size())
        return {};
    if (from.line == to.line)
        return lines[from.line].mid(from.offset, to.offset - from.offset);
    QString text = lines[from.line].mid(from.offset);
    for (int line = from.line + 1; line < to.line && line < lines.size(); ++line)
        text += u'\n' + lines[line];
    if (to.line < lines.size())
        text += u'\n' + lines[to.line].left(to.offset);
    return text;
}

void CodeBody::copy()
{
    const QString text = m_view.wholeSelected() ? m_view.shownText() : selectedText();
    if (!text.isEmpty())
        m_view.writeClipboard(text);
}

void CodeBody::keyPressEvent(QKeyEvent *event)
{
    // Keys the shared handler does not take go on to the scroll area, which keeps its own
    // scrolling keys.
    if (!handleTextViewKey(
            event, [this] { selectAll(); }, [this] { copy(); }))
        QAbstractScrollArea::keyPressEvent(event);
}

void CodeBody::contextMenuEvent(QContextMenuEvent *event)
{
    execTextViewMenu(
        this, event, QStringLiteral("code-context-menu"), hasSelection() || m_view.wholeSelected(),
        [this] { copy(); }, [this] { selectAll(); });
}

void CodeBody::scrollToTop()
{
    verticalScrollBar()->setValue(0);
    horizontalScrollBar()->setValue(0);
}

// Replaces any earlier target. Raising the generation turns retries still queued for the old one
// into no-ops, and the first attempt runs at once. The column matters only for unwrapped text.
void CodeBody::revealRow(int row, std::optional<int> column)
{
    if (row < 0 || row >= m_view.rows().length())
        return;
    m_targetRow = row;
    m_targetColumn = column;
    m_revealAttempt = 0;
    const int generation = ++m_revealGeneration;
    tryReveal();
    Q_UNUSED(generation)
}

// One attempt at bringing the target into view. After a jump it queues another, because painting
// the new place can replace estimated heights above the row and so move it. The target is dropped
// once the row is found fully visible or the tries run out.
void CodeBody::tryReveal()
{
    if (!m_targetRow)
        return;
    const int attempt = m_revealAttempt++;
    const int row = *m_targetRow;
    const double viewportHeight = viewport()->height();
    if (!isVisible() || viewportHeight <= 0) {
        if (attempt + 1 >= kCodeRevealUnattachedTries)
            return; // the target stays set for a later layout
        const int generation = m_revealGeneration;
        QTimer::singleShot(0, this, [this, generation] {
            if (generation == m_revealGeneration)
                tryReveal();
        });
        return;
    }
    // Wrapped rows learn their height when laid out: lay out the target first, so its offset
    // is exact before the jump; the rows above it may still be estimates, which the next
    // attempt corrects once they have been laid out in view.
    layoutRow(row);
    const double top = rowTop(row);
    const double bottom = top + m_extents.height(row);
    const double scroll = verticalScrollBar()->value();
    // The half pixel absorbs the difference between whole scroll values and fractional row
    // offsets. A row taller than the viewport never passes this test, so the attempt limit ends
    // its retries.
    const bool visible = top >= scroll - 0.5 && bottom <= scroll + viewportHeight + 0.5;
    // Puts the row's top 30% down the viewport: top 1000 and height 600 give a scroll value of
    // 820.
    if (!visible)
        verticalScrollBar()->setValue(int(std::round(top - 0.3 * viewportHeight)));
    revealHorizontally();
    if (visible || attempt + 1 >= kCodeRevealTries) {
        m_targetRow.reset();
        return;
    }
    const int generation = m_revealGeneration;
    QTimer::singleShot(0, this, [this, generation] {
        if (generation == m_revealGeneration)
            tryReveal();
    });
}

// Scrolls only if the column lies outside the visible text, less 40 pixels at the right. Column
// 200 at 7 pixels is x = 1412; with a width of 800 the bar moves to 1172, leaving the column 30%
// in from the left.
void CodeBody::revealHorizontally()
{
    if (m_view.wrap() || !m_targetColumn)
        return;
    const double x = *m_targetColumn * m_metrics.charWidth + kCodeTextInset;
    const double offset = horizontalScrollBar()->value();
    const double width = viewport()->width() - textLeft();
    if (offset <= x && x <= offset + width - 40)
        return;
    horizontalScrollBar()->setValue(int(std::round(x - 0.3 * width)));
}

} // namespace orvo
