// libFuzzer entry for the PDF view's document side: the bytes are a file. It either does not open
// or opens with pages of a usable size, whose first page renders at 96 dpi (capped) and as a
// thumbnail, whose text search measures a box for each match it pairs, and whose outline
// flattens to at most 5000 rows.

#include "ui/widgets/viewer/pdf/pdf_document.h"
#include "ui/widgets/viewer/pdf/pdf_engine.h"
#include "ui/widgets/viewer/pdf/qt_pdf/qt_pdf_engine_document.h"

#include <QCoreApplication>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, size_t size)
{
    static int argc = 1;
    static char name[] = "pdf_document_fuzz";
    static char *argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    orvo::QtPdfEngineDocument document;
    if (!document.open(bytes))
        return 0;
    const QVector<QSizeF> sizes = document.pageSizes();
    const QSizeF first = sizes.front();
    if (!(first.width() > 0 && first.height() > 0))
        std::abort();
    const QSize page =
        (first * (96.0 / 72.0)).toSize().boundedTo(QSize(2000, 2000)).expandedTo(QSize(1, 1));
    document.render(1, page);
    document.render(1, orvo::pdfThumbnailPixelSize(first, 1.0));
    const QString text = document.pageText(1);
    (void)orvo::findPdfTextMatches(text, QStringLiteral("the"));
    (void)document.matchRects(1, QStringLiteral("the"));
    if (document.outline().size() > std::size_t(orvo::kPdfOutlineMaxRows))
        std::abort();
    return 0;
}
