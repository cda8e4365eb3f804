#include "ui/widgets/viewer/pdf/pdf_engine_document.h"

#include "core/module_library.h"

#include <QDir>

namespace orvo {
namespace {

QString pdfModuleFailure(const QString &path, const QString &why)
{
    return QStringLiteral("PDF documents cannot be opened: the PDF module %1 could not be loaded "
                          "(%2).")
        .arg(path, why);
}

} // namespace

std::unique_ptr<PdfEngineDocument> makePdfEngineDocument(const QString &moduleDirectory,
                                                         QString &failure)
{
    const QString path = QDir(moduleDirectory).filePath(QString::fromLatin1(kPdfModuleFile));
    const auto entry = reinterpret_cast<PdfModuleEntry>(
        sharedModuleEntry(path, kPdfModuleEntry, pdfModuleFailure, failure));
    return std::unique_ptr<PdfEngineDocument>(entry ? entry() : nullptr);
}

QString defaultPdfModuleDirectory()
{
    return directoryOfThisBinary();
}

} // namespace orvo
