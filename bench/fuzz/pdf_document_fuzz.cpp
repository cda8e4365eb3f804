// libFuzzer entry for the PDF view's document side: the bytes are a file. It either does not open
// or opens with pages of a usable size, whose first page renders at 96 dpi (capped) and as a
// thumbnail, and whose outline flattens to at most 5000 rows.

#include "ui/widgets/viewer/pdf/pdf_document.h"

#include <QCoreApplication>
#include <QPdfDocument>
#include <QThreadPool>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, size_t size)
{
    static int argc = 1;
    static char name[] = "pdf_document_fuzz";
    static char *argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    std::shared_ptr<orvo::PdfOpenedDocument> document = orvo::openPdfDocument(bytes);
    if (!document->ok())
        return 0;
    const QSizeF first = document->pageSizes().front();
    if (!(first.width() > 0 && first.height() > 0))
        std::abort();
    const QSize page =
        (first * (96.0 / 72.0)).toSize().boundedTo(QSize(2000, 2000)).expandedTo(QSize(1, 1));
    document->document()->render(0, page);
    document->document()->render(0, orvo::pdfThumbnailPixelSize(first, 1.0));
    QFuture<std::vector<orvo::PdfOutlineEntry>> outline = orvo::loadPdfOutline(document);
    outline.waitForFinished();
    if (outline.result().size() > std::size_t(orvo::kPdfOutlineMaxRows))
        std::abort();
    // A worker that held the document last hands its deletion to this thread's event loop,
    // which the harness does not run.
    outline = {};
    document.reset();
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return 0;
}
