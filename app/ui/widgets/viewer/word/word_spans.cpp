/*
 * Turns a Word paragraph into one string with styled runs and inline boxes, and supplies the
 * colours, fonts and image sizes needed to draw it. wordParagraphSpan takes a base style from the
 * paragraph, cuts each text run at highlight edges, and gives each picture or placeholder one
 * character in the string. Text colours pass through the palette in the paint unless the paint
 * forces one. WordSpanCache keeps finished spans, built without highlights or a link filter, and
 * drops the least recently used first.
 */
#include "ui/widgets/viewer/word/word_spans.h"

#include "services/viewer/word/word_images.h"

#include "services/viewer/word/word_fonts.h"

#include <QBuffer>
#include <QHashFunctions>
#include <QImageReader>

#include <algorithm>
#include <cmath>

namespace orvo {

std::uint32_t WordPalette::text(std::uint32_t color, std::optional<std::uint32_t>) const
{
    return color;
}

std::uint32_t WordPalette::fill(std::uint32_t color) const
{
    return color;
}

std::uint32_t WordPalette::line(std::uint32_t color, std::optional<std::uint32_t>) const
{
    return color;
}

std::uint32_t WordPalette::highlight(std::uint32_t color) const
{
    return color;
}

// No value means that a highlighted piece keeps the text colour of its run.
std::optional<std::uint32_t> WordPalette::textOnHighlight() const
{
    return std::nullopt;
}

std::uint32_t WordPalette::placeholderLabel() const
{
    return 0xFF757575;
}

// One static object gives the same address on each call, which matters because WordSpanCache keys
// on the palette pointer.
const WordPalette &wordPaperPalette()
{
    static const WordPalette paper;
    return paper;
}

std::size_t qHash(const WordHighlight &highlight, std::size_t seed)
{
    return qHashMulti(seed, highlight.start, highlight.end, highlight.current);
}

// Pieces are relative to start and come out in order, with gaps sent without a colour. The
// highlights must be sorted by start, since covered only moves forward. With start 10, length 10
// and highlights 8–12 and 15–17, the pieces are 0–2 coloured, 2–5 plain, 5–7 coloured and 7–10
// plain.
void wordHighlightPieces(
    int start, int length, const std::vector<WordHighlight> &highlights,
    const std::function<void(int, int, std::optional<std::uint32_t>)> &emitPiece)
{
    int covered = 0;
    for (const WordHighlight &highlight : highlights) {
        if (highlight.end <= start || highlight.start >= start + length)
            continue;
        const int from = std::max(highlight.start, start) - start;
        const int to = std::min(highlight.end, start + length) - start;
        if (covered < from)
            emitPiece(covered, from, std::nullopt);
        // Where highlights overlap, the earlier one keeps its colour: 0–4 followed by 2–6 gives
        // 0–4 and 4–6. An empty highlight emits no coloured piece.
        if (from < to && std::max(from, covered) < to)
            emitPiece(std::max(from, covered), to,
                      highlight.current ? kWordCurrentMatchColor : kWordMatchColor);
        covered = std::max(covered, to);
    }
    if (covered < length)
        emitPiece(covered, length, std::nullopt);
}

// A size of 16 px becomes 12 points. The floor of 0.01 is there because Qt rejects point sizes of
// zero or less.
QFont WordTextStyle::font() const
{
    QFont font;
    font.setFamilies(families);
    // Points on the 96 dpi reference device of every Word layout are exactly 4/3 px.
    font.setPointSizeF(std::max(size, 0.01) * 0.75);
    font.setWeight(QFont::Weight(weight));
    font.setItalic(italic);
    font.setUnderline(underline);
    font.setStrikeOut(strike);
    font.setHintingPreference(QFont::PreferNoHinting);
    font.setKerning(true);
    return font;
}

QTextCharFormat WordTextStyle::format() const
{
    QTextCharFormat format;
    // FontPropertiesAll writes even the properties left at their defaults, so that none is
    // inherited from the surrounding document font. The line height of the style is not carried
    // into the format.
    format.setFont(font(), QTextCharFormat::FontPropertiesAll);
    format.setForeground(QColor::fromRgba(color));
    if (background)
        format.setBackground(QColor::fromRgba(*background));
    return format;
}

WordTextStyle wordBaseTextStyle(const QString &family, double size,
                                std::optional<std::uint32_t> color, std::optional<double> height)
{
    WordTextStyle style;
    style.families = QStringList{family} + wordFontFallback(family);
    style.size = size;
    style.color = color.value_or(0xFF000000);
    style.height = height;
    return style;
}

// Copying the base keeps its line height, while the run replaces family, size, weight and colours.
// The background has to be settled first, because the text colour is chosen against it.
WordTextStyle wordTextStyle(const WordRunStyle &run, const WordTextStyle &base,
                            const WordPaint &paint)
{
    WordTextStyle style = base;
    style.families = QStringList{run.fontFamily} + wordFontFallback(run.fontFamily);
    style.underline = run.underline;
    style.strike = run.strike;
    style.background =
        run.background ? std::optional(paint.palette->highlight(*run.background)) : std::nullopt;
    // A run off the baseline shrinks to 0.65 of its size, so 16 px becomes 10.4 px.
    style.size =
        run.size * kWordScale * (run.verticalAlign == WordVerticalAlign::baseline ? 1.0 : 0.65);
    style.weight = run.bold ? 700 : 400;
    style.italic = run.italic;
    style.color = paint.color ? *paint.color
                              : paint.palette->text(run.color,
                                                    style.background ? style.background : paint.on);
    return style;
}

// The first text run sets family and size, even if it is empty; without one the list label does,
// and failing that a default WordRunStyle.
WordTextStyle wordParagraphBaseStyle(const WordParagraph &paragraph, const WordPaint &paint)
{
    WordRunStyle source;
    bool found = false;
    for (const WordInline &item : *paragraph.inlines)
        if (const auto *run = std::get_if<WordTextRun>(&item)) {
            source = run->style;
            found = true;
            break;
        }
    if (!found && paragraph.listLabel)
        source = paragraph.listLabel->style;
    const WordLineSpacing &spacing = paragraph.style.lineSpacing;
    // Automatic spacing of 1.5 gives a multiple of 1.8; other rules leave the height unset.
    const std::optional<double> multiple =
        spacing.rule == WordLineRule::automatic ? std::optional(1.2 * spacing.value) : std::nullopt;
    const std::uint32_t color = paint.color.value_or(paint.palette->text(0xFF000000, paint.on));
    return wordBaseTextStyle(source.fontFamily, source.size * kWordScale, color, multiple);
}

// The label is 12 px when scale equals kWordScale and shrinks in proportion, but not below
// minimumSize.
WordTextStyle wordPlaceholderLabelStyle(const WordPalette &palette, double scale,
                                        double minimumSize)
{
    return wordBaseTextStyle(QStringLiteral("Helvetica Neue"),
                             std::max(minimumSize, 12 * scale / kWordScale),
                             palette.placeholderLabel(), 1.2);
}

QSizeF wordExtentPx(double width, double height, double scale, double maximumWidth)
{
    // A NaN stays NaN through these, as std::max keeps its first argument then.
    double w = std::max(width * scale, 0.0);
    double h = std::max(height * scale, 0.0);
    if (maximumWidth > 0 && w > maximumWidth) {
        // The height is reduced while w still holds the old width. An extent of 200 × 100 under a
        // maximum of 50 becomes 50 × 25; a maximum of zero or less sets no cap.
        h = h * maximumWidth / w;
        w = maximumWidth;
    }
    return {w, h};
}

// Limits the longer side to 4096: 8192 × 2048 becomes 4096 × 1024. Unknown dimensions give the
// full square, into which decode() fits the picture's own proportions.
QSize wordImageDecodeSize(int pixelWidth, int pixelHeight)
{
    constexpr int longSide = 4096;
    if (pixelWidth < 1 || pixelHeight < 1)
        return {longSide, longSide};
    const int larger = std::max(pixelWidth, pixelHeight);
    if (larger <= longSide)
        return {pixelWidth, pixelHeight};
    const auto scaled = [&](int side) {
        // Working in double avoids int overflow in the product, and the floor of 1 keeps a very
        // thin image from losing a side.
        return std::max(1, int(std::lround(double(side) * longSide / larger)));
    };
    return {scaled(pixelWidth), scaled(pixelHeight)};
}

// Returns a null image when the format is not recognised or reading fails. The buffer is declared
// before the reader so that it outlives it.
QImage WordImageSource::decode() const
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    // The decoder is the one of the sniffed format, never one chosen by other bytes, and a
    // header that claims a huge size fails on the allocation limit instead of taking the memory.
    if (const std::optional<WordImageInfo> info = sniffWordImage(bytes)) {
        // The numeric value of info->format is the index, so the order here must match that enum.
        static const char *const formats[] = {"png", "gif", "bmp", "jpeg"};
        reader.setFormat(formats[int(info->format)]);
        reader.setDecideFormatFromContent(false);
    } else {
        return {};
    }
    // This is a static setting of QImageReader, so it holds for the whole process and not just
    // this reader.
    reader.setAllocationLimit(kWordImageAllocationLimitMb);
    // The scaled size must be set before read(). If the size cannot be told in advance, the image
    // is read unscaled.
    const QSize natural = reader.size();
    if (natural.isValid())
        reader.setScaledSize(natural.scaled(decodeSize, Qt::KeepAspectRatio));
    return reader.read();
}

