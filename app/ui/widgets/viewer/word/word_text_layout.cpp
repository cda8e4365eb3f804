/*
 * Lays out a slice of a WordSpan and answers questions about the result. The constructor rewrites
 * the text for QTextLayout, one character for one, lets it break and shape the lines, and sets
 * each baseline itself from run metrics, boxes and strut. Entry i of m_lines describes Qt's line
 * i, and the queries and draw rely on that pairing. Stored offsets count the whole span's text,
 * while QTextLayout counts from m_from, so each call across the two shifts by it. The span is held
 * by reference and must outlive the layout.
 */
#include "ui/widgets/viewer/word/word_text_layout.h"

#include <QFontMetricsF>
#include <QImage>
#include <QPainter>
#include <QTextOption>

#include <algorithm>

namespace orvo {
namespace {

// Every Word layout is made for this 96 dpi device, so that a font of p points is exactly 4/3 p
// px on any screen and in any test.
QPaintDevice *wordReferenceDevice()
{
    // 3780 dots per metre round to 96 dpi. The image is static because its address is handed out
    // and must stay valid after the return.
    static QImage device = [] {
        QImage image(1, 1, QImage::Format_ARGB32_Premultiplied);
        image.setDotsPerMeterX(3780);
        image.setDotsPerMeterY(3780);
        return image;
    }();
    return &device;
}

// Boxes are laid out as a zero-width space spaced out to the box's width: it breaks after, not
// before, and QTextLayout gives it no width of its own.
constexpr QChar kWordBoxChar(0x200B);

bool isWordLineTerminator(QChar c)
{
    // CR and LF each test true, so a CR LF pair has to be joined by the caller, as wordLayoutText
    // and lineStarts do.
    const char16_t u = c.unicode();
    return u == 0x0A || u == 0x0B || u == 0x0C || u == 0x0D || u == 0x85 || u == 0x2028 ||
           u == 0x2029;
}

struct WordVerticalMetrics {
    double ascent = 0;
    double descent = 0;
};

WordVerticalMetrics wordStyleMetrics(const WordTextStyle &style, std::optional<double> multiple)
{
    // With a multiple, ascent and descent are scaled to add up to multiple × size in the font's
    // own proportion: size 16, multiple 1.5 and natural metrics 15 + 5 give a factor of 24 / 20
    // and so 18 + 6. The check on natural avoids a division by zero.
    const QFontMetricsF metrics(style.font(), wordReferenceDevice());
    WordVerticalMetrics out{metrics.ascent(), metrics.descent()};
    const double natural = out.ascent + out.descent;
    if (multiple && natural > 0) {
        const double factor = *multiple * style.size / natural;
        out.ascent *= factor;
        out.descent *= factor;
    }
    return out;
}

bool sameWordFont(const WordTextStyle &a, const WordTextStyle &b)
{
    // Colour and decoration are left out, so runs differing only in those share one set of
    // metrics. Line height is left out too, because metricsOf applies the base style's multiple to
    // every run.
    return a.size == b.size && a.weight == b.weight && a.italic == b.italic &&
           a.families == b.families;
}

} // namespace

std::pair<double, double> wordStrutMetrics(const WordStrut &strut, const WordTextStyle &base)
{
    // A multiple of 1.0 makes ascent and descent add up to the strut's size exactly; the line
    // height of the base style plays no part.
    WordTextStyle style = base;
    style.size = strut.size;
    const WordVerticalMetrics metrics = wordStyleMetrics(style, 1.0);
    return {metrics.ascent, metrics.descent};
}

namespace {

// The span's text as QTextLayout reads it: every terminator a line separator, boxes spaced out.
QString wordLayoutText(const WordSpan &span, int from, int to)
{
    // Each replacement is one character for one, which keeps layout offsets equal to span offsets
    // minus `from`.
    QString text = span.text.mid(from, to - from);
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t u = text[i].unicode();
        // Tested before the general terminator case, which would otherwise break at both CR and
        // LF. A CR whose LF lies beyond the slice counts as a break of its own.
        if (u == 0x0D && i + 1 < text.size() && text[i + 1] == u'\n')
            text[i] = QChar(0x2060); // CR LF breaks once, after the LF
        else if (isWordLineTerminator(text[i]))
            text[i] = QChar::LineSeparator;
        else if (u == QChar::ObjectReplacementCharacter)
            text[i] = kWordBoxChar;
    }
    return text;
}

} // namespace

