#include "ui/widgets/viewer/pdf/pdf_engine_document.h"

#include "support/log_capture.h"
#include "support/pdf_writer.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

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
    QTemporaryDir missing;
    QTemporaryDir unusable;
    ASSERT_TRUE(missing.isValid() && unusable.isValid());
    QFile text(QDir(unusable.path()).filePath(QStringLiteral("libOrvoPdf.so")));
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write("plain text, not a shared object\n");
    text.close();

    struct Case {
        QString directory;
        QString expected; // the whole sentence, or its start where the loader gives the reason
        bool whole;
    };
    const QString missingPath = QDir(missing.path()).filePath(QStringLiteral("libOrvoPdf.so"));
    const QString unusablePath = QDir(unusable.path()).filePath(QStringLiteral("libOrvoPdf.so"));
    const Case cases[] = {
        {missing.path(),
         QStringLiteral("PDF documents cannot be opened: the PDF module ") + missingPath +
             QStringLiteral(" could not be loaded (there is no such file)."),
         true},
        {unusable.path(),
         QStringLiteral("PDF documents cannot be opened: the PDF module ") + unusablePath +
             QStringLiteral(" could not be loaded ("),
         false},
    };
    for (const Case &c : cases) {
        const test::LogCapture log;
        QString first;
        QString second;
        EXPECT_FALSE(makePdfEngineDocument(c.directory, first));
        EXPECT_FALSE(makePdfEngineDocument(c.directory, second));
        if (c.whole)
            EXPECT_EQ(first, c.expected);
        else
            EXPECT_TRUE(first.startsWith(c.expected) && first.endsWith(QStringLiteral(").")) &&
                        !first.contains(QStringLiteral("there is no such file")))
                << first.toStdString();
        EXPECT_EQ(second, first);
        EXPECT_EQ(log.lines(), QStringList{QStringLiteral("warning: ") + first});
    }
}

} // namespace
} // namespace orvo
