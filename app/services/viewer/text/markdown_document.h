#pragma once

#include "core/errors.h"

#include <QByteArray>
#include <QString>

#include <exception>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

// A Markdown file as an immutable block model that the Markdown view shows as a lazily built
// list, one top-level block per item. Parsing refuses what is not previewed at all
// (CodeDocumentRejected), falls back to the source above 1 MiB (MarkdownNotRendered), keeps the
// first 20,000 lines and 16 levels of nesting, and cuts long top-level blocks into pieces so that
// no single item grows large. It runs in the Markdown parse job's worker.
//
//   const MarkdownDocument document = parseMarkdownBytes(bytes);
//   for (const MarkdownBlockPtr &block : document.blocks) ...
namespace orvo {

inline constexpr int kMarkdownMaxLines = 20'000;
inline constexpr std::int64_t kMarkdownMaxUtf8 = 1024 * 1024;
inline constexpr int kMarkdownMaxDepth = 16;
inline constexpr int kMarkdownMaxColumns = 64;

// The view shows the source instead, with the message as a note.
class MarkdownNotRendered : public UserFacingError {
public:
    using UserFacingError::UserFacingError;
    static QString tooLargeMessage();
    static QString tooComplexMessage();
};

class MarkdownParseCancelled : public std::exception {
public:
    const char *what() const noexcept override { return "MarkdownParseCancelled"; }
};

// Style bits of a text piece.
enum MarkdownStyle : int { bold = 1, italic = 2, strike = 4, code = 8 };

struct MarkdownTextPiece {
    QString text;
    int style = 0;
    std::optional<QString> href; // none outside links; empty for a link without target

    bool operator==(const MarkdownTextPiece &) const = default;
};

struct MarkdownImagePiece {
    QString alt;
    QString src;

    // alt trimmed; else the last segment of src before "?" or "#"; else "Image".
    QString label() const;
    bool operator==(const MarkdownImagePiece &) const = default;
};

using MarkdownInline = std::variant<MarkdownTextPiece, MarkdownImagePiece>;

struct MarkdownRun {
    std::vector<MarkdownInline> pieces;
    QString text; // text pieces' texts, an image as U+FFFC

    static MarkdownRun fromPieces(std::vector<MarkdownInline> pieces);
};

struct MarkdownFence {
    QString text;
    std::optional<QString> info;
};

enum class MarkdownAlign { start, left, center, right };

struct MarkdownBlock;
using MarkdownBlockPtr = std::shared_ptr<const MarkdownBlock>;

struct MarkdownBlock {
    enum class Kind { paragraph, heading, code, list, quote, table, rule };
    explicit MarkdownBlock(Kind k) : kind(k) {}
    virtual ~MarkdownBlock() = default;
    const Kind kind;
};

struct MarkdownParagraph final : MarkdownBlock {
    MarkdownParagraph() : MarkdownBlock(Kind::paragraph) {}
    MarkdownRun run;
    bool raw = false;
    bool continued = false;
};

struct MarkdownHeadingBlock final : MarkdownBlock {
    MarkdownHeadingBlock() : MarkdownBlock(Kind::heading) {}
    int level = 1;
    MarkdownRun run;
};

struct MarkdownCodeBlock final : MarkdownBlock {
    // The whole fence as one piece.
    explicit MarkdownCodeBlock(std::shared_ptr<const MarkdownFence> fence);
    MarkdownCodeBlock(std::shared_ptr<const MarkdownFence> fence, QString code, int firstLine,
                      bool last);
    std::shared_ptr<const MarkdownFence> fence; // shared by every piece; its identity keys results
    QString code;
    int firstLine = 0;
    bool last = true;
    MarkdownRun run; // one text piece of `code` in the code style
    const std::optional<QString> &info() const { return fence->info; }
};

struct MarkdownListItem {
    std::vector<MarkdownBlockPtr> blocks;
    std::optional<bool> checked; // none for an ordinary item
};

struct MarkdownList final : MarkdownBlock {
    MarkdownList() : MarkdownBlock(Kind::list) {}
    bool ordered = false;
    int start = 1;
    std::vector<MarkdownListItem> items;
    bool continued = false;
};

struct MarkdownQuote final : MarkdownBlock {
    MarkdownQuote() : MarkdownBlock(Kind::quote) {}
    std::vector<MarkdownBlockPtr> blocks;
};

struct MarkdownTable final : MarkdownBlock {
    MarkdownTable() : MarkdownBlock(Kind::table) {}
    std::vector<MarkdownAlign> aligns;              // one per column
    std::optional<std::vector<MarkdownRun>> header; // none on later pieces
    std::vector<std::vector<MarkdownRun>> rows;
    int omittedColumns = 0;
    bool continued = false;
    bool split = false;
};

struct MarkdownRule final : MarkdownBlock {
    MarkdownRule() : MarkdownBlock(Kind::rule) {}
};

struct MarkdownHeading {
    int level = 1;
    QString title;
    int blockIndex = 0;
};

struct MarkdownDocument {
    std::vector<MarkdownBlockPtr> blocks;
    std::vector<MarkdownHeading> headings;
    bool renderable = true;
    bool truncated = false;
    std::optional<QString> encodingNote;
};

// Throws CodeDocumentRejected (over 8 MiB, not text) or MarkdownNotRendered (over 1 MiB of
// UTF-8). Checks the worker's stop flag at every node.
MarkdownDocument parseMarkdownBytes(const QByteArray &bytes);
MarkdownDocument parseMarkdownDocument(const QString &text);
struct MarkdownNode;
// The blocks, outline and renderability of an element tree (markdown_tree.h).
MarkdownDocument buildMarkdownDocument(const std::vector<MarkdownNode> &nodes);

// Every run of a block in reading order (header cells, then rows; items' and quotes' blocks).
std::vector<const MarkdownRun *> markdownBlockRuns(const MarkdownBlock &block);
// Plain text for copying and find.
QString markdownBlockText(const MarkdownBlock &block);
QString markdownBlocksText(const std::vector<MarkdownBlockPtr> &blocks);

QString markdownAlignName(MarkdownAlign align);

} // namespace orvo
