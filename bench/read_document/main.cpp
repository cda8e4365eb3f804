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
    const QStringList arguments = app.arguments();
    if (arguments.size() < 2) {
        std::fprintf(stderr, "usage: read_document FILE [--text]\n");
        return 2;
    }
    const QString path = arguments[1];
    const bool text = arguments.contains(QStringLiteral("--text"));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "cannot open %s\n", qPrintable(path));
        return 1;
    }
    const QByteArray bytes = file.readAll();
    const double processorBefore = orvo::bench::processorSeconds();
    const auto started = std::chrono::steady_clock::now();
    const orvo::ViewerParseJob<orvo::WordDocumentHandle> job = orvo::startWordParseJob(bytes);
    const auto outcome =
        orvo::bench::waitForParseJob<orvo::WordRejected, orvo::WordDocumentHandle>(job, started);
    int status = 0;
    if (outcome.model) {
        printDocument(*outcome.model, text);
    } else {
        std::printf("rejected: %s\n", qPrintable(outcome.error));
        status = 1;
    }
    std::printf("model ready: %.3f s (processor %.3f s)\npeak memory: %.1f MB\n", outcome.seconds,
                orvo::bench::processorSeconds() - processorBefore,
                orvo::bench::peakKilobytes() / 1024.0);
    return status;
}
