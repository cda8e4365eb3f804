#pragma once

#include <QGlyphRun>
#include <QList>
#include <QPointF>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <unordered_map>

class QPainter;

// Laid-out texts of the sheet grid, kept across frames: cell values and header labels are laid
// out once per text and style and drawn from their glyph runs afterwards.
//
//   SheetTextCache cache;
//   auto text = cache.get(sheetTextKey(QStringLiteral("42"), style, std::nullopt),
//                         [&] { return style; });
//   text->draw(painter, origin);
namespace orvo {

// How a text is drawn. An empty family means the interface font.
struct SheetTextStyle {
    QString family;
    QStringList fallbacks;
    std::uint32_t colour = 0xFF000000;
    double size = 14; // px
    int weight = 400;
    bool italic = false;
    bool underline = false;
    bool lineThrough = false;
};

// What identifies a layout. The family and exact weight are part of it: cell texts and header
// labels share one cache and would otherwise be drawn in each other's font.
struct SheetTextKey {
    QString text;
    std::uint32_t colour = 0;
    double size = 0;
    bool bold = false;
    bool italic = false;
    bool underline = false;
    bool lineThrough = false;
    std::optional<double> width; // none: one unbounded line
    QString family;
    int weight = 400;

    bool operator==(const SheetTextKey &) const = default;
};

struct SheetTextKeyHash {
    std::size_t operator()(const SheetTextKey &key) const;
};

SheetTextKey sheetTextKey(const QString &text, const SheetTextStyle &style,
                          std::optional<double> width);

// One laid-out text: its glyph runs relative to its top-left corner.
class SheetText {
public:
    SheetText(const QString &text, const SheetTextStyle &style, std::optional<double> width);

    const QString &text() const { return m_text; }
    double width() const { return m_width; }
    double height() const { return m_height; }
    int lineCount() const { return m_lines; }
    std::uint32_t colour() const { return m_colour; }
    void draw(QPainter &painter, QPointF origin) const;

private:
    QString m_text;
    QList<QGlyphRun> m_runs;
    double m_width = 0;
    double m_height = 0;
    int m_lines = 0;
    std::uint32_t m_colour = 0;
};

using SheetTextHandle = std::shared_ptr<const SheetText>;

// Least recently used layouts; a lowered capacity takes effect at the next miss.
class SheetTextCache {
public:
    static constexpr std::size_t kInitialCapacity = 4096;

    SheetTextHandle get(const SheetTextKey &key, const std::function<SheetTextStyle()> &style);
    void clear();

    std::size_t size() const { return m_order.size(); }
    std::size_t capacity() const { return m_capacity; }
    void setCapacity(std::size_t capacity) { m_capacity = capacity; }
    // Layouts made since the cache was created.
    std::int64_t layoutsMade() const { return m_made; }
    bool contains(const SheetTextKey &key) const { return m_index.count(key) > 0; }

private:
    using Entry = std::pair<SheetTextKey, SheetTextHandle>;
    std::list<Entry> m_order; // least recently used first
    std::unordered_map<SheetTextKey, std::list<Entry>::iterator, SheetTextKeyHash> m_index;
    std::size_t m_capacity = kInitialCapacity;
    std::int64_t m_made = 0;
};

// The first `limit` UTF-16 units of `text`, one fewer when the cut would split a surrogate pair.
QString sheetCutText(const QString &text, qsizetype limit);

// The font scale for a grid font whose digits are `digitWidth` of the font size wide: digits no
// wider than 0.507 keep the full size, wider ones shrink down to three quarters.
double sheetDigitScale(double digitWidth);

// The width of one digit per px of font size in the sheet font, measured once.
double sheetMeasuredDigitWidth();

} // namespace orvo
