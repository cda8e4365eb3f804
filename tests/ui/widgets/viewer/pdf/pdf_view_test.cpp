/*
 * Tests the PDF viewer from its pure helpers up to the whole dialog. Small PDFs are written in
 * memory and handed to a PdfView, whose engine opens, renders and searches them asynchronously, so
 * a test first waits until the view is ready and then polls for the state it expects.
 * PdfTestViewer hosts a view in a shown window for most of the widget tests, while the later ones
 * use the real shell and dialog. Page numbers are one-based throughout, but match indexes, outline
 * rows and the page targets of the test outlines start at zero.
 */
#include "ui/widgets/viewer/pdf/pdf_view.h"

#include "ui/design/theme.h"
#include "ui/widgets/viewer/document_view_factory.h"
#include "ui/widgets/viewer/document_viewer_dialog.h"
#include "ui/widgets/viewer/pdf/pdf_page_column.h"
#include "ui/widgets/viewer/pdf/pdf_sidebar.h"
#include "ui/widgets/viewer/viewer_find_bar.h"
#include "ui/widgets/viewer/viewer_shell.h"

#include "support/async.h"
#include "support/pdf_writer.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <random>

namespace orvo {
namespace {

class PdfTestHost : public ViewerHost {
public:
    void openInDefaultApp() override { ++opened; }
    int opened = 0;
};

// A view with its body in a shown window, as the shell hosts it.
struct PdfTestViewer {
    // The side column takes 180 pixels of the window width, so at the default size the body gets
    // at most 520. Building the body here starts nothing a test can rely on yet; call waitReady()
    // before asking for pages or tabs.
    explicit PdfTestViewer(const QByteArray &bytes, std::optional<int> initialPage = std::nullopt,
                           QSize size = QSize(700, 500))
        : view(std::make_unique<PdfView>(
              ViewerDocument{QStringLiteral("report.pdf"), bytes, nullptr, initialPage})),
          window(std::make_unique<QWidget>())
    {
        auto *layout = new QHBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        side = new QWidget(window.get());
        side->setFixedWidth(180);
        new QVBoxLayout(side);
        layout->addWidget(side);
        body = view->buildBody(window.get(), host);
        layout->addWidget(body, 1);
        window->resize(size);
        window->show();
    }
    // Ready, with the viewer-ready handling run (the tabs exist from then on).
    bool waitReady()
    {
        // Waiting for the tabs as well as for ready() matters, since buildTab() indexes into them.
        // The result is false after ten seconds, so callers assert on it.
        return test::processEventsUntil(
            [this] { return view->ready() && !view->sidebarTabs().isEmpty(); }, 10000);
    }
    // The index must be below the current number of tabs: 0 is the thumbnails, and 1 exists only
    // once an outline has arrived. The tab is shown explicitly because a child created under a
    // visible window starts hidden.
    QWidget *buildTab(int index)
    {
        QWidget *tab = view->sidebarTabs().at(index).builder(side);
        side->layout()->addWidget(tab);
        tab->show();
        return tab;
    }
    PdfPageColumn *column() const { return body->findChild<PdfPageColumn *>(); }