std::pair<double, double> WordStrutCache::metrics(const WordStrut &strut, const WordTextStyle &base)
{
    for (const Entry &entry : m_entries)
        if (entry.strut == strut && entry.base == base)
            return entry.metrics;
    if (m_entries.size() >= capacity)
        m_entries.clear();
    m_entries.push_back({strut, base, wordStrutMetrics(strut, base)});
    return m_entries.back().metrics;
}

// Used for both the spacing that reserves room and the rectangle in boxRects, so the two agree. A
// negative width means no wrapping and therefore no limit.
double WordTextLayout::boxWidth(const WordSpanBox &box) const
{
    return m_width < 0 ? box.size.width() : std::min(box.size.width(), m_width);
}

// The range is clamped to the text, and an end before the start gives an empty slice. The
// initialisers rely on the members' declaration order: m_to needs m_from, and m_layout needs both.
WordTextLayout::WordTextLayout(const WordSpan &span, int from, int to, double width,
                               WordAlignment alignment, std::optional<WordStrut> strut,
                               WordStrutCache *struts)
    : m_span(span), m_from(std::clamp(from, 0, int(span.text.size()))),
      m_to(std::clamp(to, m_from, int(span.text.size()))), m_width(width),
      m_layout(wordLayoutText(span, m_from, m_to), span.base.font(), wordReferenceDevice())
{
    QTextOption option;
    option.setTextDirection(Qt::LeftToRight);
    option.setWrapMode(width < 0 ? QTextOption::NoWrap : QTextOption::WrapAtWordBoundaryOrAnywhere);
    // Indexed by the enumerator's value, so the entries must stay in the order of WordAlignment.
    static const Qt::Alignment alignments[] = {Qt::AlignLeft, Qt::AlignHCenter, Qt::AlignRight,
                                               Qt::AlignJustify};
    option.setAlignment(alignments[int(alignment)] | Qt::AlignAbsolute);
    m_layout.setTextOption(option);

    QList<QTextLayout::FormatRange> formats;
    // Runs are cut to the slice and shifted: with a slice from 10 to 30, a run at 5 of length 10
    // becomes offset 0, length 5.
    for (const WordSpanRun &run : span.runs) {
        const int start = std::max(run.start, m_from);
        const int end = std::min(run.start + run.length, m_to);
        if (start < end)
            formats.append({start - m_from, end - start, run.style.format()});
    }
    for (const WordSpanBox &box : span.boxes) {
        if (box.position < m_from || box.position >= m_to)
            continue;
        QFont font = span.base.font();
        // 0.75 pt is 1 px on the reference device, small enough to leave the line's look to the
        // text. The letter spacing carries the box's width; its height enters with the line
        // metrics below.
        font.setPointSizeF(0.75);
        font.setLetterSpacing(QFont::AbsoluteSpacing, boxWidth(box));
        QTextCharFormat format;
        format.setFont(font, QTextCharFormat::FontPropertiesAll);
        formats.append({box.position - m_from, 1, format});
    }
    // Must precede beginLayout, since fonts and box widths decide where lines break.
    m_layout.setFormats(formats);
    m_layout.setCacheEnabled(true);

    const std::optional<double> multiple = span.base.height;
    std::optional<std::pair<double, double>> strutMetrics;
    if (strut)
        strutMetrics =
            struts ? struts->metrics(*strut, span.base) : wordStrutMetrics(*strut, span.base);

    // Both indices only move forward as lines follow one another, which needs runs and boxes
    // sorted by position.
    std::size_t runIndex = 0;
    std::size_t boxIndex = 0;
    // Font metrics once per distinct font of the runs, not once per line.
    std::vector<std::pair<const WordTextStyle *, WordVerticalMetrics>> known;
    const auto metricsOf = [&](const WordTextStyle &style) {
        for (const auto &[seen, metrics] : known)
            if (sameWordFont(*seen, style))
                return metrics;
        known.emplace_back(&style, wordStyleMetrics(style, multiple));
        return known.back().second;
    };
    double top = 0;
    m_layout.beginLayout();
    for (QTextLine line = m_layout.createLine(); line.isValid(); line = m_layout.createLine()) {
        line.setLineWidth(width < 0 ? 1e7 : width);
        const int start = m_from + line.textStart();
        const int end = start + line.textLength();
        WordVerticalMetrics metrics;
        bool any = false;
        while (runIndex < span.runs.size() &&
               span.runs[runIndex].start + span.runs[runIndex].length <= start)
            ++runIndex;
        // Scans with its own index, because a run that continues on the next line must still be
        // found there.
        for (std::size_t r = runIndex; r < span.runs.size() && span.runs[r].start < end; ++r) {
            const WordTextStyle &style = span.runs[r].style;
            const WordVerticalMetrics run = metricsOf(style);
            metrics.ascent = std::max(metrics.ascent, run.ascent);
            metrics.descent = std::max(metrics.descent, run.descent);
            any = true;
        }
        while (boxIndex < span.boxes.size() && span.boxes[boxIndex].position < start)
            ++boxIndex;
        for (std::size_t b = boxIndex; b < span.boxes.size() && span.boxes[b].position < end; ++b) {
            if (span.boxes[b].position < m_from)
                continue;
            // A box stands on the baseline, so it raises the ascent and leaves the descent alone.
            metrics.ascent = std::max(metrics.ascent, span.boxes[b].size.height());
            any = true;
        }
        // Lines without runs or boxes, such as that of an empty paragraph, take the base style's
        // height.
        if (!any)
            metrics = metricsOf(span.base);
        if (strutMetrics) {
            // A forced strut replaces everything, even the height of a picture. A minimum acts on
            // each part separately: text of 12 + 6 with a strut of 15 + 5 gives 15 + 6, a line of
            // 21.
            if (strut->forced) {
                metrics = {strutMetrics->first, strutMetrics->second};
            } else {
                metrics.ascent = std::max(metrics.ascent, strutMetrics->first);
                metrics.descent = std::max(metrics.descent, strutMetrics->second);
            }
        }
        // Qt draws the glyphs at the line's y plus its own ascent, so that ascent is taken off
        // again: top 40, ascent 18 and Qt ascent 15 give baseline 58 and y 43.
        const double baseline = top + metrics.ascent;
        line.setPosition(QPointF(0, baseline - line.ascent()));
        m_lines.push_back({start, end - start, top, baseline, baseline + metrics.descent});
        top = baseline + metrics.descent;
    }
    m_layout.endLayout();
}

