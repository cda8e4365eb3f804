/*
 * Paints a laid-out page and its inline boxes, and keeps the decoded pictures they draw. The page
 * painter walks the fragments downwards, asks the caller's function for the painter of each block
 * and shifts it so that the fragment's part of the block lands in its place. A picture is asked of
 * the cache on each paint; the first request queues a decode on the thread pool, and the result
 * comes back through a queued call that stores it, trims the cache and emits a signal. Cache state
 * is therefore changed on the cache's own thread and not by the workers.
 */
#include "ui/widgets/viewer/word/word_page_view.h"

#include <QFontMetricsF>
#include <QHashFunctions>
#include <QPainter>
#include <QPointer>
#include <QStringList>
#include <QTextLayout>
#include <QThreadPool>

#include <algorithm>

namespace orvo {

namespace {

// Passes each colour question on to a PaperPalette held by reference, so that palette has to
// outlive the adapter.
class WordPageViewPalette : public WordPalette {
public:
    explicit WordPageViewPalette(const PaperPalette &palette) : m_palette(palette) {}
    std::uint32_t text(std::uint32_t color, std::optional<std::uint32_t> on) const override
    {
        return m_palette.text(color, on);
    }
    std::uint32_t fill(std::uint32_t color) const override { return m_palette.fill(color); }
    std::uint32_t line(std::uint32_t color, std::optional<std::uint32_t> on) const override
    {
        return m_palette.line(color, on);
    }
    std::uint32_t highlight(std::uint32_t color) const override
    {
        return m_palette.highlight(color);
    }
    std::optional<std::uint32_t> textOnHighlight() const override { return m_palette.matchText; }
    std::uint32_t placeholderLabel() const override { return m_palette.placeholderText; }

private:
    const PaperPalette &m_palette;
};

// Absorbs rounding in summed heights, so a header or footer that exactly meets the body is not
// clipped.
constexpr double kWordPageSlack = 0.001;
constexpr int kWordPlaceholderLines = 3;

// The blocks one under the other from `y`; their summed height.
double wordPagePaintStack(QPainter &painter, const WordBlockList &blocks, double x, double y,
                          std::optional<std::uint32_t> color, const WordPageBlocks &painters)
{
    double top = y;
    for (const WordBlockHandle &block : *blocks) {
        const WordBlockPainter &blockPainter = painters(block, color);
        blockPainter.paint(painter, QPointF(x, top));
        top += blockPainter.height();
    }
    return top - y;
}

} // namespace

// Tells the palettes apart by address: the very object that PaperPalette::dark() returns gets the
// dark adapter, and any other palette, even a copy of the dark one, gets the paper adapter. The
// adapters are static, so the reference stays valid after the call.
const WordPalette &wordPaletteFor(const PaperPalette &palette)
{
    static const WordPageViewPalette paper(PaperPalette::paper());
    static const WordPageViewPalette dark(PaperPalette::dark());
    return &palette == &PaperPalette::dark() ? static_cast<const WordPalette &>(dark) : paper;
}

// ---- the picture cache ----

WordImageCache &WordImageCache::shared()
{
    static WordImageCache *cache = new WordImageCache; // lives as long as the process
    return *cache;
}

std::size_t WordImageCache::KeyHash::operator()(const Key &key) const
{
    return qHashMulti(0, key.data, key.size, key.decodeSize.width(), key.decodeSize.height());
}

// A picture is identified by the address of its byte buffer, not by its contents: equal bytes in
// two buffers make two entries, and so does one buffer at two decode sizes.
WordImageCache::Key WordImageCache::keyOf(const WordImageSource &source)
{
    return Key{source.bytes.constData(), source.bytes.size(), source.decodeSize};
}

// Answers none both while a picture decodes and after it failed; failed() tells the two apart. A
// failed entry stays in the index, so asking again does not decode it again.
std::optional<QImage> WordImageCache::image(const WordImageSource &source)
{
    const Key key = keyOf(source);
    if (const auto found = m_index.find(key); found != m_index.end()) {
        // Moves the entry to the most recently used end. Splicing keeps list iterators valid, so
        // the index needs no update.
        m_entries.splice(m_entries.end(), m_entries, found->second);
        if (found->second->state == State::ready)
            return found->second->image;
        return std::nullopt;
    }
    // The entry goes in before the decoding starts, so a second request finds it and starts
    // nothing. Its QByteArray shares the buffer and keeps the key's address from being reused for
    // another picture while the entry lives.
    m_entries.push_back(Entry{key, source.bytes, State::decoding, {}});
    m_index.emplace(key, std::prev(m_entries.end()));
    QPointer<WordImageCache> self(this);
    QThreadPool::globalInstance()->start([self, source, key] {
        QImage decoded = source.decode();
        // The queued call runs store() on the thread the cache lives in, which is why the list and
        // the index have no lock.
        QMetaObject::invokeMethod(
            self.data(),
            [self, key, decoded = std::move(decoded)]() mutable {
                if (self)
                    self->store(key, std::move(decoded));
            },
            Qt::QueuedConnection);
    });
    return std::nullopt;
}

bool WordImageCache::failed(const WordImageSource &source) const
{
    const auto found = m_index.find(keyOf(source));
    return found != m_index.end() && found->second->state == State::failed;
}

void WordImageCache::store(Key key, QImage image)
{
    const auto found = m_index.find(key);
    if (found == m_index.end())
        return; // evicted while it decoded
    Entry &entry = *found->second;
    // A null image marks a failed decode; it adds 0 bytes to the total.
    entry.state = image.isNull() ? State::failed : State::ready;
    entry.image = std::move(image);
    m_bytes += entry.image.sizeInBytes();
    trim();
    // Emitted for a failed picture as well, so a listener that repaints gets to show the
    // placeholder.
    emit decoded();
}

void WordImageCache::trim()
{
    // The last entry is kept even when it alone exceeds the capacity, or a huge picture would be
    // dropped as soon as it was stored. Entries still decoding count 0 bytes but can be dropped
    // too when they are the oldest.
    while (m_bytes > capacityBytes && m_entries.size() > 1) {
        const Entry &oldest = m_entries.front();
        m_bytes -= oldest.image.sizeInBytes();
        // The index entry goes first, because `oldest` refers into the list node that the next
        // line destroys.
        m_index.erase(oldest.key);
        m_entries.pop_front();
    }
}

bool WordImageCache::evict(const WordImageSource &source)
{
    const auto found = m_index.find(keyOf(source));
    if (found == m_index.end())
        return false;
    m_bytes -= found->second->image.sizeInBytes();
    // The list node is reached through the iterator in the index, so the index entry has to be
    // erased after it.
    m_entries.erase(found->second);
    m_index.erase(found);
    return true;
}

// ---- the inline boxes ----

void paintWordPlaceholderBox(QPainter &painter, const QRectF &rect, const QString &label,
                             const PaperPalette &palette, double scale, double minLabelSize)
{
    painter.save();
    painter.fillRect(rect, QColor::fromRgba(palette.placeholderFill));
    painter.setPen(QPen(QColor::fromRgba(palette.placeholderBorder), 1));
    painter.setBrush(Qt::NoBrush);
    // The half-pixel inset keeps the 1 px border inside the box: on a box from 0 to 100 the pen
    // runs from 0.5 to 99.5 and covers 0 to 1 and 99 to 100.
    painter.drawRect(rect.adjusted(0.5, 0.5, -0.5, -0.5));
    paintWordPlaceholderLabel(painter, rect, label, palette, scale, minLabelSize);
    painter.restore();
}

void paintWordPlaceholderLabel(QPainter &painter, const QRectF &rect, const QString &label,
                               const PaperPalette &palette, double scale, double minLabelSize)
{
    painter.save();
    // Cut to what is visible first: a huge rotated clip would be rasterised whole.
    const QRectF visible = painter.hasClipping()
                               ? rect.intersected(painter.clipBoundingRect().adjusted(-1, -1, 1, 1))
                               : rect;
    painter.setClipRect(visible, Qt::IntersectClip);
    const WordTextStyle style =
        wordPlaceholderLabelStyle(wordPaletteFor(palette), scale, minLabelSize);
    const QFont font = style.font();
    // Leaves 2 px on either side, and at least 1 px so that a very narrow box still gives the
    // layout a positive width.
    const double width = std::max(1.0, rect.width() - 4);
    QTextLayout layout(label, font);
    layout.beginLayout();
    QStringList lines;
    while (true) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(width);
        // The third line takes the whole remaining text instead of its own share, so that the
        // elision sees there is more. A label that would break into five lines shows two of them
        // and then the rest cut with an ellipsis.
        if (int(lines.size()) == kWordPlaceholderLines - 1) {
            lines << label.mid(line.textStart()); // the rest, elided below
            break;
        }
        lines << label.mid(line.textStart(), line.textLength()).trimmed();
    }
    layout.endLayout();
    const QFontMetricsF metrics(font);
    if (!lines.isEmpty())
        lines.back() = metrics.elidedText(lines.back().trimmed(), Qt::ElideRight, width);
    const double lineHeight = style.size * style.height.value_or(1.2);
    // Centres the lines as one group: three lines of 12 px start 18 px above the middle.
    double y = rect.center().y() - lineHeight * double(lines.size()) / 2;
    painter.setFont(font);
    painter.setPen(QColor::fromRgba(style.color));
    for (const QString &line : lines) {
        painter.drawText(QRectF(rect.left(), y, rect.width(), lineHeight), Qt::AlignCenter, line);
        y += lineHeight;
    }
    painter.restore();
}

