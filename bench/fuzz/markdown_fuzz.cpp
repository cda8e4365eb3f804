// libFuzzer entry for the Markdown document: the bytes of a file. Parsing may only refuse with
// CodeDocumentRejected or MarkdownNotRendered; a rendered document's top-level list pieces hold
// at most 100 items and its fence pieces at most 200 lines, headings point at heading blocks, and
// the plain text of every block can be made.

#include "services/viewer/text/code_document.h"
#include "services/viewer/text/markdown_document.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    orvo::MarkdownDocument document;
    try {
        document = orvo::parseMarkdownBytes(bytes);
    } catch (const orvo::CodeDocumentRejected &) {
        return 0;
    } catch (const orvo::MarkdownNotRendered &) {
        return 0;
    }
    for (const orvo::MarkdownBlockPtr &block : document.blocks) {
        if (block->kind == orvo::MarkdownBlock::Kind::list &&
            static_cast<const orvo::MarkdownList &>(*block).items.size() > 100)
            std::abort();
        if (block->kind == orvo::MarkdownBlock::Kind::code &&
            static_cast<const orvo::MarkdownCodeBlock &>(*block).code.count(u'\n') >= 200)
            std::abort();
    }
    for (const orvo::MarkdownHeading &heading : document.headings)
        if (heading.blockIndex >= int(document.blocks.size()) ||
            document.blocks[size_t(heading.blockIndex)]->kind != orvo::MarkdownBlock::Kind::heading)
            std::abort();
    (void)orvo::markdownBlocksText(document.blocks);
    return 0;
}