double WordTextLayout::height() const
{
    return m_lines.empty() ? 0 : m_lines.back().bottom;
}

double WordTextLayout::firstBaseline() const
{
    return m_lines.empty() ? 0 : m_lines.front().baseline;
}

double WordTextLayout::naturalWidth() const
{
    double widest = 0;
    for (int i = 0; i < m_layout.lineCount(); ++i)
        widest = std::max(widest, m_layout.lineAt(i).naturalTextWidth());
    return widest;
}

std::vector<int> WordTextLayout::lineStarts(int count) const
{
    std::vector<int> starts;
    const QString &text = m_span.text;
    int offset = m_from;
    for (int i = 0; i < count && i < int(m_lines.size()); ++i) {
        const WordTextLine &line = m_lines[std::size_t(i)];
        int end = line.start + line.length;
        // The terminator may already be part of the line. Without this test the next one would be
        // swallowed too, and a blank line would vanish.
        const bool ended = end > line.start && isWordLineTerminator(text[end - 1]);
        if (!ended && end < m_to && isWordLineTerminator(text[end])) {
            const bool crlf = text[end] == u'\r' && end + 1 < m_to && text[end + 1] == u'\n';
            end += crlf ? 2 : 1;
        }
        // Starts grow by at least 1 even after an empty line. For "ab\ncd" and a count of 2 the
        // result is {3, 5}.
        offset = std::max(end, offset + 1);
        starts.push_back(offset);
    }
    return starts;
}