void paintWordImageBox(QPainter &painter, const QRectF &rect, const WordImage &image,
                       const PaperPalette &palette, WordImageCache &cache)
{
    const WordImageSource source = wordImageProvider(image);
    if (const std::optional<QImage> decoded = cache.image(source)) {
        painter.drawImage(rect, *decoded);
        return;
    }
    // Asked after image(), since it is that call which creates the entry whose state is read here.
    if (cache.failed(source))
        paintWordPlaceholderBox(painter, rect, image.description.value_or(QStringLiteral("Image")),
                                palette, kWordScale, 0);
}

// ---- the page ----

void paintWordPage(QPainter &painter, const WordPageLayout &layout, const PaperPalette &palette,
                   const WordBlockList &header, const WordBlockList &footer,
                   const WordPageBlocks &blocks, std::vector<WordPageItem> *items)
{
    const QRectF pageRect(0, 0, layout.width, layout.height);
    painter.fillRect(pageRect, QColor::fromRgba(palette.page));
    const double left = layout.page.marginLeft * kWordScale;
    const double content = layout.contentWidth();
    const std::uint32_t muted = palette.mutedInk;

    if (header && !header->empty()) {
        painter.save();
        // A header that reaches past the body's top is cut there. With a top of 48, a height of
        // 100 and a body starting at 96, the last 52 px are not shown.
        if (layout.headerTop + layout.headerHeight > layout.bodyTop + kWordPageSlack)
            painter.setClipRect(QRectF(left, 0, content, layout.bodyTop), Qt::IntersectClip);
        wordPagePaintStack(painter, header, left, layout.headerTop, muted, blocks);
        painter.restore();
    }
    const double bodyBottom = layout.bodyTop + layout.bodyHeight;
    double y = layout.bodyTop;
    for (const WordFragment &fragment : layout.fragments) {
        if (fragment.kind == WordFragmentKind::footnoteRule) {
            painter.fillRect(QRectF(left, y + 6, content / 3, 1), QColor::fromRgba(muted));
            if (items)
                items->push_back({QStringLiteral("word-footnote-rule"),
                                  QRectF(left, y + 6, content / 3, 1),
                                  {}});
        } else {
            const WordBlockPainter &blockPainter = blocks(fragment.block, std::nullopt);
            painter.save();
            // Clips when the fragment is a part of its block, to hide the rest of it. A whole
            // block is left unclipped, so what it paints beyond its box still shows.
            if (fragment.top > 0 || fragment.height < fragment.blockHeight)
                painter.setClipRect(QRectF(left, y, content, fragment.height), Qt::IntersectClip);
            // The block is painted from its own top, moved up by the part shown earlier: a
            // fragment with top 300 at y 96 paints the block at -204, which brings its 300 px mark
            // to 96.
            blockPainter.paint(painter, QPointF(left, y - fragment.top));
            painter.restore();
            if (items)
                items->push_back({QStringLiteral("word-fragment"),
                                  QRectF(left, y, content, fragment.height),
                                  {}});
        }
        y += fragment.height;
    }
    if (footer && !footer->empty()) {
        const double footerTop = layout.footerBottom - layout.footerHeight;
        painter.save();
        if (footerTop < bodyBottom - kWordPageSlack)
            painter.setClipRect(
                QRectF(left, bodyBottom, content, std::max(0.0, layout.height - bodyBottom)),
                Qt::IntersectClip);
        wordPagePaintStack(painter, footer, left, footerTop, muted, blocks);
        painter.restore();
    }
    // Drawn last so that the edge lies over the contents, and left out for a palette without an
    // edge colour.
    if (palette.pageEdge) {
        painter.save();
        painter.setPen(QPen(QColor::fromRgba(*palette.pageEdge), 1));
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(pageRect.adjusted(0.5, 0.5, -0.5, -0.5));
        painter.restore();
        if (items)
            items->push_back({QStringLiteral("word-page-edge"), pageRect, {}});
    }
}

} // namespace orvo
