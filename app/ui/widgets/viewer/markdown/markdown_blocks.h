#pragma once

#include "services/viewer/highlight/highlighter.h"
#include "services/viewer/text/markdown_document.h"

#include <QColor>
#include <QRectF>
#include <QTextLayout>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

// The rendered look of one top-level Markdown block, laid out at a width: its texts with their
// styles, links and find offsets, and the boxes, bars, borders and chips around them. The
// Markdown view lays out only the blocks near the visible part and paints these pictures.
namespace orvo {

inline constexpr QRgb kMarkdownPage = 0xFF101216;
inline constexpr QRgb kMarkdownText = 0xFFF2F0EC;
inline constexpr QRgb kMarkdownMuted = 0xFFA5A5AF;
inline constexpr QRgb kMarkdownAccent = 0xFFFF895E;
inline constexpr QRgb kMarkdownRule = 0xFF2B2C31;
inline constexpr QRgb kMarkdownQuoteBar = 0xFF4A4B52;
inline constexpr QRgb kMarkdownHeader = 0xFF222328;
inline constexpr QRgb kMarkdownCodeBack = 0xFF0B0C0F;
inline constexpr QRgb kMarkdownInlineCode = 0xFF26282E;
inline constexpr double kMarkdownMaxWidth = 860;
// Room under a block that scrolls sideways for its scroll indicator.
inline constexpr double kMarkdownSideScrollSpace = 10;

// A fence's info word as a highlighter language, or none.
std::optional<QString> markdownFenceLanguage(const std::optional<QString> &info);

// "•", "◦", "▪" by depth, then again.
QString markdownBullet(int depth);

struct MarkdownTextItem {
    std::unique_ptr<QTextLayout> layout;
    QPointF origin;
    const MarkdownRun *run = nullptr; // the run whose offsets find matches use; none for labels
    // Images take more than their one unit in the layout: (run offset, extra units).
    std::vector<std::pair<int, int>> shifts;
    struct Link {
        int start = 0; // layout offsets
        int end = 0;
        QUrl url;
    };
    std::vector<Link> links;
    bool selectable = true;
    int layoutOffset(int runOffset) const;
    QRectF bounds() const;
};

struct MarkdownBox {
    QRectF rect;
    QColor fill;
    QColor border;
    double radius = 0;
    bool roundTop = true;
    bool roundBottom = true;
    bool edgeTop = true; // the top and bottom edges of the border
    bool edgeBottom = true;
};

struct MarkdownBlockPicture {
    double height = 0;
    // Wider than the column only for a table that scrolls sideways; 0 until laid out.
    double width = 0;
    std::vector<MarkdownTextItem> texts;
    std::vector<MarkdownBox> boxes;
    std::vector<std::pair<QString, QRectF>> parts; // keyed parts, block coordinates
    std::optional<QRectF> copyButton;              // "Copy code", on a fence's first piece
    std::shared_ptr<const MarkdownFence> fence;
    std::optional<QRectF> partRect(const QString &key) const;
};

struct MarkdownLayoutInputs {
    double width = 600;
    double zoom = 1.0;
    int blockIndex = 0;
    std::optional<int> outlineIndex; // the heading's place in the outline
    // The highlighted lines of a fence, or none (the code is drawn plain).
    std::function<HighlightResult(const MarkdownCodeBlock &)> highlightFor;
};

MarkdownBlockPicture layoutMarkdownBlock(const MarkdownBlock &block,
                                         const MarkdownLayoutInputs &inputs);

// A rough height before the block is laid out.
double estimateMarkdownBlockHeight(const MarkdownBlock &block, double width, double zoom);

// The space above a top-level block: none for a continuation piece.
double markdownBlockGap(const MarkdownBlock &block, double zoom);

} // namespace orvo