WordImageSource wordImageProvider(const WordImage &image)
{
    return {image.bytes, wordImageDecodeSize(image.pixelWidth, image.pixelHeight)};
}

namespace {

// A box stands on the baseline and is never wider than the text.
QSizeF wordSpanBoxSize(double width, double height, double maximumWidth)
{
    QSizeF size = wordExtentPx(width, height, kWordScale, maximumWidth);
    // wordExtentPx treats a maximum of zero as no cap, so this narrows the box to zero width in
    // that case. A negative maximum leaves the size alone.
    if (maximumWidth >= 0 && size.width() > maximumWidth)
        size.setWidth(maximumWidth);
    return size;
}

// The offset is the run's place in the paragraph, the coordinates the highlights use. Without a
// filter no run becomes a link, and a link takes the link colour only if its run is plain black
// and the paint forces no colour.
void wordAddRunPieces(WordSpan &span, const WordTextRun &run, int offset,
                      const std::vector<WordHighlight> &highlights, const WordPaint &paint,
                      const WordLinkFilter &links)
{
    WordTextStyle style = wordTextStyle(run.style, span.base, paint);
    std::optional<QUrl> link = links ? links(run.link) : std::nullopt;
    if (link) {
        style.underline = true;
        if (!paint.color && run.style.color == 0xFF000000)
            style.color =
                paint.palette->text(kWordLinkColor, style.background ? style.background : paint.on);
    }
    // Must be read before the run's text is appended below. With base 5, a piece from 2 to 4
    // starts at 7 and is 2 long.
    const int base = int(span.text.size());
    wordHighlightPieces(offset, int(run.text.size()), highlights,
                        [&](int from, int to, std::optional<std::uint32_t> colour) {
                            WordSpanRun piece{base + from, to - from, style, link};
                            if (colour) {
                                // Changes the piece's own copy of the style, so the run's other
                                // pieces keep their background.
                                piece.style.background = colour;
                                if (const auto over = paint.palette->textOnHighlight())
                                    piece.style.color = *over;
                            }
                            span.runs.push_back(std::move(piece));
                        });
    span.text += run.text;
}

} // namespace

