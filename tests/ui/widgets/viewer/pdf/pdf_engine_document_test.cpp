#include "ui/widgets/viewer/pdf/pdf_engine_document.h"

#include "support/module_failures.h"
#include "support/pdf_writer.h"

#include <gtest/gtest.h>

namespace orvo {
namespace {

// The document comes from the module beside this program, as App's comes from the one beside
// App, and reads a real file through Qt PDF.
TEST(PdfModule, TheDocumentComesFromTheModuleBesideTheProgram)
{
    QString failure = QStringLiteral("left from before");
    const std::unique_ptr<PdfEngineDocument> document =
        makePdfEngineDocument(defaultPdfModuleDirectory(), failure);
    ASSERT_TRUE(document) << failure.toStdString();
    EXPECT_TRUE(failure.isEmpty()) << failure.toStdString();
    ASSERT_TRUE(document->open(test::writeTestPdf(test::testPdfOfPages(2))));
    EXPECT_EQ(document->pageSizes(), (QVector<QSizeF>{QSizeF(612, 792), QSizeF(612, 792)}));
    EXPECT_TRUE(document->pageText(2).contains(QStringLiteral("Page 2 of the report")))
        << document->pageText(2).toStdString();
    const QImage page = document->render(1, QSize(306, 396));
    EXPECT_EQ(page.size(), QSize(306, 396));
    EXPECT_EQ(page.pixelColor(1, 1), QColor(Qt::white));
}

// No module, or a file of that name that is no library: no document, the same sentence for
// every document, and one warning for the folder.
TEST(PdfModule, WithoutAUsableModuleEveryDocumentFailsWithTheReasonLoggedOnce)
{
    test::expectModuleFailuresLoggedOnce(
        QStringLiteral("libOrvoPdf.so"),
        QStringLiteral("PDF documents cannot be opened: the PDF module "),
        [](const QString &directory) {
            QString failure;
            EXPECT_FALSE(makePdfEngineDocument(directory, failure));
            return failure;
        });
}

} // namespace
} // namespace orvo
