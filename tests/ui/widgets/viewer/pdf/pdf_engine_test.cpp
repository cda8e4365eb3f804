#include "ui/widgets/viewer/pdf/pdf_engine.h"

#include "ui/widgets/viewer/pdf/pdf_view.h"

#include "support/async.h"
#include "support/pdf_writer.h"

#include <QDir>
#include <QHBoxLayout>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace orvo {
namespace {

class PdfEngineTestHost : public ViewerHost {
public:
    void openInDefaultApp() override {}
};

// A document that does not open fails the same way whether the file or the engine is at fault;
// only a missing engine has a reason.
TEST(PdfEngineOpen, FailsWithoutPagesAndSaysWhenTheModuleIsMissing)
{
    QTemporaryDir empty;
    ASSERT_TRUE(empty.isValid());
    struct Case {
        const char *name;
        QByteArray bytes;
        QString moduleDirectory;
        QString failure;
    };
    const Case cases[] = {
        {"no module", test::writeTestPdf(test::testPdfOfPages(2)), empty.path(),
         QStringLiteral("PDF documents cannot be opened: the PDF module ") +
             QDir(empty.path()).filePath(QStringLiteral("libOrvoPdf.so")) +
             QStringLiteral(" could not be loaded (there is no such file).")},
        {"not a pdf", QByteArray("PK\x03\x04 a zip, not a document"), QString(), QString()},
        {"empty file", QByteArray(), QString(), QString()},
    };
    for (const Case &c : cases) {
        PdfEngine engine(c.bytes, 1.0, nullptr, c.moduleDirectory);
        ASSERT_TRUE(test::processEventsUntil([&] { return engine.openFinished(); }, 10000))
            << c.name;
        EXPECT_TRUE(engine.failed()) << c.name;
        EXPECT_TRUE(engine.pageSizes().isEmpty()) << c.name;
        EXPECT_EQ(engine.failure(), c.failure) << c.name;
    }
}

// Closing a view returns while its worker is still rendering a page; the worker finishes that
// page, frees the document on its own thread and ends, delivering nothing to the gone view.
TEST(PdfEngineClose, AViewClosedWhileItsEngineRendersReturnsAndTheWorkerEndsAlone)
{
    ASSERT_TRUE(test::processEventsUntil([] { return runningPdfEngineWorkers() == 0; }, 20000));
    PdfEngineTestHost host;
    auto view = std::make_unique<PdfView>(
        ViewerDocument{QStringLiteral("report.pdf"), test::writeTestPdf(test::testPdfOfPages(40)),
                       nullptr, std::nullopt});
    auto window = std::make_unique<QWidget>();
    auto *layout = new QHBoxLayout(window.get());
    layout->addWidget(view->buildBody(window.get(), host));
    window->resize(700, 500);
    window->show();
    ASSERT_TRUE(test::processEventsUntil([&] { return view->ready(); }, 10000));
    EXPECT_EQ(runningPdfEngineWorkers(), 1);

    // Every page at 800 %, each as large as the engine renders: a second's work or more.
    const QSize huge(6528, 8448);
    int hugeRendered = 0;
    QObject::connect(view->engine(), &PdfEngine::pageRendered, view->engine(),
                     [&](int, int, int width, const QImage &) {
                         if (width == huge.width())
                             ++hugeRendered;
                     });
    QVector<std::pair<int, QSize>> pages;
    for (int page = 1; page <= 40; ++page)
        pages.push_back({page, huge});
    view->engine()->setWanted(PdfEngine::thumbnailsClient, pages);
    ASSERT_TRUE(test::processEventsUntil([&] { return hugeRendered >= 1; }, 20000));

    // As the viewer's shell closes it, then the window that held its body.
    view->dispose();
    view.reset();
    EXPECT_EQ(runningPdfEngineWorkers(), 1);
    window.reset();
    EXPECT_TRUE(test::processEventsUntil([] { return runningPdfEngineWorkers() == 0; }, 20000));
}

} // namespace
} // namespace orvo
