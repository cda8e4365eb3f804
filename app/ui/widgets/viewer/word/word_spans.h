#pragma once

#include "services/viewer/word/word_document.h"

#include <QByteArray>
#include <QFont>
#include <QImage>
#include <QSize>
#include <QSizeF>
#include <QString>
#include <QStringList>
#include <QTextCharFormat>
#include <QUrl>

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

// The inline content of a Word paragraph as the view lays it out: one text style per run, find
// highlights cut into the runs, openable links, and pictures and placeholders as boxes standing
// on the baseline. Lengths are logical pixels at 4/3 px per point; zoom scales whole pages later.
//
//   const WordSpan span = wordParagraphSpan(paragraph, paint, textWidth, highlights, links);
//   WordTextLayout layout(span, 0, span.text.size(), textWidth, frame.align, frame.strut);
namespace orvo {

inline constexpr double kWordScale = 4.0 / 3.0;
inline constexpr std::uint32_t kWordCurrentMatchColor = 0xFFFF9E3D;
inline constexpr std::uint32_t kWordMatchColor = 0xFFFFE58A;
inline constexpr std::uint32_t kWordLinkColor = 0xFF0563C1;
inline constexpr std::uint32_t kWordSelectionColor = 0x663A7BFF; // laid over the text

// The colours of one document view. The paper palette keeps every document colour; a dark one
// recolours them. Palettes are told apart by identity.
class WordPalette {
public:
    virtual ~WordPalette() = default;
    virtual std::uint32_t text(std::uint32_t color, std::optional<std::uint32_t> on) const;
    virtual std::uint32_t fill(std::uint32_t color) const;
    virtual std::uint32_t line(std::uint32_t color, std::optional<std::uint32_t> on) const;
    virtual std::uint32_t highlight(std::uint32_t color) const;
    // The text colour over a find highlight; none keeps the run's colour.
    virtual std::optional<std::uint32_t> textOnHighlight() const;
    virtual std::uint32_t placeholderLabel() const;
};
const WordPalette &wordPaperPalette();

// How text is coloured: an override for every run (muted headers and footers), the colour the
// text sits on (none for the page) and the palette.
struct WordPaint {
    std::optional<std::uint32_t> color;
    std::optional<std::uint32_t> on;
    const WordPalette *palette = &wordPaperPalette();
};

// A link target as a URI the view may open, or none; the viewer shell supplies its rule.
using WordLinkFilter = std::function<std::optional<QUrl>(const std::optional<QString> &)>;

// One find match; offsets count the paragraph text, one unit per picture or placeholder.
struct WordHighlight {
    int start = 0;
    int end = 0;
    bool current = false;

    bool operator==(const WordHighlight &) const = default;
};
std::size_t qHash(const WordHighlight &highlight, std::size_t seed = 0);

// Calls `emitPiece` with consecutive (from, to, colour or none) pieces covering 0..length of a window
// that starts at `start` in the highlights' offsets.
void wordHighlightPieces(
    int start, int length, const std::vector<WordHighlight> &highlights,
    const std::function<void(int, int, std::optional<std::uint32_t>)> &emitPiece);

struct WordTextStyle {
    QStringList families; // the family, then its fallbacks
    double size = 0;      // px
    std::uint32_t color = 0xFF000000;
    int weight = 400;
    bool italic = false;
    bool underline = false;
    bool strike = false;
    std::optional<std::uint32_t> background;
    std::optional<double> height; // line-height multiple of the size; none = the font's own

    bool operator==(const WordTextStyle &) const = default;
    // The font on the layout's 96 dpi reference device, so that sizes are exact pixels.
    QFont font() const;
    QTextCharFormat format() const;
};

WordTextStyle wordBaseTextStyle(const QString &family, double size,
                                std::optional<std::uint32_t> color = std::nullopt,
                                std::optional<double> height = std::nullopt);
// The style of one run over the paragraph's base style, whose line height and family fallbacks
// it keeps where the run says nothing.
WordTextStyle wordTextStyle(const WordRunStyle &run, const WordTextStyle &base,
                            const WordPaint &paint = {});
WordTextStyle wordParagraphBaseStyle(const WordParagraph &paragraph, const WordPaint &paint = {});
WordTextStyle wordPlaceholderLabelStyle(const WordPalette &palette, double scale,
                                        double minimumSize);

// A picture's or placeholder's box in px, narrowed to `maximumWidth` when that is above 0.
QSizeF wordExtentPx(double width, double height, double scale, double maximumWidth);
QSize wordImageDecodeSize(int pixelWidth, int pixelHeight);
// The most a decoded picture may take, in MiB.
inline constexpr int kWordImageAllocationLimitMb = 128;

// The decoded-image source of a picture: a pure function of it, so equal pictures give equal
// sources.
struct WordImageSource {
    QByteArray bytes;
    QSize decodeSize;

    bool operator==(const WordImageSource &) const = default;
    // The picture fitted inside decodeSize, keeping its proportions; null when unreadable.
    QImage decode() const;
};
WordImageSource wordImageProvider(const WordImage &image);

enum class WordBoxKind { picture, placeholder, spacer };

// An inline box at one position of the span's text, already sized.
struct WordSpanBox {
    int position = 0;
    WordBoxKind kind = WordBoxKind::picture;
    QSizeF size;
    int inlineIndex = -1; // the paragraph inline it shows; -1 for the first-line spacer
};

struct WordSpanRun {
    int start = 0;
    int length = 0;
    WordTextStyle style;
    std::optional<QUrl> link;
};

// The layout input of one paragraph: its text with U+FFFC for every box, the runs covering
// the text between boxes, and the boxes.
struct WordSpan {
    QString text;
    WordTextStyle base;
    std::vector<WordSpanRun> runs;
    std::vector<WordSpanBox> boxes;
    bool hasLinkTarget = false; // some run has a target, openable or not
};
using WordSpanHandle = std::shared_ptr<const WordSpan>;

// The span of the paragraph's inlines; pictures and placeholders are at most `maximumWidth`.
WordSpan wordParagraphSpan(const WordParagraph &paragraph, const WordPaint &paint,
                           double maximumWidth, const std::vector<WordHighlight> &highlights = {},
                           const WordLinkFilter &links = {});

// Built spans of plain paragraphs, the least recently used dropped beyond the capacity.
class WordSpanCache {
public:
    static constexpr std::size_t capacity = 1024;

    WordSpanHandle spanFor(const WordParagraph &paragraph, const WordPaint &paint,
                           double maximumWidth);
    std::size_t length() const { return m_entries.size(); }

private:
    struct Key {
        const WordParagraph *paragraph = nullptr;
        double scale = kWordScale;
        double maximumWidth = 0;
        std::optional<std::uint32_t> color;
        const WordPalette *palette = nullptr;
        std::optional<std::uint32_t> on;

        bool operator==(const Key &) const = default;
    };
    struct KeyHash {
        std::size_t operator()(const Key &key) const;
    };
    using Entry = std::pair<Key, WordSpanHandle>;

    std::list<Entry> m_entries; // least recently used first
    std::unordered_map<Key, std::list<Entry>::iterator, KeyHash> m_index;
};

} // namespace orvo
