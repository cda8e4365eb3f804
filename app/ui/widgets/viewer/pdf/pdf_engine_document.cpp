/*
 * Loads the PDF module from a given folder and calls its entry to make a document. The returned
 * unique_ptr takes ownership of the raw pointer, and is null when the entry was not found or gave
 * nothing.
 */
#include "ui/widgets/viewer/pdf/pdf_engine_document.h"

#include "core/module_library.h"

#include <QDir>

namespace orvo {

std::unique_ptr<PdfEngineDocument> makePdfEngineDocument(const QString &moduleDirectory,
                                                         QString &failure)
{
    const QString path = QDir(moduleDirectory).filePath(QString::fromLatin1(kPdfModuleFile));
    const QString start = QStringLiteral("PDF documents cannot be opened: the PDF module");
    const auto entry =
        reinterpret_cast<PdfModuleEntry>(sharedModuleEntry(path, kPdfModuleEntry, start, failure));
    return std::unique_ptr<PdfEngineDocument>(entry ? entry() : nullptr);
}

QString defaultPdfModuleDirectory()
{
    return directoryOfThisBinary();
}

} // namespace orvo
