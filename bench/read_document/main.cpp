// Reads a Word document with the Word parse job, as the viewer does, and prints its sheets,
// blocks, headings, footnotes, the partial note, the time until the model was ready and the peak
// memory.
//   read_document FILE [--text]
// With --text the document's whole text (as copying it gives) follows, for comparing with a peer
// reader.

#include "parse_job_tool.h"
#include "process_memory.h"
#include "services/viewer/word/word_parser.h"
#include "services/viewer/word/word_text.h"

#include <QCoreApplication>
#include <QFile>

#include <chrono>
#include <cstdio>

namespace {

void printDocument(const orvo::WordDocument &document, bool text)
{
    std::size_t blocks = 0;
    for (const orvo::WordSheet &sheet : *document.sheets)
        blocks += sheet.blocks->size();
    std::printf("sheets: %zu\nblocks: %zu\nheadings: %zu\nfootnotes: %zu\n",
                document.sheets->size(), blocks, document.headings->size(),
                document.footnotes->size());
    std::printf("header blocks: %zu, footer blocks: %zu\n", document.header->size(),
                document.footer->size());
    std::printf("partial note: %s\n",
                qPrintable(document.partialNote.value_or(QStringLiteral("(none)"))));
    if (text)
        std::printf("%s\n", orvo::wordDocumentText(document).toUtf8().constData());
}

} // namespace

int main(int argc, char **argv)
{
    // With the host's memory settings, so that the figures are the viewer's.
    orvo::host::restartWithLargePageMemory(argv);
    QCoreApplication app(argc, argv);
    return orvo::bench::runParseTool<orvo::WordRejected, orvo::WordDocumentHandle>(
        app, "read_document FILE [--text]",
        [](const QByteArray &bytes) { return orvo::startWordParseJob(bytes); },
        [](const auto &model, bool text) { printDocument(model, text); });
}