WordSpan wordParagraphSpan(const WordParagraph &paragraph, const WordPaint &paint,
                           double maximumWidth, const std::vector<WordHighlight> &highlights,
                           const WordLinkFilter &links)
{
    WordSpan span;
    span.base = wordParagraphBaseStyle(paragraph, paint);
    span.text.reserve(paragraph.text.size());
    int offset = 0;
    int index = 0;
    for (const WordInline &item : *paragraph.inlines) {
        if (const auto *run = std::get_if<WordTextRun>(&item)) {
            // Looks at the link in the document, before filtering, so it is set even when the
            // filter is absent or refuses the link.
            span.hasLinkTarget = span.hasLinkTarget || run->link.has_value();
            wordAddRunPieces(span, *run, offset, highlights, paint, links);
            offset += int(run->text.size());
        } else {
            WordSpanBox box;
            // Taken before the replacement character is appended, so it points at that character.
            // The character also keeps offset in step with span.text for later runs.
            box.position = int(span.text.size());
            box.inlineIndex = index;
            if (const auto *picture = std::get_if<WordImageRun>(&item)) {
                box.kind = WordBoxKind::picture;
                box.size =
                    wordSpanBoxSize(picture->image.width, picture->image.height, maximumWidth);
            } else {
                const auto &placeholder = std::get<WordPlaceholderRun>(item);
                box.kind = WordBoxKind::placeholder;
                box.size = wordSpanBoxSize(placeholder.width, placeholder.height, maximumWidth);
            }
            span.boxes.push_back(box);
            span.text += QChar(QChar::ObjectReplacementCharacter);
            offset += 1;
        }
        ++index;
    }
    return span;
}

// Each optional is hashed with its presence flag, which sets a colour of 0 apart from no colour.
std::size_t WordSpanCache::KeyHash::operator()(const Key &key) const
{
    return qHashMulti(0, key.paragraph, key.scale, key.maximumWidth, key.color.value_or(0),
                      key.color.has_value(), key.palette, key.on.value_or(0), key.on.has_value());
}

// The key holds the paragraph's address and not its content, so a cached paragraph must stay alive
// and unchanged for its entry to be right.
WordSpanHandle WordSpanCache::spanFor(const WordParagraph &paragraph, const WordPaint &paint,
                                      double maximumWidth)
{
    const Key key{&paragraph, kWordScale, maximumWidth, paint.color, paint.palette, paint.on};
    if (const auto found = m_index.find(key); found != m_index.end()) {
        // Moves the entry to the recently used end; splice keeps list iterators valid, so m_index
        // needs no update.
        m_entries.splice(m_entries.end(), m_entries, found->second);
        return found->second->second;
    }
    auto span = std::make_shared<const WordSpan>(wordParagraphSpan(paragraph, paint, maximumWidth));
    m_entries.emplace_back(key, span);
    m_index.emplace(key, std::prev(m_entries.end()));
    if (m_entries.size() > capacity) {
        // The index entry goes first because its key is read from the list node that is then
        // removed.
        m_index.erase(m_entries.front().first);
        m_entries.pop_front();
    }
    return span;
}

} // namespace orvo