std::vector<std::pair<int, QRectF>> WordTextLayout::boxRects() const
{
    std::vector<std::pair<int, QRectF>> out;
    std::size_t lineIndex = 0;
    for (std::size_t b = 0; b < m_span.boxes.size(); ++b) {
        const WordSpanBox &box = m_span.boxes[b];
        if (box.position < m_from || box.position >= m_to)
            continue;
        // Boxes and lines are both in text order, so the search carries on from the previous box's
        // line.
        while (lineIndex + 1 < m_lines.size() &&
               box.position >= m_lines[lineIndex].start + m_lines[lineIndex].length)
            ++lineIndex;
        if (lineIndex >= m_lines.size())
            break;
        const QTextLine line = m_layout.lineAt(int(lineIndex));
        // cursorToX includes the shift from alignment, so the box lands where its character was
        // placed.
        const double x = line.cursorToX(box.position - m_from);
        const double baseline = m_lines[lineIndex].baseline;
        out.emplace_back(int(b),
                         QRectF(x, baseline - box.size.height(), boxWidth(box), box.size.height()));
    }
    return out;
}

std::vector<std::pair<QUrl, QRectF>> WordTextLayout::linkAreas() const
{
    std::vector<std::pair<QUrl, QRectF>> out;
    for (const WordSpanRun &run : m_span.runs) {
        if (!run.link)
            continue;
        // rangeRects clips to the slice, so links outside it yield no areas.
        for (const QRectF &area : rangeRects(run.start, run.start + run.length))
            out.emplace_back(*run.link, area);
    }
    return out;
}

std::vector<QRectF> WordTextLayout::rangeRects(int from, int to) const
{
    std::vector<QRectF> out;
    const int start = std::max(from, m_from);
    const int end = std::min(to, m_to);
    for (std::size_t i = 0; i < m_lines.size() && start < end; ++i) {
        const WordTextLine &line = m_lines[i];
        const int first = std::max(start, line.start);
        const int last = std::min(end, line.start + line.length);
        if (first >= last)
            continue;
        const QTextLine qtLine = m_layout.lineAt(int(i));
        const double left = qtLine.cursorToX(first - m_from);
        const double right = qtLine.cursorToX(last - m_from);
        // The rectangles use the placed line's full height, not the glyphs'. The edges are sorted
        // because in right-to-left text a later offset can lie further left.
        out.emplace_back(QPointF(std::min(left, right), line.top),
                         QPointF(std::max(left, right), line.bottom));
    }
    return out;
}

int WordTextLayout::offsetAt(QPointF point) const
{
    if (m_lines.empty())
        return m_from;
    std::size_t index = 0;
    // Points above the text fall to the first line and points below it to the last; a y equal to a
    // line's bottom belongs to the next.
    while (index + 1 < m_lines.size() && point.y() >= m_lines[index].bottom)
        ++index;
    const QTextLine line = m_layout.lineAt(int(index));
    const int offset = line.xToCursor(point.x(), QTextLine::CursorBetweenCharacters);
    const WordTextLine &placed = m_lines[index];
    // Clamped so that the answer stays on the line that was hit.
    return std::clamp(m_from + offset, placed.start, placed.start + placed.length);
}

void WordTextLayout::draw(QPainter &painter, QPointF origin, const WordBoxPainter &boxes) const
{
    // The lines already carry their positions from the constructor, so text and boxes need only
    // the same origin.
    m_layout.draw(&painter, origin);
    if (!boxes)
        return;
    for (const auto &[index, rect] : boxRects()) {
        const WordSpanBox &box = m_span.boxes[std::size_t(index)];
        if (box.kind != WordBoxKind::spacer) // the first-line indent only makes room
            boxes(painter, rect.translated(origin), box);
    }
}

} // namespace orvo
