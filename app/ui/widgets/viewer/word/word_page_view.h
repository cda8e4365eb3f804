#pragma once

#include "ui/widgets/viewer/paper_palette.h"
#include "ui/widgets/viewer/word/word_pagination.h"

#include <QHash>
#include <QImage>
#include <QObject>
#include <QRectF>
#include <QString>

#include <cstdint>
#include <functional>
#include <list>
#include <optional>
#include <unordered_map>
#include <vector>

class QPainter;

// One laid-out Word page drawn as a sheet of paper: the page colour, the header and footer in the
// muted colour cut to the room they have, and the body fragments, each a window onto a whole
// block. Also the inline boxes of the spans: pictures (decoded off the UI thread into a shared,
// bounded cache) and placeholders (a framed label), which the slide canvas uses too.
//
//   paintWordPage(painter, layout, palette, document.header, document.footer, blocks, &items);
namespace orvo {

// The view's paper palette as the Word painters take it; one adapter per palette.
const WordPalette &wordPaletteFor(const PaperPalette &palette);

// Decoded pictures by (bytes, decode size), the least recently used dropped beyond the capacity.
// Decoding runs on the thread pool; `decoded` tells that a requested picture became ready.
class WordImageCache : public QObject {
    Q_OBJECT
public:
    static constexpr qsizetype capacityBytes = 96 * 1024 * 1024;

    static WordImageCache &shared();

    // The picture when decoded; otherwise starts its decoding (once) and answers none.
    std::optional<QImage> image(const WordImageSource &source);
    // True once the picture could not be decoded.
    bool failed(const WordImageSource &source) const;
    // Drops the entry; false when there was none.
    bool evict(const WordImageSource &source);
    std::size_t entries() const { return m_index.size(); }
    qsizetype bytes() const { return m_bytes; }

signals:
    void decoded();

private:
    enum class State { decoding, ready, failed };
    struct Key {
        const char *data = nullptr; // the shared bytes, held by the entry
        qsizetype size = 0;
        QSize decodeSize;
        bool operator==(const Key &) const = default;
    };
    struct KeyHash {
        std::size_t operator()(const Key &key) const;
    };
    struct Entry {
        Key key;
        QByteArray bytes;
        State state = State::decoding;
        QImage image;
    };
    static Key keyOf(const WordImageSource &source);
    void store(Key key, QImage image);
    void trim();

    std::list<Entry> m_entries; // least recently used first
    std::unordered_map<Key, std::list<Entry>::iterator, KeyHash> m_index;
    qsizetype m_bytes = 0;
};

// A box of `rect` with the placeholder fill and border and `label` centred in at most three
// lines, the last one ending with an ellipsis when more would follow.
void paintWordPlaceholderBox(QPainter &painter, const QRectF &rect, const QString &label,
                             const PaperPalette &palette, double scale = kWordScale,
                             double minLabelSize = 0);
// The placeholder's label alone, centred in `rect` and cut to it.
void paintWordPlaceholderLabel(QPainter &painter, const QRectF &rect, const QString &label,
                               const PaperPalette &palette, double scale = kWordScale,
                               double minLabelSize = 0);
// A picture stretched to `rect`: nothing while it decodes, its placeholder once it failed.
void paintWordImageBox(QPainter &painter, const QRectF &rect, const WordImage &image,
                       const PaperPalette &palette, WordImageCache &cache);

// What was painted where, in page coordinates; tests find items by key.
struct WordPageItem {
    QString key;
    QRectF rect;
    QString label; // a placeholder's label
};

// The painter of one block at the page's content width, in the muted colour when one is given.
using WordPageBlocks =
    std::function<const WordBlockPainter &(const WordBlockHandle &, std::optional<std::uint32_t>)>;

// Paints the page with its top left at (0, 0) at zoom 1.
void paintWordPage(QPainter &painter, const WordPageLayout &layout, const PaperPalette &palette,
                   const WordBlockList &header, const WordBlockList &footer,
                   const WordPageBlocks &blocks, std::vector<WordPageItem> *items = nullptr);

} // namespace orvo
