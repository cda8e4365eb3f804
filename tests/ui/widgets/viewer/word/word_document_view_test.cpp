#include "ui/widgets/viewer/word/word_document_view.h"

#include "support/async.h"
#include "support/word_model_paragraph.h"

#include <QAccessible>
#include <QBuffer>
#include <QImage>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <deque>

namespace orvo {
namespace {

class WordDocumentTestHost : public ViewerHost {
public:
    void openInDefaultApp() override {}
};

// Slices run only when the test says so.
struct ManualSlices {
    std::shared_ptr<std::deque<std::function<void()>>> tasks =
        std::make_shared<std::deque<std::function<void()>>>();
    WordSliceScheduler scheduler()
    {
        return [tasks = tasks](std::function<void()> task) { tasks->push_back(std::move(task)); };
    }
    bool runOne()
    {
        if (tasks->empty())
            return false;
        auto task = std::move(tasks->front());
        tasks->pop_front();
        task();
        return true;
    }
    void runAll()
    {
        while (runOne()) {
        }
    }
};

WordBlockHandle viewParagraph(const QString &text, double size = 12)
{
    WordTextRun run;
    run.text = text;
    run.style.size = size;
    return test::wordModelParagraph({run});
}

WordDocumentHandle viewDocument(std::vector<WordBlockHandle> blocks, WordPage page = {})
{
    auto document = std::make_shared<WordDocument>();
    document->sheets = freezeOfficeList(std::vector<WordSheet>{{page, freezeOfficeList(blocks)}});
    document->header = freezeOfficeList(std::vector<WordBlockHandle>());
    document->footer = freezeOfficeList(std::vector<WordBlockHandle>());
    document->footnotes = freezeOfficeList(std::vector<WordFootnote>());
    document->headings = freezeOfficeList(std::vector<WordHeading>());
    return document;
}

// About `pages` Letter pages of text: 46 lines of 12 pt on a page.
WordDocumentHandle longDocument(int pages)
{
    std::vector<WordBlockHandle> blocks;
    for (int i = 0; i < pages * 46; ++i)
        blocks.push_back(viewParagraph(QStringLiteral("Line %1 of the report").arg(i)));
    return viewDocument(blocks);
}

struct Shown {
    std::unique_ptr<WordDocumentView> view;
    std::unique_ptr<QWidget> window;
    WordPagesWidget *pages = nullptr;
};

Shown show(WordDocumentHandle document, QSize size, WordSliceScheduler scheduler = {})
{
    Shown shown;
    shown.view = std::make_unique<WordDocumentView>(std::move(document), std::move(scheduler));
    shown.window = std::make_unique<QWidget>();
    WordDocumentTestHost host;
    QWidget *body = shown.view->buildBody(shown.window.get(), host);
    body->setGeometry(QRect(QPoint(), size));
    shown.window->resize(size);
    shown.window->show();
    shown.pages = shown.view->pagesWidget();
    shown.pages->resize(size);
    QCoreApplication::processEvents();
    return shown;
}

std::optional<QRectF> itemRect(const WordPagesWidget &pages, const QString &key)
{
    for (const WordPageItem &item : pages.paintedItems())
        if (item.key == key)
            return item.rect;
    return std::nullopt;
}

void repaint(WordPagesWidget &pages)
{
    pages.viewport()->repaint();
}

TEST(WordDocumentView, AOnePageDocumentHasNoPageCountOnceLaidOut)
{
    ManualSlices slices;
    WordDocumentView view(viewDocument({viewParagraph("Hello")}), slices.scheduler());
    EXPECT_EQ(view.pageCount(), 1);
    EXPECT_EQ(view.page(), 1);
    EXPECT_FALSE(view.pageCountFinal());
    EXPECT_DOUBLE_EQ(view.maxPageWidth(), 816);
    slices.runAll();
    EXPECT_TRUE(view.pageCountFinal());
    EXPECT_EQ(view.pageCount(), std::nullopt);
    EXPECT_EQ(view.page(), std::nullopt);
    EXPECT_EQ(view.paperFormat(), PaperFormat::word);
}

TEST(WordDocumentView, ZoomIsClampedAndTheSameZoomSendsNothing)
{
    ManualSlices slices;
    WordDocumentView view(longDocument(1), slices.scheduler());
    QSignalSpy changes(&view, &ViewerView::changed);
    view.setZoom(10);
    EXPECT_DOUBLE_EQ(view.zoom(), 3.0);
    view.setZoom(0.1);
    EXPECT_DOUBLE_EQ(view.zoom(), 0.5);
    EXPECT_EQ(changes.count(), 2);
    view.setZoom(0.50005);
    view.setZoom(0.5);
    EXPECT_EQ(changes.count(), 2);
}

TEST(WordDocumentView, TheFirstLayoutFitsANarrowWindowOnly)
{
    struct Case {
        int width;
        double zoom;
    };
    for (const Case &c : {Case{700, (700.0 - 48) / 816}, Case{900, 1.0}}) {
        SCOPED_TRACE(c.width);
        Shown shown = show(viewDocument({viewParagraph("Hello")}), QSize(c.width, 600));
        ASSERT_TRUE(test::processEventsUntil([&] { return shown.view->pageCountFinal(); }));
        QCoreApplication::processEvents();
        EXPECT_NEAR(shown.view->zoom(), c.zoom, 1e-9);
        shown.pages->resize(c.width - 300, 600);
        QCoreApplication::processEvents();
        EXPECT_NEAR(shown.view->zoom(), c.zoom, 1e-9); // later resizes never refit
        shown.view->dispose();
    }
}

TEST(WordDocumentView, PagesAreDrawnAtTheZoomAndDarkModeAddsTheEdge)
{
    Shown shown = show(longDocument(2), QSize(1400, 1800));
    ASSERT_TRUE(test::processEventsUntil([&] { return shown.view->pageCountFinal(); }));
    repaint(*shown.pages);
    std::optional<QRectF> page = itemRect(*shown.pages, QStringLiteral("word-page-0"));
    ASSERT_TRUE(page);
    EXPECT_DOUBLE_EQ(page->width(), 816);
    EXPECT_DOUBLE_EQ(page->height(), 1056);
    EXPECT_FALSE(itemRect(*shown.pages, QStringLiteral("word-page-edge")));

    shown.view->setZoom(1.5);
    QCoreApplication::processEvents();
    repaint(*shown.pages);
    page = itemRect(*shown.pages, QStringLiteral("word-page-0"));
    ASSERT_TRUE(page);
    EXPECT_DOUBLE_EQ(page->width(), 1224);
    EXPECT_DOUBLE_EQ(page->height(), 1584);

    const int scroll = 300;
    shown.pages->verticalScrollBar()->setValue(scroll);
    const std::size_t laidOut = shown.view->paginator().pages().size();
    shown.view->setPaperMode(PaperMode::dark);
    repaint(*shown.pages);
    EXPECT_TRUE(itemRect(*shown.pages, QStringLiteral("word-page-edge")));
    EXPECT_EQ(shown.pages->verticalScrollBar()->value(), scroll);
    EXPECT_EQ(shown.view->paginator().pages().size(), laidOut);
    const QImage grabbed = shown.pages->viewport()->grab().toImage();
    const QRectF edge = *itemRect(*shown.pages, QStringLiteral("word-page-edge"));
    // The dark page colour just inside the edge, in the left margin.
    EXPECT_EQ(grabbed.pixel(int(edge.left()) + 5, std::max(0, int(edge.top())) + 40) | 0xFF000000,
              0xFF222328u);
    shown.view->dispose();
}

TEST(WordDocumentView, AZoomKeepsTheLineAtTheTopAndOnlyTheLastOfAFrameRepositions)
{
    Shown shown = show(longDocument(4), QSize(900, 700));
    ASSERT_TRUE(test::processEventsUntil([&] { return shown.view->pageCountFinal(); }));
    QCoreApplication::processEvents();
    const WordPageExtents &extents = shown.view->extents();
    QScrollBar *bar = shown.pages->verticalScrollBar();
    bar->setValue(1500); // page 2, 476 px into its item of 1,080
    const double fraction = (1500 - extents.topOf(1, 1.0)) / extents.extentOf(1, 1.0);
    shown.view->setZoom(2.0);
    QCoreApplication::processEvents();
    EXPECT_NEAR(bar->value(), extents.topOf(1, 2.0) + fraction * extents.extentOf(1, 2.0), 1);
    EXPECT_EQ(shown.view->page(), 2);

    // Two changes in one frame: the list has not moved for the first when the second reads it.
    const double y = bar->value();
    shown.view->setZoom(3.0);
    const int item = extents.indexAt(y, 3.0);
    const double at = (y - extents.topOf(item, 3.0)) / extents.extentOf(item, 3.0);
    shown.view->setZoom(1.5);
    QCoreApplication::processEvents();
    EXPECT_NEAR(bar->value(), extents.topOf(item, 1.5) + at * extents.extentOf(item, 1.5), 1);

    // Fitting the page while it already fits still brings the current page to the top.
    const int current = shown.view->currentPageIndex();
    shown.view->fitPage();
    QCoreApplication::processEvents();
    const double fit = std::min((900.0 - 48) / 816, (700.0 - 48) / 1056);
    EXPECT_NEAR(shown.view->zoom(), fit, 1e-9);
    bar->setValue(bar->value() + 100);
    shown.view->fitPage();
    QCoreApplication::processEvents();
    EXPECT_NEAR(bar->value(), extents.topOf(current, fit), 1);
    EXPECT_EQ(shown.view->currentPageIndex(), current);
    shown.view->dispose();
}

TEST(WordDocumentView, GoToPageClampsAndWaitsForPagesNotYetLaidOut)
{
    ManualSlices slices;
    Shown shown = show(longDocument(6), QSize(900, 700), slices.scheduler());
    while (shown.view->paginator().pages().size() < 1 && slices.runOne()) {
    }
    ASSERT_FALSE(shown.view->pageCountFinal());
    const int laid = int(shown.view->paginator().pages().size());
    shown.view->goToPage(laid + 2);
    EXPECT_EQ(shown.view->pendingPage(), laid + 2);
    while (shown.view->pendingPage() && slices.runOne()) {
    }
    EXPECT_EQ(shown.view->currentPageIndex(), laid + 1);
    EXPECT_NEAR(shown.pages->verticalScrollBar()->value(),
                shown.view->extents().topOf(laid + 1, shown.view->zoom()), 1);

    // A user scroll cancels a pending jump.
    shown.view->goToPage(200);
    EXPECT_TRUE(shown.view->pendingPage());
    QTest::keyClick(shown.pages, Qt::Key_PageDown);
    EXPECT_FALSE(shown.view->pendingPage());

    slices.runAll();
    const int count = *shown.view->pageCount();
    EXPECT_GE(count, 6);
    shown.view->goToPage(count + 10);
    EXPECT_EQ(shown.view->page(), count);
    shown.view->goToPage(0);
    EXPECT_EQ(shown.view->page(), 1);
    EXPECT_EQ(shown.pages->verticalScrollBar()->value(), 0);

    // Within half a pixel of the end, the last page is current.
    shown.pages->verticalScrollBar()->setValue(shown.pages->verticalScrollBar()->maximum());
    EXPECT_EQ(shown.view->page(), count);
    shown.view->dispose();
}

TEST(WordDocumentView, APendingPageBeyondTheEndGoesToTheLastPage)
{
    ManualSlices slices;
    Shown shown = show(longDocument(2), QSize(900, 700), slices.scheduler());
    shown.view->goToPage(50);
    EXPECT_EQ(shown.view->pendingPage(), 50);
    slices.runAll();
    EXPECT_FALSE(shown.view->pendingPage());
    EXPECT_EQ(shown.view->page(), shown.view->pageCount());
    shown.view->dispose();
}

TEST(WordDocumentView, AfterDisposeNoSliceDoesWork)
{
    ManualSlices slices;
    WordDocumentView view(longDocument(3), slices.scheduler());
    slices.runOne();
    const std::size_t pages = view.paginator().pages().size();
    view.dispose();
    slices.runAll();
    EXPECT_EQ(view.paginator().pages().size(), pages);
    EXPECT_FALSE(view.pageCountFinal());
}

TEST(WordDocumentView, ALocaleChangeRestartsAndReturnsToThePage)
{
    ManualSlices slices;
    Shown shown = show(longDocument(4), QSize(900, 700), slices.scheduler());
    slices.runAll();
    shown.view->goToPage(3);
    ASSERT_EQ(shown.view->page(), 3);
    const int generation = shown.view->layoutGeneration();
    shown.pages->setLocale(QLocale(QLocale::German, QLocale::Germany));
    QCoreApplication::processEvents();
    EXPECT_EQ(shown.view->layoutGeneration(), generation + 1);
    EXPECT_EQ(shown.view->pendingPage(), 3);
    slices.runAll();
    EXPECT_EQ(shown.view->page(), 3);
    shown.view->dispose();
}

TEST(WordDocumentView, PicturesThatFailToDecodeShowTheirPlaceholder)
{
    WordImage broken;
    broken.bytes = QByteArray("\x89PNG\r\n\x1a\n", 8) + QByteArray(40, 'x');
    broken.pixelWidth = 40;
    broken.pixelHeight = 30;
    broken.width = 600; // pt: wider than the 624 px text width
    broken.height = 300;
    broken.description = QStringLiteral("Sales by region");
    auto paragraph = test::wordModelParagraph({WordImageRun{broken}});
    const std::size_t cached = WordImageCache::shared().entries();
    Shown shown = show(viewDocument({paragraph}), QSize(1000, 1200));
    ASSERT_TRUE(test::processEventsUntil([&] { return shown.view->pageCountFinal(); }));
    repaint(*shown.pages);
    ASSERT_TRUE(test::processEventsUntil([&] {
        repaint(*shown.pages);
        return itemRect(*shown.pages, QStringLiteral("word-placeholder")).has_value();
    }));
    const auto found =
        std::find_if(shown.pages->paintedItems().begin(), shown.pages->paintedItems().end(),
                     [](const WordPageItem &item) { return item.key == u"word-placeholder"; });
    EXPECT_EQ(found->label, u"Sales by region");
    EXPECT_NEAR(found->rect.width(), 624, 0.5);
    EXPECT_NEAR(found->rect.height(), 400.0 * 624 / 800, 0.5);
    EXPECT_EQ(WordImageCache::shared().entries(), cached + 1);
    shown.view->dispose();
    EXPECT_EQ(WordImageCache::shared().entries(), cached);
}

TEST(WordDocumentView, ScreenReadersReadEachPageInViewOnce)
{
    WordTextRun run;
    run.text = QString(6000, u'a');
    for (int i = 60; i < 6000; i += 61)
        run.text[i] = u' ';
    run.style.size = 12;
    const auto longParagraph = test::wordModelParagraph({run});
    WordImage picture;
    picture.bytes = "not a picture";
    picture.width = 100;
    picture.height = 50;
    picture.description = QStringLiteral("Team chart");
    const auto pictured = test::wordModelParagraph({WordImageRun{picture}});
    Shown shown =
        show(viewDocument({viewParagraph("Opening"), longParagraph, pictured}), QSize(900, 2400));
    ASSERT_TRUE(test::processEventsUntil([&] { return shown.view->pageCountFinal(); }));
    ASSERT_GE(shown.view->paginator().pages().size(), 2u);
    EXPECT_EQ(shown.pages->focusPolicy(), Qt::StrongFocus);
    QAccessibleInterface *list = QAccessible::queryAccessibleInterface(shown.pages);
    ASSERT_NE(list, nullptr);
    ASSERT_GE(list->childCount(), 2);
    QAccessibleInterface *first = list->child(0);
    EXPECT_EQ(first->text(QAccessible::Name), u"Page 1");
    EXPECT_TRUE(first->text(QAccessible::Value).startsWith(u"Opening\naaaa"));
    QAccessibleInterface *second = list->child(1);
    EXPECT_EQ(second->text(QAccessible::Name), u"Page 2");
    // The long paragraph began on page 1, so page 2 does not read it again.
    EXPECT_FALSE(second->text(QAccessible::Value).contains(u"aaaa"));
    QAccessibleInterface *last = list->child(list->childCount() - 1);
    ASSERT_EQ(last->childCount(), 1);
    EXPECT_EQ(last->child(0)->role(), QAccessible::Graphic);
    EXPECT_EQ(last->child(0)->text(QAccessible::Name), u"Team chart");
    shown.view->dispose();
}

} // namespace
} // namespace orvo
