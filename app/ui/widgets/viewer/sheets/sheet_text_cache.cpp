/*
 * Lays out texts as glyph runs and keeps the results in a least recently used cache. A key is
 * built from text, style and width; the cache returns the layout stored under it, or asks for the
 * style, makes a new SheetText and drops the oldest entries beyond its capacity. The list holds
 * the entries in order of use and the index points into it, so both must change together.
 */
#include "ui/widgets/viewer/sheets/sheet_text_cache.h"

#include <QFont>
#include <QPainter>
#include <QTextLayout>
#include <QTextOption>

#include <algorithm>
#include <cmath>

// Qt's logical DPI of the text layout when no paint device is given.
Q_GUI_EXPORT int qt_defaultDpiY();

namespace orvo {

std::size_t SheetTextKeyHash::operator()(const SheetTextKey &key) const
{
    std::size_t seed = qHash(key.text);
    seed =
        qHashMulti(seed, key.colour, key.size, key.bold, key.italic, key.underline, key.lineThrough,
                   key.width.has_value(), key.width.value_or(0), key.family, key.weight);
    return seed;
}

SheetTextKey sheetTextKey(const QString &text, const SheetTextStyle &style,
                          std::optional<double> width)
{
    SheetTextKey key;
    key.text = text;
    key.colour = style.colour;
    key.size = style.size;
    key.bold = style.weight == 700;
    key.italic = style.italic;
    key.underline = style.underline;
    key.lineThrough = style.lineThrough;
    key.width = width;
    key.family = style.family;
    key.weight = style.weight;
    return key;
}

namespace {

constexpr double kSheetUnboundedWidth = 1e6;

QFont sheetFontOf(const SheetTextStyle &style)
{
    QFont font;
    if (!style.family.isEmpty()) {
        QStringList families{style.family};
        families += style.fallbacks;
        font.setFamilies(families);
    }
    // A fractional pixel size, through the point size at the layout's DPI.
    font.setPointSizeF(std::max(0.01, style.size * 72.0 / qt_defaultDpiY()));
    font.setWeight(QFont::Weight(style.weight));
    font.setItalic(style.italic);
    font.setUnderline(style.underline);
    font.setStrikeOut(style.lineThrough);
    font.setKerning(true);
    return font;
}

} // namespace

SheetText::SheetText(const QString &text, const SheetTextStyle &style, std::optional<double> width)
    : m_text(text), m_colour(style.colour)
{
    QTextLayout layout(text, sheetFontOf(style));
    QTextOption option;
    option.setTextDirection(Qt::LeftToRight);
    option.setWrapMode(width ? QTextOption::WrapAtWordBoundaryOrAnywhere : QTextOption::NoWrap);
    layout.setTextOption(option);
    layout.setCacheEnabled(false);
    layout.beginLayout();
    double y = 0;
    for (;;) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        // A line is laid out only once it has a width; an unbounded line gets one far beyond
        // any cell.
        line.setLineWidth(width ? std::max(0.0, *width) : kSheetUnboundedWidth);
        line.setPosition(QPointF(0, y));
        y += line.height();
        m_width = std::max(m_width, line.naturalTextWidth());
        ++m_lines;
        if (!width)
            break;
    }
    layout.endLayout();
    m_height = y;
    m_runs = layout.glyphRuns();
}

void SheetText::draw(QPainter &painter, QPointF origin) const
{
    painter.setPen(QColor::fromRgba(m_colour));
    for (const QGlyphRun &run : m_runs)
        painter.drawGlyphRun(origin, run);
}

SheetTextHandle SheetTextCache::get(const SheetTextKey &key,
                                    const std::function<SheetTextStyle()> &style)
{
    const auto found = m_index.find(key);
    if (found != m_index.end()) {
        // Splicing moves the node without invalidating its iterator, so the index needs no update.
        m_order.splice(m_order.end(), m_order, found->second);
        return found->second->second;
    }
    auto text = std::make_shared<const SheetText>(key.text, style(), key.width);
    ++m_made;
    m_order.emplace_back(key, text);
    m_index.emplace(key, std::prev(m_order.end()));
    // A loop, since a lowered capacity can leave several entries to drop. The index entry goes
    // first because its key is read from the list node. The local handle keeps the new text alive
    // even at capacity 0.
    while (m_order.size() > m_capacity) {
        m_index.erase(m_order.front().first);
        m_order.pop_front();
    }
    return text;
}

void SheetTextCache::clear()
{
    m_index.clear();
    m_order.clear();
}

QString sheetCutText(const QString &text, qsizetype limit)
{
    if (text.size() <= limit)
        return text;
    if (limit <= 0)
        return {};
    // For a letter followed by one emoji, three units in all, a limit of 2 ends on the high
    // surrogate, so just the letter is returned.
    const bool splitsPair = text[limit - 1].isHighSurrogate();
    return text.left(splitsPair ? limit - 1 : limit);
}

double sheetDigitScale(double digitWidth)
{
    // Written as a negation so that NaN also gives the full size.
    if (!(digitWidth > 0))
        return 1.0;
    // A digit width of 0.6 gives 0.845, while 0.7 would give 0.724 and is raised to 0.75.
    return std::clamp(0.507 / digitWidth, 0.75, 1.0);
}

double sheetMeasuredDigitWidth()
{
    SheetTextStyle style;
    style.family = QStringLiteral("Calibri");
    style.fallbacks = {QStringLiteral("Carlito")};
    style.size = 100;
    const SheetText digits(QStringLiteral("0000000000"), style, std::nullopt);
    // Ten digits at 100 px: a total width of 507 gives 0.507 per digit and px.
    return digits.width() / 1000.0;
}

} // namespace orvo