    // The order of these members is also the order of their lifetime. Destruction runs backwards,
    // so the window goes first with the body in it, then the view, and last the host that
    // buildBody() was given by reference.
    PdfTestHost host;
    std::unique_ptr<PdfView> view;
    std::unique_ptr<QWidget> window;
    QWidget *side = nullptr;
    QWidget *body = nullptr;
};

// The condition is never true, so the event loop runs for the whole time. Tests use it to give an
// unwanted change the chance to happen before they check that it did not.
void pdfTestSettle(int millis)
{
    test::processEventsUntil([] { return false; }, millis);
}

QByteArray pdfTestPages(int count)
{
    return test::writeTestPdf(test::testPdfOfPages(count));
}

class PdfViewTest : public ::testing::Test {
protected:
    // The theme is applied to qApp before each test of this fixture, so a QApplication has to
    // exist by then.
    void SetUp() override { design::applyDesignTheme(*qApp, design::buildOrvoDesignTheme()); }
};

TEST(PdfPreviewSourceName, GrowsBySequenceWithThirtyTwoRandomHexDigits)
{
    // The first group captures the sequence number, and the tail must be exactly 32 lower-case hex
    // digits.
    static const QRegularExpression shape(QStringLiteral("^orvo-pdf-preview-(\\d+)-[0-9a-f]{32}$"));
    const QString first = newPdfPreviewSourceName();
    // The identity object draws its name from the same sequence as the free function, so its
    // number must be exactly one higher. A call slipped in between these two lines would break
    // that check.
    const QString second = PdfPreviewSourceIdentity().sourceName;
    const QRegularExpressionMatch a = shape.match(first);
    const QRegularExpressionMatch b = shape.match(second);
    ASSERT_TRUE(a.hasMatch()) << first.toStdString();
    ASSERT_TRUE(b.hasMatch()) << second.toStdString();
    EXPECT_EQ(b.captured(1).toULongLong(), a.captured(1).toULongLong() + 1);
    EXPECT_NE(first.right(32), second.right(32));
}

TEST(PdfViewerKeyOverride, LeavesOnlyTheZoomShortcutsToTheShell)
{
    struct Case {
        int key;
        bool command;
        std::optional<bool> expected;
    };
    // False and an empty optional are different answers here. Equal, Plus, Minus and 0 give false
    // when the command modifier is held; Equal without it, or 1 with it, gives no answer.
    const Case cases[] = {
        {Qt::Key_Equal, true, false},        {Qt::Key_Plus, true, false},
        {Qt::Key_Minus, true, false},        {Qt::Key_0, true, false},
        {Qt::Key_F, true, std::nullopt},     {Qt::Key_Equal, false, std::nullopt},
        {Qt::Key_Down, false, std::nullopt}, {Qt::Key_1, true, std::nullopt},
    };
    for (const Case &c : cases)
        EXPECT_EQ(pdfViewerKeyOverride(c.key, c.command), c.expected) << c.key << " " << c.command;
}

TEST(PdfThumbnailSize, IsAHundredTwentyWideAndNeverAboveThreeHundredDpi)
{
    // The height follows from the scaled width and is rounded last: 120 * 792 / 612 = 155.3 gives
    // 155, but 240 * 792 / 612 = 310.6 gives 311, not twice 155.
    EXPECT_EQ(pdfThumbnailPixelSize(QSizeF(612, 792), 1.0), QSize(120, 155));
    EXPECT_EQ(pdfThumbnailPixelSize(QSizeF(612, 792), 2.0), QSize(240, 311));
    // A page 18 points wide holds 75 pixels at 300 dpi.
    EXPECT_EQ(pdfThumbnailPixelSize(QSizeF(18, 18), 1.0), QSize(75, 75));
    // A page without width has no usable ratio, so a fixed fallback aspect comes back instead of
    // 0.
    EXPECT_DOUBLE_EQ(pdfPageAspect(QSizeF(0, 100)), 0.7072135785007072);
}

TEST(PdfTextMatches, AreCaseInsensitiveWithoutOverlapsAndSpanLineBreaks)
{
    struct Case {
        const char *text;
        const char *query;
        QVector<std::pair<int, int>> expected;
    };
    // The expected pairs are start and length in the searched text, not in the query. "the river"
    // has 9 characters, but its match over "\r\n" is 10 long, as is the one over two spaces. After
    // a match the search goes on behind it, so "aaaa" holds "aa" at 0 and 2 but not at 1. A blank
    // query finds nothing.
    const Case cases[] = {
        {"The river and THE bridge", "the", {{0, 3}, {14, 3}}},
        {"aaaa", "aa", {{0, 2}, {2, 2}}},
        {"the\r\nriver, the  river", "the river", {{0, 10}, {12, 10}}},
        {"theriver", "the river", {}},
        {"the river", "   ", {}},
        {"", "the", {}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(findPdfTextMatches(QString::fromUtf8(c.text), QString::fromUtf8(c.query)),
                  c.expected)
            << c.text << " / " << c.query;
}

TEST(PdfDocumentTable, TheMakerTableOpensPdfFilesInThePdfView)
{
    // The upper-case extension is deliberate: the choice of view must not depend on the case of
    // the file name.
    const std::unique_ptr<ViewerView> view = createDocumentView(
        ViewerDocument{QStringLiteral("Report.PDF"), pdfTestPages(1), nullptr, std::nullopt});
    EXPECT_NE(dynamic_cast<PdfView *>(view.get()), nullptr);
}

TEST_F(PdfViewTest, BeforeReadyThereAreNoPagesTabsZoomOrFind)
{
    // No event has been processed since construction, so the view cannot have heard from its
    // engine yet, and the initial page 2 must not show through page().
    PdfView view(ViewerDocument{QStringLiteral("a.pdf"), pdfTestPages(3), nullptr, 2});
    EXPECT_FALSE(view.ready());
    EXPECT_EQ(view.page(), std::nullopt);
    EXPECT_EQ(view.pageCount(), std::nullopt);
    EXPECT_TRUE(view.sidebarTabs().isEmpty());
    EXPECT_DOUBLE_EQ(view.minZoom(), 0.1);
    EXPECT_FALSE(view.supportsFind() || view.supportsZoom() || view.supportsFitWidth() ||
                 view.supportsFitPage());
    // Calls that come too early are harmless: they are dropped, and the zoom is still 1.0 after
    // the three of them.
    view.setZoom(3);
    view.fitWidth();
    view.fitPage();
    EXPECT_DOUBLE_EQ(view.zoom(), 1.0);
    view.find(QStringLiteral("river"));
    pdfTestSettle(50);
    EXPECT_EQ(view.matchCount(), 0);
    // An index of -1 means that no match is current.
    EXPECT_EQ(view.currentMatch(), -1);
    EXPECT_FALSE(navigatePdfViewerPage(view.controller(), 1));
}

TEST_F(PdfViewTest, AnInitialPagePastTheEndOpensAtTheLastPage)
{
    // Page 40 of 12 is brought down to 12 and not refused.
    PdfTestViewer viewer(pdfTestPages(12), 40);
    ASSERT_TRUE(viewer.waitReady());
    EXPECT_EQ(viewer.view->pageCount(), 12);
    EXPECT_EQ(viewer.view->page(), 12);
}

TEST_F(PdfViewTest, AnInitialPageOfAOnePageDocumentIsIgnored)
{
    // With a single page there is nowhere to go, so the request for page 3 leaves the view at its
    // very start, and a later jump to a citation reports false.
    PdfTestViewer viewer(pdfTestPages(1), 3);
    ASSERT_TRUE(viewer.waitReady());
    EXPECT_EQ(viewer.view->page(), 1);
    EXPECT_EQ(viewer.view->controller().offset(), QPointF(0, 0));
    EXPECT_FALSE(navigatePdfViewerToCitationPage(viewer.view->controller(), 3));
}

TEST_F(PdfViewTest, PagesStepWithinTheDocumentOnly)
{
    PdfTestViewer viewer(pdfTestPages(12));
    ASSERT_TRUE(viewer.waitReady());
    PdfController &controller = viewer.view->controller();
    // The second argument is a step and not a page number. From page 1 of 12, a step of 0 stays
    // put, -1 would reach page 0 and 12 would reach page 13, so the three calls report false.
    EXPECT_FALSE(navigatePdfViewerPage(controller, 0));
    EXPECT_FALSE(navigatePdfViewerPage(controller, -1));
    EXPECT_FALSE(navigatePdfViewerPage(controller, 12));
    const QPointF start = controller.offset();
    // goToPage() takes page numbers, so 0 and 13 lie just outside the document. It returns
    // nothing, and the offset has to show that the view stayed; the wait lets a delayed movement
    // come out.
    viewer.view->goToPage(0);
    viewer.view->goToPage(13);
    pdfTestSettle(250);
    EXPECT_EQ(controller.offset(), start);
    viewer.view->goToPage(5);
    EXPECT_TRUE(test::processEventsUntil([&] { return viewer.view->page() == 5; }, 2000));
    // Two steps on from page 5 is page 7. The earlier wait for page 5 is needed because the step
    // counts from the page the view has reached.
    EXPECT_TRUE(navigatePdfViewerPage(controller, 2));
    EXPECT_TRUE(test::processEventsUntil([&] { return viewer.view->page() == 7; }, 2000));
}

TEST_F(PdfViewTest, ZoomIsClampedFittedAndTinyChangesDoNotNotify)
{
    PdfTestViewer viewer(pdfTestPages(4));
    ASSERT_TRUE(viewer.waitReady());
    PdfView &view = *viewer.view;
    // 20 is above the upper limit, so the zoom ends at 8.0, or 800 %.
    view.setZoom(20);
    EXPECT_DOUBLE_EQ(view.zoom(), 8.0);
    view.setZoom(1.0);
    // The spy starts after the zoom is back at 1.0, so it counts nothing but the step of 0.004
    // that follows.
    QSignalSpy changes(&view, &ViewerView::changed);
    view.setZoom(1.004);
    EXPECT_EQ(changes.count(), 0);
    // Fitting the width leaves kPdfColumnMargin free on both sides, hence twice the margin. One
    // pixel of tolerance allows for rounding.
    view.fitWidth();
    const QSize viewport = view.controller().viewportSize();
    EXPECT_NEAR(view.controller().pageRect(1).width(), viewport.width() - 2 * kPdfColumnMargin,
                1.0);
    view.fitPage();
    // The current page is measured, as fitting applies to it. Both sides get an upper bound
    // because one of them decides the zoom and the other may come out smaller.
    const QRectF page = view.controller().pageRect(view.page().value());
    EXPECT_LE(page.height(), viewport.height() - 2 * kPdfColumnMargin + 1.0);
    EXPECT_LE(page.width(), viewport.width() - 2 * kPdfColumnMargin + 1.0);
}

TEST_F(PdfViewTest, FindShowsTheFirstMatchOnceAndStepsAround)
{
    PdfTestViewer viewer(pdfTestPages(30));
    ASSERT_TRUE(viewer.waitReady());
    PdfView &view = *viewer.view;
    view.find(QStringLiteral("RIVER"));
    // Results come in while the search is still running, so the count alone is not enough; the
    // search must also have ended before the test looks at the current match.
    ASSERT_TRUE(test::processEventsUntil(
        [&] { return view.matchCount() == 30 && !view.searcher()->searching(); }, 10000));
    EXPECT_EQ(view.currentMatch(), 0);
    // Later changes of the same query's results never move the view back to the first match.
    view.controller().goToPage(20, 0);
    // Clearing the current match changes the search state for the same query. If the view showed
    // the first match again on such a change, the index would return to 0 and the page to 1.
    view.searcher()->setCurrentIndex(-1);
    pdfTestSettle(20);
    EXPECT_EQ(view.currentMatch(), -1);
    EXPECT_EQ(view.page(), 20);
    // With no current match, going back starts from the end: index 29, on page 30. Going forward
    // from there wraps round to index 0 on page 1.
    view.previousMatch();
    EXPECT_EQ(view.currentMatch(), 29);
    EXPECT_EQ(view.page(), 30);
    view.nextMatch();
    EXPECT_EQ(view.currentMatch(), 0);
    EXPECT_EQ(view.page(), 1);
    view.find(QString());
    pdfTestSettle(20);
    EXPECT_EQ(view.matchCount(), 0);
}

TEST_F(PdfViewTest, ANewQueryDropsTheResultsOfTheOldOne)
{
    PdfTestViewer viewer(pdfTestPages(20));
    ASSERT_TRUE(viewer.waitReady());
    PdfView &view = *viewer.view;
    // No events run between the two calls, so the second query replaces the first while results of
    // the first may still be under way.
    view.find(QStringLiteral("east"));
    view.find(QStringLiteral("REPORT"));
    ASSERT_TRUE(test::processEventsUntil([&] { return !view.searcher()->searching(); }, 10000));
    // The extra time lets a late answer to the old query arrive. It would show up as a wrong count
    // or as a match of length 4 for "east" instead of 6 for "REPORT".
    pdfTestSettle(50);
    ASSERT_EQ(view.matchCount(), 20);
    for (int i = 0; i < 20; ++i) {
        const PdfTextMatch &match = view.searcher()->matches()[i];
        EXPECT_EQ(match.page, i + 1);
        EXPECT_EQ(match.length, 6);
    }
}

TEST_F(PdfViewTest, APageAskedForBeyondTheRenderLimitComesSmallerUnderItsWidth)
{
    PdfEngine engine(pdfTestPages(1));
    PdfPageImages images(&engine, PdfEngine::thumbnailsClient, qint64(256) << 20);
    ASSERT_TRUE(test::processEventsUntil([&] { return engine.openFinished(); }, 10000));
    // The size follows from the page: 612 by 792 points are 816 by 1056 pixels at 96 per inch, and
    // eight times that is 6528 by 8448, some 55 million pixels.
    const QSize huge(6528, 8448); // a Letter page at 800 %
    images.want({{1, huge}});
    ASSERT_TRUE(test::processEventsUntil([&] { return images.cachedCount() == 1; }, 20000));
    // The picture is looked up by the width that was asked for, not by its own smaller width. The
    // caller therefore does not need to know that the engine reduced it.
    const QImage *image = images.best(1, huge.width());
    ASSERT_TRUE(image);
    EXPECT_LE(qint64(image->width()) * image->height(), kPdfMaxRenderPixels);
    EXPECT_NEAR(double(image->width()) / image->height(), 6528.0 / 8448.0, 0.01);
    // White paper near the corner shows that the page was really drawn and not left as an empty
    // image.
    EXPECT_EQ(image->pixelColor(2, 2), QColor(Qt::white));
    // Asked again for the same width, it is the cached one and nothing is rendered.
    images.want({{1, huge}});
    pdfTestSettle(100);
    EXPECT_EQ(images.cachedCount(), 1);
}

// The colour `over` with `alpha` painted on white.
QColor pdfTestOnWhite(QRgb over, int alpha)
{
    // Adding 127 before the division rounds to the nearest value instead of down. A channel of 180
    // at alpha 150 gives (27000 + 26775 + 127) / 255 = 211. The alpha inside `over` itself is not
    // used.
    const auto mix = [alpha](int c) { return (c * alpha + 255 * (255 - alpha) + 127) / 255; };
    return QColor(mix(qRed(over)), mix(qGreen(over)), mix(qBlue(over)));
}

// One pixel within 3 of the colour in every channel is enough, so text drawn inside the area does
// no harm. The area must lie within the image, its last row and column are included, and an empty
// one gives false.
bool pdfTestHasColour(const QImage &image, const QRect &area, const QColor &colour)
{
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            if (std::abs(pixel.red() - colour.red()) <= 3 &&
                std::abs(pixel.green() - colour.green()) <= 3 &&
                std::abs(pixel.blue() - colour.blue()) <= 3)
                return true;
        }
    return false;
}

TEST_F(PdfViewTest, MatchesArePaintedOnThePagesAndTheCurrentOneDarker)
{
    PdfTestViewer viewer(test::writeTestPdf(test::testPdfOfPages(2)));
    ASSERT_TRUE(viewer.waitReady());
    PdfView &view = *viewer.view;
    view.find(QStringLiteral("report"));
    ASSERT_TRUE(test::processEventsUntil(
        [&] { return view.matchCount() == 2 && !view.searcher()->searching(); }, 10000));
    // Small enough for both pages to be in view, each rendered at its shown width.
    view.controller().setMatrix({0.4, QPointF(0, 0)});
    PdfPageColumn *column = viewer.column();
    ASSERT_TRUE(column);
    // best() may hand back a picture of another width for the time being, so the widths are
    // compared. At zoom 0.4 a page of 816 pixels is 326.4 wide, which rounds to 326.
    const auto renderedAtSize = [&](int page) {
        const int width = int(std::lround(view.controller().pageRect(page).width()));
        const QImage *image = view.pageImages()->best(page, width);
        return image && image->width() == width;
    };
    // A match can be counted before its boxes are known. Waiting for them is also what allows
    // boxOf() below to take the first box without checking.
    const auto boxed = [&] {
        for (const PdfTextMatch &match : view.searcher()->matches())
            if (match.rects.isEmpty())
                return false;
        return true;
    };
    ASSERT_TRUE(test::processEventsUntil(
        [&] { return renderedAtSize(1) && renderedAtSize(2) && boxed(); }, 10000));
    // The viewport is grabbed and not the whole column, so that pixels in the picture have the
    // same coordinates as pageRectInViewport().
    const QImage shot = column->viewport()->grab().toImage();
    // Boxes are kept in page points, so they are scaled by the zoom and the point size and then
    // moved to where the page lies in the viewport. The rectangle is drawn in by one pixel on
    // every side to leave out blended edges.
    const auto boxOf = [&](int index) {
        const PdfTextMatch &match = view.searcher()->matches()[index];
        const QRectF page = view.controller().pageRectInViewport(match.page);
        const double scale = view.controller().zoom() * kPdfPointToPixel;
        const QRectF box = match.rects.front();
        return QRectF(page.left() + box.left() * scale, page.top() + box.top() * scale,
                      box.width() * scale, box.height() * scale)
            .toAlignedRect()
            .adjusted(1, 1, -1, -1);
    };
    ASSERT_EQ(view.currentMatch(), 0);
    // On white the current match comes out as (211, 157, 130) and the other one as (255, 223,
    // 211), far more apart than the tolerance of 3. The last check makes sure that the darker
    // colour stays off the second match.
    EXPECT_TRUE(pdfTestHasColour(shot, boxOf(0), pdfTestOnWhite(0xFFB4582A, 150)));
    EXPECT_TRUE(pdfTestHasColour(shot, boxOf(1), pdfTestOnWhite(0xFFFF895E, 70)));
    EXPECT_FALSE(pdfTestHasColour(shot, boxOf(1), pdfTestOnWhite(0xFFB4582A, 150)));
}

TEST_F(PdfViewTest, ADocumentWithoutOutlineHasOnlyThumbnails)
{
    PdfTestViewer viewer(pdfTestPages(3));
    ASSERT_TRUE(viewer.waitReady());
    // An outline arrives after the view is ready and would add a tab. Without this pause the count
    // of one could pass simply by being early.
    pdfTestSettle(200);
    const QList<ViewerSidebarTab> tabs = viewer.view->sidebarTabs();
    ASSERT_EQ(tabs.size(), 1);
    EXPECT_EQ(tabs[0].label, QStringLiteral("Thumbnails"));
}

TEST_F(PdfViewTest, TheOutlineListsTitlesAndGoesToDestinations)
{
    test::TestPdf pdf = test::testPdfOfPages(8);
    // An entry holds a title, a zero-based page and its children. The blank title must be listed
    // as "Untitled", and the page -1 stands for an entry that leads nowhere.
    pdf.outline = {{QStringLiteral("Summary"), 0, {{QStringLiteral("  "), 2, {}}}},
                   {QStringLiteral("Grouping only"), -1, {}},
                   {QStringLiteral("Costs"), 5, {}}};
    PdfTestViewer viewer(test::writeTestPdf(pdf));
    ASSERT_TRUE(viewer.waitReady());
    ASSERT_TRUE(
        test::processEventsUntil([&] { return viewer.view->sidebarTabs().size() == 2; }, 10000));
    EXPECT_EQ(viewer.view->sidebarTabs()[1].label, QStringLiteral("Outline"));
    auto *list = qobject_cast<QListView *>(viewer.buildTab(1));
    ASSERT_TRUE(list);
    EXPECT_EQ(list->objectName(), QStringLiteral("pdf-outline"));
    QStringList titles;
    for (int row = 0; row < list->model()->rowCount(); ++row)
        titles << list->model()->index(row, 0).data().toString();
    // Children follow directly after their parent, so the four rows are one flat list: the nested
    // entry is row 1 and "Costs" is row 3.
    EXPECT_EQ(titles, (QStringList{QStringLiteral("Summary"), QStringLiteral("Untitled"),
                                   QStringLiteral("Grouping only"), QStringLiteral("Costs")}));
    // The entry without a page is still listed, but it is disabled so that it cannot be chosen.
    EXPECT_FALSE(list->model()->index(2, 0).flags().testFlag(Qt::ItemIsEnabled));
    // Keyboard: the row "Costs" chosen with Return goes to page 6.
    list->setFocus();
    list->setCurrentIndex(list->model()->index(3, 0));
    QTest::keyClick(list, Qt::Key_Return);
    EXPECT_TRUE(test::processEventsUntil([&] { return viewer.view->page() == 6; }, 2000));
}

TEST_F(PdfViewTest, AnOutlineOfSixThousandEntriesKeepsTheFirstFiveThousandInOrder)
{
    test::TestPdf pdf = test::testPdfOfPages(2);
    // Three thousand parts with one child each make 6000 entries. Parts fall on the even rows and
    // details on the odd ones, so the last row kept, 4999, is the detail of part 2500. Part 2 has
    // the zero-based page 2 % 2 = 0, which must come back as page 1.
    for (int i = 1; i <= 3000; ++i)
        pdf.outline.push_back({QStringLiteral("Part %1").arg(i),
                               i % 2,
                               {{QStringLiteral("Part %1 detail").arg(i), 0, {}}}});
    PdfEngine engine(test::writeTestPdf(pdf));
    std::vector<PdfOutlineEntry> rows;
    bool loaded = false;
    QObject::connect(&engine, &PdfEngine::outlineLoaded, &engine,
                     [&](const std::vector<PdfOutlineEntry> &found) {
                         // The rows are copied because the reference is only sure to be valid
                         // during the signal.
                         rows = found;
                         loaded = true;
                     });
    ASSERT_TRUE(test::processEventsUntil([&] { return engine.openFinished(); }, 10000));
    ASSERT_FALSE(engine.failed());
    // The outline does not come by itself with the opened document. It is asked for here, once the
    // engine has finished opening and is known not to have failed.
    engine.requestOutline();
    ASSERT_TRUE(test::processEventsUntil([&] { return loaded; }, 10000));
    ASSERT_EQ(rows.size(), 5000u);
    EXPECT_EQ(rows[0].title, QStringLiteral("Part 1"));
    EXPECT_EQ(rows[0].depth, 0);
    EXPECT_EQ(rows[1].title, QStringLiteral("Part 1 detail"));
    EXPECT_EQ(rows[1].depth, 1);
    EXPECT_EQ(rows[4999].title, QStringLiteral("Part 2500 detail"));
    EXPECT_EQ(rows[2].page, 1);
}

TEST_F(PdfViewTest, ALateOutlineAfterDisposeDoesNothing)
{
    PdfTestViewer viewer(pdfTestPages(2));
    ASSERT_TRUE(viewer.waitReady());
    viewer.view->dispose();
    // The spy is attached after dispose(), so it would count only a change caused by the late
    // outline.
    QSignalSpy changes(viewer.view.get(), &ViewerView::changed);
    // Calling the receiver directly plays the part of an answer that was already under way when
    // the view was disposed of, without depending on timing.
    viewer.view->receiveOutline({PdfOutlineEntry{QStringLiteral("Late"), 0, 1, {}}});
    EXPECT_TRUE(viewer.view->outline().empty());
    EXPECT_EQ(changes.count(), 0);
}

TEST_F(PdfViewTest, ThumbnailsMarkTheCurrentPageAndGoWhereTapped)
{
    PdfTestViewer viewer(pdfTestPages(6), std::nullopt, QSize(700, 800));
    ASSERT_TRUE(viewer.waitReady());
    QWidget *list = viewer.buildTab(0);
    EXPECT_EQ(list->objectName(), QStringLiteral("pdf-thumbnails"));
    QAbstractButton *first = nullptr;
    ASSERT_TRUE(test::processEventsUntil(
        [&] {
            // The button is looked up anew on every pass, as it may not exist yet right after the
            // tab is built. Asking for width 1 accepts whatever size of the thumbnail is cached.
            first = list->findChild<QAbstractButton *>(QStringLiteral("pdf-thumbnail-1"));
            return first && viewer.view->thumbnailImages()->best(1, 1);
        },
        10000));
    EXPECT_EQ(first->accessibleName(), QStringLiteral("Page 1"));
    EXPECT_TRUE(first->isChecked());
    auto *second = list->findChild<QAbstractButton *>(QStringLiteral("pdf-thumbnail-2"));
    ASSERT_TRUE(second);
    EXPECT_FALSE(second->isChecked());
    // The corner pixel of the frame belongs to its border. A frame that does not exist gives an
    // invalid colour, which matches no real one.
    const auto border = [&](int page) {
        auto *frame =
            list->findChild<QWidget *>(QStringLiteral("pdf-thumbnail-frame-%1").arg(page));
        return frame ? frame->grab().toImage().pixelColor(0, 0) : QColor();
    };
    EXPECT_EQ(border(1), QColor::fromRgba(0xFFFF895E));
    EXPECT_NE(border(2), QColor::fromRgba(0xFFFF895E));
    // The frame shows the page picture: white paper with dark text somewhere inside.
    auto *frame = list->findChild<QWidget *>(QStringLiteral("pdf-thumbnail-frame-1"));
    const QImage picture = frame->grab().toImage();
    // The sample is taken in the middle, six pixels above the lower edge, to stay clear of both
    // the border and the text.
    EXPECT_EQ(picture.pixelColor(picture.width() / 2, picture.height() - 6), QColor(Qt::white));
    auto *third = list->findChild<QAbstractButton *>(QStringLiteral("pdf-thumbnail-3"));
    ASSERT_TRUE(third);
    QTest::mouseClick(third, Qt::LeftButton);
    EXPECT_TRUE(test::processEventsUntil([&] { return viewer.view->page() == 3; }, 2000));
    // The mark on the thumbnail may follow the page change a little later, so it gets a wait of
    // its own.
    EXPECT_TRUE(test::processEventsUntil([&] { return third->isChecked(); }, 2000));
    EXPECT_FALSE(first->isChecked());
}

TEST_F(PdfViewTest, DocumentsTheEngineCannotOpenShowTheSentence)
{
    const QByteArray good = pdfTestPages(3);
    test::TestPdf locked = test::testPdfOfPages(2);
    locked.encrypted = true;
    struct Case {
        const char *name;
        QByteArray bytes;
    };
    // The four cases fail for different reasons but must look alike. The truncated one keeps the
    // first third of a good file and so loses the cross-reference table at its end; the encrypted
    // one is complete but locked.
    const Case cases[] = {
        {"empty", QByteArray()},
        {"truncated", good.left(good.size() / 3)},
        {"not a pdf", QByteArray("PK\x03\x04 a zip, not a document")},
        {"encrypted", test::writeTestPdf(locked)},
    };
    for (const Case &c : cases) {
        PdfTestViewer viewer(c.bytes);
        QLabel *label = nullptr;
        ASSERT_TRUE(test::processEventsUntil(
            [&] {
                // The label appears only when the engine has reported back, so it is searched for
                // until it is there.
                label = viewer.body->findChild<QLabel *>(QStringLiteral("pdf-failed"));
                return label != nullptr;
            },
            10000))
            << c.name;
        EXPECT_TRUE(label->isVisible()) << c.name;
        // The page column still exists after a failure and is merely hidden, which is why it can
        // be asked here at all.
        EXPECT_FALSE(viewer.column()->isVisible()) << c.name;
        EXPECT_EQ(label->text(), QStringLiteral("Could not preview this document.")) << c.name;
        EXPECT_TRUE(viewer.view->documentFailed()) << c.name;
        EXPECT_FALSE(viewer.view->supportsFind()) << c.name;
        EXPECT_TRUE(viewer.view->sidebarTabs().isEmpty()) << c.name;
    }
}

TEST_F(PdfViewTest, ADamagedCrossReferenceTableIsRepairedOrRefused)
{
    QByteArray bytes = pdfTestPages(3);
    const qsizetype xref = bytes.lastIndexOf("xref\n");
    ASSERT_GT(xref, 0);
    for (qsizetype i = xref + 5; i < bytes.indexOf("trailer"); ++i)
        if (bytes[i] >= '0' && bytes[i] <= '9')
            bytes[i] = '7';
    PdfTestViewer viewer(bytes);
    // Both outcomes pass. What the test rules out is a view that is neither ready nor failed after
    // five seconds, a failure without its label, and a ready view that has lost pages.
    ASSERT_TRUE(test::processEventsUntil(
        [&] { return viewer.view->documentFailed() || viewer.view->ready(); }, 5000));
    if (viewer.view->documentFailed())
        EXPECT_TRUE(viewer.body->findChild<QLabel *>(QStringLiteral("pdf-failed")));
    else
        EXPECT_EQ(viewer.view->pageCount(), 3); // the engine rebuilt the table from the objects
}

TEST_F(PdfViewTest, MutatedDocumentsOpenOrSaySoWithoutCrashing)
{
    const QByteArray seed = pdfTestPages(3);
    // The fixed seed repeats the same damage on every run with the same standard library, so a
    // failing round can be reproduced by its number.
    std::mt19937 random(52);
    for (int round = 0; round < 40; ++round) {
        QByteArray bytes = seed;
        switch (round % 3) {
        case 0: // bytes flipped
            // Each pass flips a single bit at a random place. The twelve passes go through bits 0
            // to 7 and then 0 to 3, and the same byte may be hit twice.
            for (int i = 0; i < 12; ++i)
                bytes[std::uniform_int_distribution<int>(0, int(bytes.size()) - 1)(random)] ^=
                    char(1 << (i % 8));
            break;
        case 1: // cut
            // Both ends are possible: a cut at 0 leaves an empty file, and one at the full size
            // leaves the document whole.
            bytes.truncate(std::uniform_int_distribution<int>(0, int(bytes.size()))(random));
            break;
        default: { // a run repeated
            // The upper bound keeps a full run of 64 bytes behind the chosen place. Eight copies
            // add 512 bytes, so everything after them moves and the file offsets recorded for it
            // no longer fit.
            const int at = std::uniform_int_distribution<int>(0, int(bytes.size()) - 64)(random);
            bytes.insert(at, bytes.mid(at, 64).repeated(8));
        }
        }
        // Asking for page 2 also sends the damaged documents through the jump to an initial page,
        // even when fewer pages survive.
        PdfTestViewer viewer(bytes, 2, QSize(400, 300));
        const bool settled = test::processEventsUntil(
            [&] {
                // Readiness alone would end the round too early, since damage inside a page can
                // come to light only when the page is rendered. A round therefore lasts until a
                // picture is cached or the document has failed.
                return viewer.view->documentFailed() ||
                       (viewer.view->ready() && viewer.view->pageImages()->cachedCount() > 0);
            },
            5000);
        EXPECT_TRUE(settled) << round;
        if (viewer.view->documentFailed())
            EXPECT_TRUE(viewer.body->findChild<QLabel *>(QStringLiteral("pdf-failed"))) << round;
        else
            EXPECT_GE(viewer.view->pageCount().value_or(0), 1) << round;
    }
}

// The real view inside the shell, driven by key as a person would.
TEST_F(PdfViewTest, TheShellDrivesTheViewByKey)
{
    QTemporaryDir prefsDir;
    // The preferences live in a temporary folder, so stored settings of the user neither influence
    // the test nor get changed by it. They are declared before the shell, which keeps a pointer to
    // them.
    FileViewerPrefs prefs([path = prefsDir.path()] { return path; });
    ViewerShellInputs inputs;
    inputs.filename = QStringLiteral("report.pdf");
    inputs.bytes = pdfTestPages(10);
    inputs.prefs = &prefs;
    inputs.createView = makePdfView;
    ViewerShell shell(std::move(inputs));
    shell.resize(1000, 700);
    shell.show();
    shell.activateWindow();
    // Without an active window there is no focus widget, and the keys would not take the way they
    // take for a person.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&shell));
    auto *view = qobject_cast<PdfView *>(shell.view());
    ASSERT_TRUE(view);
    ASSERT_TRUE(test::processEventsUntil(
        [&] { return view->ready() && !view->sidebarTabs().isEmpty(); }, 10000));
    // Keys go to whatever has the focus at that moment, with the shell as a fallback. Later in the
    // test this is the find field, so Escape is sent from there.
    const auto press = [&](Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QWidget *target = QApplication::focusWidget() ? QApplication::focusWidget() : &shell;
        QTest::keyClick(target, key, modifiers);
    };
    // One zoom step multiplies 1.0 to 1.2, and the 0 key brings it back.
    press(Qt::Key_Equal, Qt::ControlModifier);
    EXPECT_NEAR(view->zoom(), 1.2, 0.001);
    press(Qt::Key_0, Qt::ControlModifier);
    EXPECT_NEAR(view->zoom(), 1.0, 0.001);
    const double top = view->controller().offset().y();
    // Down scrolls within the page, while Right moves on to the next page and End goes to the last
    // one. The step by Right is waited for; the other two must have taken effect when the key call
    // returns.
    press(Qt::Key_Down);
    EXPECT_GT(view->controller().offset().y(), top);
    press(Qt::Key_Right);
    EXPECT_TRUE(test::processEventsUntil([&] { return view->page() == 2; }, 2000));
    press(Qt::Key_End);
    EXPECT_EQ(view->page(), 10);
    press(Qt::Key_F, Qt::ControlModifier);
    ASSERT_TRUE(shell.findOpen());
    QTest::keyClicks(shell.findBar()->field(), QStringLiteral("page"));
    ASSERT_TRUE(test::processEventsUntil([&] { return view->matchCount() == 10; }, 10000));
    EXPECT_EQ(view->currentMatch(), 0);
    // Return in the find field moves on to the next match. As "page" is found once on each of the
    // ten pages, match 1 lies on page 2.
    QTest::keyClick(shell.findBar()->field(), Qt::Key_Return);
    EXPECT_EQ(view->currentMatch(), 1);
    EXPECT_EQ(view->page(), 2);
    // Closing the find bar must also drop the query, or its matches would stay painted on the
    // pages.
    press(Qt::Key_Escape);
    EXPECT_FALSE(shell.findOpen());
    EXPECT_EQ(view->matchCount(), 0);
}

// The picture in the README is this grab: a twelve-page report with its thumbnails open and the
// matches of a query painted; ORVO_UPDATE_DOCS_IMAGES=1 with ORVO_TEST_SOURCE_DIR set to the
// checkout writes docs/pdf-view.png.
TEST_F(PdfViewTest, PictureOfAReportWithThumbnailsAndMatches)
{
    const QStringList headings{QStringLiteral("Board update Q3 2026"),
                               QStringLiteral("Contents"),
                               QStringLiteral("Summary"),
                               QStringLiteral("Revenue"),
                               QStringLiteral("Customers"),
                               QStringLiteral("Product"),
                               QStringLiteral("Hiring plan"),
                               QStringLiteral("Costs"),
                               QStringLiteral("Risks"),
                               QStringLiteral("Operations"),
                               QStringLiteral("Runway"),
                               QStringLiteral("Asks of the board")};
    test::TestPdf pdf;
    for (const QString &heading : headings) {
        QStringList lines{heading.toUpper(), QString()};
        lines << QStringLiteral("The plan for the quarter held: revenue grew 14 percent, and the")
              << QStringLiteral("hiring plan asks for 14 roles by the end of March. This page")
              << QStringLiteral("covers %1 and how it affects the plan for next year.")
                     .arg(heading.toLower())
              << QString()
              << QStringLiteral("Figures come from the finance system as of 30 September.");
        pdf.pages.push_back(lines);
        // The page was added just before, so its zero-based number is the new size minus one.
        pdf.outline.push_back({heading, int(pdf.pages.size()) - 1, {}});
    }
    DocumentViewerRequest request;
    request.filename = QStringLiteral("board-update-q3.pdf");
    request.bytes = test::writeTestPdf(pdf);
    request.initialPage = 7;
    request.locationLabel = QStringLiteral("Page 7");
    DocumentViewerDialog viewer(request);
    viewer.resize(1100, 720);
    viewer.show();
    auto *view = qobject_cast<PdfView *>(viewer.shell()->view());
    ASSERT_TRUE(view);
    ASSERT_TRUE(test::processEventsUntil([&] { return view->sidebarTabs().size() == 2; }, 10000));
    EXPECT_EQ(view->page(), 7);
    // The sidebar may already be open, and toggling it then would close it.
    if (!viewer.shell()->sidebarOpen())
        viewer.shell()->toggleSidebar();
    viewer.shell()->openFind();
    QTest::keyClicks(viewer.shell()->findBar()->field(), QStringLiteral("plan"));
    // "plan" occurs three times in the fixed text of each page, which makes 36 on twelve pages.
    // The page "Hiring plan" adds two more through its heading, hence the lower bound instead of
    // an exact count.
    ASSERT_TRUE(test::processEventsUntil(
        [&] { return view->matchCount() >= 36 && !view->searcher()->searching(); }, 10000));
    // A cached thumbnail and a picture of the current page are needed before the grab, or the
    // image would show blank places. Width 1 again accepts any size.
    ASSERT_TRUE(test::processEventsUntil(
        [&] {
            auto *thumbnail = viewer.findChild<QWidget *>(QStringLiteral("pdf-thumbnail-frame-1"));
            return thumbnail && view->thumbnailImages()->best(1, 1) &&
                   view->pageImages()->best(view->page().value_or(1), 1);
        },
        10000));
    pdfTestSettle(300);
    // The thumbnails follow the jump to the first match.
    auto *first = viewer.findChild<QAbstractButton *>(QStringLiteral("pdf-thumbnail-1"));
    ASSERT_TRUE(first);
    // The dialog opened on page 7, so a checked first thumbnail proves that the search moved both
    // the view and the sidebar.
    EXPECT_TRUE(first->isChecked());
    const QImage image = viewer.grab().toImage();
    const QString sourceDir = qEnvironmentVariable("ORVO_TEST_SOURCE_DIR");
    if (qEnvironmentVariable("ORVO_UPDATE_DOCS_IMAGES") == QStringLiteral("1") &&
        !sourceDir.isEmpty()) {
        // The docs folder is created if it is not there yet, since saving the image does not
        // create folders. In an ordinary run without the two variables nothing is written.
        QDir(sourceDir).mkpath(QStringLiteral("docs"));
        EXPECT_TRUE(image.save(sourceDir + QStringLiteral("/docs/pdf-view.png")));
    }
}

} // namespace
} // namespace orvo
