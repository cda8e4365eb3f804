/*
 * Drives the Word page view from outside, through its public calls, key and mouse events and
 * scroll bar, and checks the state it reports and the pixels it paints. Small documents are built
 * in memory, at 46 one-line paragraphs to a page, so a paragraph number gives its expected page.
 * Tests that care about half-finished layout queue the layout slices and run them by hand; the
 * others pump the event loop until the page count is final. Zooming, jumping and searching all
 * meet in the scroll position, so most expectations compare the scroll bar with the page extents
 * at the current zoom. Painted items and colours are read back after a repaint or a grab, and a
 * shown view is disposed before its window goes away.
 */
#include "ui/widgets/viewer/word/word_document_view.h"

#include "support/async.h"
#include "support/word_model_paragraph.h"

#include "ui/widgets/viewer/word/word_outline.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QElapsedTimer>
#include <QImage>
#include <QMenu>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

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
    // Shared, because the scheduler handed to the view holds its own reference: slices the view
    // queues later land in the queue the test drains.
    std::shared_ptr<std::deque<std::function<void()>>> tasks =
        std::make_shared<std::deque<std::function<void()>>>();
    WordSliceScheduler scheduler()
    {
        return [tasks = tasks](std::function<void()> task) { tasks->push_back(std::move(task)); };
    }
    // Returns false on an empty queue, which is what ends the loops that wait for some state and
    // would otherwise spin for good.
    bool runOne()
    {
        if (tasks->empty())
            return false;
        // The task is moved out and popped before it runs, since a running slice may push the next
        // one to the same queue. Slices run in the order they were queued.
        auto task = std::move(tasks->front());
        tasks->pop_front();
        task();
        return true;
    }
    void runAll()
    {
        // Drains follow-up slices too, so on return the layout has nothing left to schedule.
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
    // One sheet holds all blocks, so block numbers run through the whole document. The other lists
    // are set empty, leaving the blocks as the sole content to paginate.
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

// Members are destroyed in reverse order, so the window goes before the view. `pages` is a plain
// pointer that this struct does not delete.
struct Shown {
    std::unique_ptr<WordDocumentView> view;
    std::unique_ptr<QWidget> window;
    WordPagesWidget *pages = nullptr;
};

// Without a scheduler the view paces its own layout and the caller must pump events until the
// count is final. With ManualSlices nothing is laid out until the test runs a slice.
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
    // Delivers the pending show and resize events, so the first zoom fit has seen the real size
    // before a test starts.
    QCoreApplication::processEvents();
    return shown;
}

// Gives the first item with this key, or nullopt if none was painted. Call repaint() first after a
// change, or the rectangle may belong to the state before it.
std::optional<QRectF> itemRect(const WordPagesWidget &pages, const QString &key)
{
    for (const WordPageItem &item : pages.paintedItems())
        if (item.key == key)
            return item.rect;
    return std::nullopt;
}

void repaint(WordPagesWidget &pages)
{
    // QWidget::repaint() paints before it returns, unlike update(), so the painted items are
    // current on the next line.
    pages.viewport()->repaint();
}

TEST(WordDocumentView, AOnePageDocumentHasNoPageCountOnceLaidOut)
{
    ManualSlices slices;
    // No body is built here: the constructor alone queues the layout, and the slices can finish it
    // without a window.
    WordDocumentView view(viewDocument({viewParagraph("Hello")}), slices.scheduler());
    EXPECT_EQ(view.pageCount(), 1);
    EXPECT_EQ(view.page(), 1);
    EXPECT_FALSE(view.pageCountFinal());
    // A Letter page is 8.5 inches wide, and at 96 px to the inch that is 816 px.
    EXPECT_DOUBLE_EQ(view.maxPageWidth(), 816);
    slices.runAll();
    EXPECT_TRUE(view.pageCountFinal());
    // During layout the count is 1 because more pages may follow; once it is final, a single page
    // reports neither a count nor a current page.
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
    // Two calls changed the zoom, to 3.0 and then to 0.5, and each signalled once although the
    // value asked for was out of range.
    EXPECT_EQ(changes.count(), 2);
    // This differs from 0.5 by 0.00005, close enough to count as the same zoom; an exact
    // comparison would signal here.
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
    // 48 px of the width stay free beside the page. A 700 px window gives 652 / 816, about 0.80; a
    // 900 px one would give 852 / 816, about 1.04, and is held at 1.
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
    // The window is wide enough to start at zoom 1 and still takes the whole first page, 1224 by
    // 1584 px, at 1.5.
    Shown shown = show(longDocument(2), QSize(1400, 1800));
    ASSERT_TRUE(test::processEventsUntil([&] { return shown.view->pageCountFinal(); }));
    repaint(*shown.pages);
    std::optional<QRectF> page = itemRect(*shown.pages, QStringLiteral("word-page-0"));
    ASSERT_TRUE(page);
    EXPECT_DOUBLE_EQ(page->width(), 816);
    // 11 inches at 96 px; at zoom 1.5 the 1056 px become 1584.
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
    // Remembered to show that a paper mode change only repaints: neither the scroll position nor
    // the number of laid-out pages may move.
    const std::size_t laidOut = shown.view->paginator().pages().size();
    shown.view->setPaperMode(PaperMode::dark);
    repaint(*shown.pages);
    EXPECT_TRUE(itemRect(*shown.pages, QStringLiteral("word-page-edge")));
    EXPECT_EQ(shown.pages->verticalScrollBar()->value(), scroll);
    EXPECT_EQ(shown.view->paginator().pages().size(), laidOut);
    // The page top is scrolled out of sight, so its negative y is raised to 0 before 40 is added,
    // which keeps the sampled pixel inside the image. The OR sets the alpha bits, leaving only the
    // colour to compare.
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
    // The place to keep is stored as a share of the item's extent, not in pixels: a point 40% down
    // page 2 at one zoom must be 40% down page 2 at the next.
    const double fraction = (1500 - extents.topOf(1, 1.0)) / extents.extentOf(1, 1.0);
    shown.view->setZoom(2.0);
    QCoreApplication::processEvents();
    // The tolerance of 1 is there because the scroll bar holds whole numbers while the extents are
    // fractional.
    EXPECT_NEAR(bar->value(), extents.topOf(1, 2.0) + fraction * extents.extentOf(1, 2.0), 1);
    EXPECT_EQ(shown.view->page(), 2);

    // Two changes in one frame: the list has not moved for the first when the second reads it.
    const double y = bar->value();
    shown.view->setZoom(3.0);
    // The bar still holds y from zoom 2.0 but the view is already at 3.0, so the second change
    // takes its anchor from y measured at 3.0. Expecting the anchor from 2.0 here would be wrong.
    const int item = extents.indexAt(y, 3.0);
    const double at = (y - extents.topOf(item, 3.0)) / extents.extentOf(item, 3.0);
    shown.view->setZoom(1.5);
    QCoreApplication::processEvents();
    EXPECT_NEAR(bar->value(), extents.topOf(item, 1.5) + at * extents.extentOf(item, 1.5), 1);

    // Fitting the page while it already fits still brings the current page to the top.
    const int current = shown.view->currentPageIndex();
    shown.view->fitPage();
    QCoreApplication::processEvents();
    // The smaller ratio wins: the width allows 852 / 816, about 1.04, the height 652 / 1056, about
    // 0.62, so the height decides.
    const double fit = std::min((900.0 - 48) / 816, (700.0 - 48) / 1056);
    EXPECT_NEAR(shown.view->zoom(), fit, 1e-9);
    // Moves off the page top while staying on the same page. The next call leaves the zoom as it
    // is, so a shortcut for an unchanged zoom must not skip the scroll.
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
    // Stops as soon as one page exists, leaving the rest queued, so the jump below aims at a page
    // that has no position yet.
    while (shown.view->paginator().pages().size() < 1 && slices.runOne()) {
    }
    ASSERT_FALSE(shown.view->pageCountFinal());
    const int laid = int(shown.view->paginator().pages().size());
    // goToPage counts from 1 and the page index from 0: with one page laid out this asks for page
    // 3, index 2, two beyond what exists.
    shown.view->goToPage(laid + 2);
    EXPECT_EQ(shown.view->pendingPage(), laid + 2);
    // The jump must complete as soon as its page is laid out, not when the whole document is.
    while (shown.view->pendingPage() && slices.runOne()) {
    }
    EXPECT_EQ(shown.view->currentPageIndex(), laid + 1);
    EXPECT_NEAR(shown.pages->verticalScrollBar()->value(),
                shown.view->extents().topOf(laid + 1, shown.view->zoom()), 1);

    // A user scroll cancels a pending jump.
    shown.view->goToPage(200);
    // The count is not final yet, so 200 cannot be clamped and stays pending.
    EXPECT_TRUE(shown.view->pendingPage());
    QTest::keyClick(shown.pages, Qt::Key_PageDown);
    EXPECT_FALSE(shown.view->pendingPage());

    slices.runAll();
    const int count = *shown.view->pageCount();
    EXPECT_GE(count, 6);
    // With a final count the target is clamped at once: too high gives the last page, 0 gives page
    // 1, and nothing is left pending.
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
    // The number is kept as asked while pages may still come; it is cut to the last page when the
    // final slice shows there is no page 50.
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
    // One slice runs, so the layout has started and its follow-up slice is likely to be waiting in
    // the queue when the view is disposed.
    slices.runOne();
    const std::size_t pages = view.paginator().pages().size();
    view.dispose();
    // The queue is outside the view and still holds its tasks, so a slice that runs after dispose
    // must notice that and leave the pages alone.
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
    // The generation counts layout starts, so exactly one more means the locale change caused a
    // single restart.
    const int generation = shown.view->layoutGeneration();
    shown.pages->setLocale(QLocale(QLocale::German, QLocale::Germany));
    QCoreApplication::processEvents();
    EXPECT_EQ(shown.view->layoutGeneration(), generation + 1);
    // The restart drops the laid-out pages, so the page being read becomes a pending jump and is
    // reached again once it has been laid out.
    EXPECT_EQ(shown.view->pendingPage(), 3);
    slices.runAll();
    EXPECT_EQ(shown.view->page(), 3);
    shown.view->dispose();
}

TEST(WordDocumentView, PicturesThatFailToDecodeShowTheirPlaceholder)
{
    WordImage broken;
    // A PNG signature followed by 40 filler bytes: it looks like a picture at the start, but
    // decoding it fails.
    broken.bytes = QByteArray("\x89PNG\r\n\x1a\n", 8) + QByteArray(40, 'x');
    broken.pixelWidth = 40;
    broken.pixelHeight = 30;
    broken.width = 600; // pt: wider than the 624 px text width
    broken.height = 300;
    broken.description = QStringLiteral("Sales by region");
    auto paragraph = test::wordModelParagraph({WordImageRun{broken}});
    // The cache is shared by the whole process, so the test compares with the count found here and
    // not with zero.
    const std::size_t cached = WordImageCache::shared().entries();
    Shown shown = show(viewDocument({paragraph}), QSize(1000, 1200));
    ASSERT_TRUE(test::processEventsUntil([&] { return shown.view->pageCountFinal(); }));
    repaint(*shown.pages);
    // The failure arrives after the first paint, so each poll repaints; without that the item list
    // would keep its earlier state and the wait would time out.
    ASSERT_TRUE(test::processEventsUntil([&] {
        repaint(*shown.pages);
        return itemRect(*shown.pages, QStringLiteral("word-placeholder")).has_value();
    }));
    const auto found =
        std::find_if(shown.pages->paintedItems().begin(), shown.pages->paintedItems().end(),
                     [](const WordPageItem &item) { return item.key == u"word-placeholder"; });
    EXPECT_EQ(found->label, u"Sales by region");
    EXPECT_NEAR(found->rect.width(), 624, 0.5);
    // 600 by 300 pt is 800 by 400 px. Fitting 624 px of width scales by 0.78, so the height
    // becomes 312 px and the proportions hold.
    EXPECT_NEAR(found->rect.height(), 400.0 * 624 / 800, 0.5);
    EXPECT_EQ(WordImageCache::shared().entries(), cached + 1);
    shown.view->dispose();
    // A failed picture takes a cache entry as well, and dispose has to give it back.
    EXPECT_EQ(WordImageCache::shared().entries(), cached);
}

TEST(WordDocumentView, ScreenReadersReadEachPageInViewOnce)
{
    WordTextRun run;
    run.text = QString(6000, u'a');
    // Spaces at 60, 121, 182 and so on cut the text into words of 60 letters, 99 in all with a
    // shorter last one, so lines can break and the paragraph runs past one page.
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
    // The 2400 px height leaves room for two pages of 1056 px with their gaps, so at least two
    // pages are in view and exposed to screen readers.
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
    // The value joins the page's paragraphs with line breaks, in reading order.
    EXPECT_TRUE(first->text(QAccessible::Value).startsWith(u"Opening\naaaa"));
    QAccessibleInterface *second = list->child(1);
    EXPECT_EQ(second->text(QAccessible::Name), u"Page 2");
    // The long paragraph began on page 1, so page 2 does not read it again.
    EXPECT_FALSE(second->text(QAccessible::Value).contains(u"aaaa"));
    // The picture comes after the long paragraph and so sits on the last page. Its bytes do not
    // decode, yet it is still offered as a graphic named by its description.
    QAccessibleInterface *last = list->child(list->childCount() - 1);
    ASSERT_EQ(last->childCount(), 1);
    EXPECT_EQ(last->child(0)->role(), QAccessible::Graphic);
    EXPECT_EQ(last->child(0)->text(QAccessible::Name), u"Team chart");
    shown.view->dispose();
}

// ---- find, reveal, outline, selection ----

// Lines of `pages` pages as longDocument, with `word` in line `at`.
WordDocumentHandle documentWith(int pages, int at, const QString &line)
{
    // The line replaces the numbered one, so the paragraph count stays pages * 46 and `at` still
    // gives the page.
    std::vector<WordBlockHandle> blocks;
    for (int i = 0; i < pages * 46; ++i)
        blocks.push_back(
            viewParagraph(i == at ? line : QStringLiteral("Line %1 of the report").arg(i)));
    return viewDocument(blocks);
}

// The box of the pixels of one colour in the viewport.
QRect colourBox(WordPagesWidget &pages, std::uint32_t argb)
{
    // The match is exact, so edge pixels blended with text or paper do not count. The grab paints
    // the current state itself, and the result is an empty box if the colour is nowhere in view.
    const QImage image = pages.viewport()->grab().toImage();
    QRect box;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixel(x, y) == argb)
                box |= QRect(x, y, 1, 1);
    return box;
}

TEST(WordDocumentViewFind, ABlankQueryClearsAtOnceAndOthersWaitForTheDelay)
{
    Shown shown = show(documentWith(2, 10, "An apple and an Apple"), QSize(900, 700));
    ASSERT_TRUE(test::processEventsUntil([&] { return shown.view->pageCountFinal(); }));
    EXPECT_TRUE(shown.view->supportsFind());
    QElapsedTimer clock;
    clock.start();
    shown.view->find(QStringLiteral("APPLE"));
    // The search has not run yet, so the count is still 0 right after the call.
    EXPECT_EQ(shown.view->matchCount(), 0);
    ASSERT_TRUE(test::processEventsUntil([&] { return shown.view->matchCount() == 2; }));
    // The clock started before find(), so the time covers the whole delay. Two matches for an
    // upper-case query show that case is ignored.
    EXPECT_GE(clock.elapsed(), 110);
    EXPECT_EQ(shown.view->currentMatch(), 0);
    EXPECT_FALSE(shown.view->matchCountCapped());

    QSignalSpy changes(shown.view.get(), &ViewerView::changed);
    shown.view->find(QStringLiteral("   "));
    EXPECT_EQ(shown.view->matchCount(), 0);
    EXPECT_EQ(shown.view->currentMatch(), -1);
    // The count, the current match and the single signal are checked with no event processing in
    // between: clearing does not go through the delay.
    EXPECT_EQ(changes.count(), 1);
    // Nothing found clears the previous matches too.
    shown.view->find(QStringLiteral("apple"));
    ASSERT_TRUE(test::processEventsUntil([&] { return shown.view->matchCount() == 2; }));
    shown.view->find(QStringLiteral("pear"));
    ASSERT_TRUE(test::processEventsUntil([&] { return shown.view->matchCount() == 0; }));
    EXPECT_EQ(shown.view->currentMatch(), -1);
    shown.view->dispose();
}

TEST(WordDocumentViewFind, SteppingWrapsAndPaintsTheCurrentMatchApart)
{
    Shown shown = show(documentWith(1, 3, "Budget budget BUDGET"), QSize(900, 700));
    ASSERT_TRUE(test::processEventsUntil([&] { return shown.view->pageCountFinal(); }));
    shown.view->find(QStringLiteral("budget"));
    ASSERT_TRUE(test::processEventsUntil([&] { return shown.view->matchCount() == 3; }));
    // This colour marks the current match and the next one below marks the others, so each can be
    // located on its own.
    const QRect first = colourBox(*shown.pages, 0xFFFF9E3D);
    ASSERT_FALSE(first.isEmpty());
    EXPECT_FALSE(colourBox(*shown.pages, 0xFFFFE58A).isEmpty());

    QSignalSpy changes(shown.view.get(), &ViewerView::changed);
    struct Step {
        bool next;
        int current;
    };
    // From match 0 of 3: forward gives 1, 2 and then 0 again, back from 0 gives 2, then 1. The
    // list ends on 1 so that the box below belongs to the middle word.
    const Step steps[] = {{true, 1}, {true, 2}, {true, 0}, {false, 2}, {false, 1}};
    for (const Step &step : steps) {
        step.next ? shown.view->nextMatch() : shown.view->previousMatch();
        EXPECT_EQ(shown.view->currentMatch(), step.current);
    }
    EXPECT_EQ(changes.count(), 5);
    // The current colour moved right along the line with the current match.
    const QRect second = colourBox(*shown.pages, 0xFFFF9E3D);
    // Match 1 stands to the right of match 0 on the same line. If the old match had kept the
    // current colour, the box would still start at the first word.
    EXPECT_GT(second.left(), first.right());
    shown.view->dispose();
}

TEST(WordDocumentViewFind, TheCurrentColourLeavesThePreviousParagraph)
{
    std::vector<WordBlockHandle> blocks{viewParagraph("First budget line"), viewParagraph("Plain"),
                                        viewParagraph("Second budget line")};
    Shown shown = show(viewDocument(blocks), QSize(900, 700));
    ASSERT_TRUE(test::processEventsUntil([&] { return shown.view->pageCountFinal(); }));
    shown.view->find(QStringLiteral("budget"));
    ASSERT_TRUE(test::processEventsUntil([&] { return shown.view->matchCount() == 2; }));
    // At this point the first line has the current colour and the third line the plain one; after
    // one step the two must have traded places.
    const QRect before = colourBox(*shown.pages, 0xFFFF9E3D);
    const QRect otherBefore = colourBox(*shown.pages, 0xFFFFE58A);
    shown.view->nextMatch();
    const QRect after = colourBox(*shown.pages, 0xFFFF9E3D);
    const QRect otherAfter = colourBox(*shown.pages, 0xFFFFE58A);
    // One current match, now on the third line; the first line went back to the plain colour.
    EXPECT_GT(after.top(), before.bottom());
    EXPECT_NEAR(after.top(), otherBefore.top(), 1);
    EXPECT_NEAR(otherAfter.top(), before.top(), 1);
    // A box covering both lines would be taller than 30 px, so this also rules out a current
    // colour left behind on the first line.
    EXPECT_LT(after.height(), 30);
    shown.view->dispose();
}

TEST(WordDocumentViewFind, OneMatchIsRevealedAgainByEitherStep)
{
    Shown shown = show(documentWith(4, 100, "The unique figure"), QSize(900, 700));
    ASSERT_TRUE(test::processEventsUntil([&] { return shown.view->pageCountFinal(); }));
    shown.view->find(QStringLiteral("unique"));
    ASSERT_TRUE(test::processEventsUntil([&] { return shown.view->matchCount() == 1; }));
    QCoreApplication::processEvents();
    const int revealed = shown.pages->verticalScrollBar()->value();
    EXPECT_GT(revealed, 700); // line 100 is on page 3
    shown.pages->verticalScrollBar()->setValue(0);
    shown.view->nextMatch();
    // With one match, stepping wraps from 0 to 0. The index does not change, but the scroll to the
    // match must still happen.
    EXPECT_EQ(shown.view->currentMatch(), 0);
    EXPECT_NEAR(shown.pages->verticalScrollBar()->value(), revealed, 1);
    shown.pages->verticalScrollBar()->setValue(0);
    shown.view->previousMatch();
    EXPECT_NEAR(shown.pages->verticalScrollBar()->value(), revealed, 1);
    shown.view->dispose();
}

TEST(WordDocumentViewFind, AMatchOutOfViewGoesToThirtyPercentAndAVisibleOneStays)
{
    Shown shown = show(documentWith(4, 5, "visible needle"), QSize(900, 700));
    ASSERT_TRUE(test::processEventsUntil([&] { return shown.view->pageCountFinal(); }));
    shown.view->find(QStringLiteral("needle"));
    ASSERT_TRUE(test::processEventsUntil([&] { return shown.view->matchCount() == 1; }));
    EXPECT_EQ(shown.pages->verticalScrollBar()->value(), 0);

    shown.view->find(QStringLiteral("Line 120 "));
    // The previous query also had one match, so the count alone would be true at once; the text of
    // the match shows that the new search has run.
    ASSERT_TRUE(test::processEventsUntil([&] {
        return shown.view->matchCount() == 1 &&
               shown.view->matches().front().paragraph->text.startsWith(u"Line 120");
    }));
    QCoreApplication::processEvents();
    const QRect box = colourBox(*shown.pages, 0xFFFF9E3D);
    ASSERT_FALSE(box.isEmpty());
    const int height = shown.pages->viewport()->height();
    // The free height above the match is 30% of what the match leaves over: for a 700 px viewport
    // and a 20 px box, 0.3 * 680 = 204 px from the top. A match already in view is not moved, as
    // the first search showed.
    EXPECT_NEAR(box.top(), 0.3 * (height - box.height()), 3);
    shown.view->dispose();
}

TEST(WordDocumentViewFind, AMatchOnAPageNotLaidOutWaitsForItsSliceOrAUserScroll)
{
    ManualSlices slices;
    Shown shown =
        show(documentWith(8, 320, "far away marker"), QSize(900, 700), slices.scheduler());
    slices.runOne();
    // Paragraph 320 belongs to page index 6, as 320 / 46 is about 6.96, so fewer than 7 laid-out
    // pages means the match has no position yet.
    ASSERT_LT(shown.view->paginator().pages().size(), 7u);
    shown.view->find(QStringLiteral("marker"));
    ASSERT_TRUE(test::processEventsUntil([&] { return shown.view->matchCount() == 1; }));
    // The match is found although its page does not exist yet: searching works on the document
    // text, and only the reveal waits for layout.
    EXPECT_TRUE(shown.view->revealPending());
    while (shown.view->revealPending() && slices.runOne()) {
    }
    QCoreApplication::processEvents();
    const std::optional<int> page = shown.view->paginator().pageOf(320, 0, 0);
    ASSERT_TRUE(page);
    EXPECT_GE(*page, 6);
    // pageOf counts from 0 and page() from 1.
    EXPECT_EQ(shown.view->page(), *page + 1);
    EXPECT_FALSE(colourBox(*shown.pages, 0xFFFF9E3D).isEmpty());

    // Once more, from the start, and a user scroll first: the reveal is given up.
    ManualSlices again;
    Shown second =
        show(documentWith(8, 320, "far away marker"), QSize(900, 700), again.scheduler());
    again.runOne();
    second.view->find(QStringLiteral("marker"));
    ASSERT_TRUE(test::processEventsUntil([&] { return second.view->matchCount() == 1; }));
    ASSERT_TRUE(second.view->revealPending());
    // The key stands for a user scroll, after which later slices must not pull the reader away.
    QTest::keyClick(second.pages, Qt::Key_PageDown);
    EXPECT_FALSE(second.view->revealPending());
    again.runAll();
    // One Page Down from the top covers about a viewport, 700 px, so the view remains on page 1 or
    // 2 even after page 7 is laid out.
    EXPECT_LT(second.view->page().value_or(1), 3);
    shown.view->dispose();
    second.view->dispose();
}

WordDocumentHandle withHeadings(WordDocumentHandle document, std::vector<WordHeading> headings)
{
    // Works on a copy, so the document passed in keeps its own headings.
    auto copy = std::make_shared<WordDocument>(*document);
    copy->headings = freezeOfficeList(std::move(headings));
    return copy;
}

TEST(WordDocumentViewOutline, ListsTheHeadingsAndRevealsTheChosenOne)
{
    // A document without headings offers no sidebar tab at all.
    EXPECT_TRUE(WordDocumentView(longDocument(1)).sidebarTabs().isEmpty());
    // The fields are level, text, sheet and block. Level 0 is read out as the title, and block 150
    // lies on page 4, since 150 / 46 is about 3.3. The last two point past the 230 blocks and at a
    // sheet that does not exist.
    const std::vector<WordHeading> headings{{0, "Report", 0, 0},
                                            {1, "Revenue", 0, 3},
                                            {3, "Detail", 0, 150},
                                            {2, "Beyond the end", 0, 9000},
                                            {1, "No such sheet", 4, 0}};
    Shown shown = show(withHeadings(longDocument(5), headings), QSize(900, 700));
    ASSERT_TRUE(test::processEventsUntil([&] { return shown.view->pageCountFinal(); }));
    const QList<ViewerSidebarTab> tabs = shown.view->sidebarTabs();
    ASSERT_EQ(tabs.size(), 1);
    EXPECT_EQ(tabs[0].label, u"Outline");
    // Built without a parent, so the test owns the widget and the unique_ptr deletes it.
    auto outline = std::unique_ptr<QWidget>(tabs[0].builder(nullptr));
    outline->resize(240, 400);
    outline->show();
    auto *rows = qobject_cast<WordOutline *>(outline.get());
    ASSERT_TRUE(rows);
    // Headings that lead nowhere are still listed; it is the click on them that does nothing.
    ASSERT_EQ(rows->rows().size(), 5u);
    const char16_t *labels[] = {u"Title, Report", u"Heading level 1, Revenue",
                                u"Heading level 3, Detail", u"Heading level 2, Beyond the end",
                                u"Heading level 1, No such sheet"};
    for (int i = 0; i < 5; ++i) {
        auto *row = outline->findChild<QAbstractButton *>(QStringLiteral("word-outline-%1").arg(i));
        ASSERT_TRUE(row);
        EXPECT_EQ(row->accessibleName(), QString::fromUtf16(labels[i]));
        EXPECT_TRUE(row->text().isEmpty()); // the text is read once, as the label
    }

    // Down twice, Return: the heading on page 4 comes to the top even from far away.
    rows->rows()[0]->setFocus();
    QTest::keyClick(rows->rows()[0], Qt::Key_Down);
    EXPECT_EQ(outline->focusWidget(), rows->rows()[1]);
    QTest::keyClick(rows->rows()[1], Qt::Key_Down);
    ASSERT_EQ(outline->focusWidget(), rows->rows()[2]);
    QTest::keyClick(rows->rows()[0], Qt::Key_Up); // nothing above the first row
    EXPECT_EQ(outline->focusWidget(), rows->rows()[2]);
    // Return on the focused row triggers it as a click would.
    QTest::keyClick(rows->rows()[2], Qt::Key_Return);
    QCoreApplication::processEvents();
    EXPECT_EQ(shown.view->page(), 4);
    const int detail = shown.pages->verticalScrollBar()->value();

    // The title is visible already and is still moved to 2% from the top.
    shown.pages->verticalScrollBar()->setValue(0);
    QTest::mouseClick(rows->rows()[0], Qt::LeftButton);
    QCoreApplication::processEvents();
    // The gap and bodyTop are added unscaled, which is right because a 900 px window opens at zoom
    // 1.
    const double top = shown.view->extents().topOf(0, shown.view->zoom()) + WordDocumentView::gap +
                       shown.view->paginator().pages()[0].bodyTop;
    const double height = shown.pages->viewport()->height();
    const double lineHeight = shown.view->paginator().pages()[0].fragments[0].height;
    // The title line comes to rest 2% of the free height below the top, about 14 px for a 700 px
    // viewport and an 18 px line. The scroll value cannot go below 0.
    EXPECT_NEAR(shown.pages->verticalScrollBar()->value(),
                std::max(0.0, top - 0.02 * (height - lineHeight)), 1);

    // Headings outside the document change nothing.
    shown.pages->verticalScrollBar()->setValue(detail);
    QTest::mouseClick(rows->rows()[3], Qt::LeftButton);
    QTest::mouseClick(rows->rows()[4], Qt::LeftButton);
    QCoreApplication::processEvents();
    EXPECT_EQ(shown.pages->verticalScrollBar()->value(), detail);
    shown.view->dispose();
}

QString clipboardText()
{
    return QGuiApplication::clipboard()->text();
}

TEST(WordDocumentViewSelection, SelectAllThenCopyTakesPagesNeverLaidOut)
{
    ManualSlices slices;
    Shown shown = show(longDocument(6), QSize(900, 700), slices.scheduler());
    // Leaves most of the six pages without layout, so the copy below cannot be put together from
    // laid-out pages.
    while (shown.view->paginator().pages().size() < 2 && slices.runOne()) {
    }
    QCoreApplication::processEvents();
    ASSERT_FALSE(shown.view->pageCountFinal());
    QGuiApplication::clipboard()->clear();
    QTest::keyClick(shown.pages, Qt::Key_A, Qt::ControlModifier);
    EXPECT_TRUE(shown.view->allSelected());
    QTest::keyClick(shown.pages, Qt::Key_C, Qt::ControlModifier);
    const QString whole = wordDocumentText(shown.view->document());
    EXPECT_EQ(clipboardText(), whole);
    // Six times 46 is 276 paragraphs, numbered 0 to 275, so this is the very last one.
    EXPECT_TRUE(whole.endsWith(u"Line 275 of the report"));

    // A primary click ends the select-all; a Shift+click makes the next selection.
    const auto pages = shown.pages->pagesInView();
    ASSERT_FALSE(pages.empty());
    const QRect page = pages.front().second;
    // Gives a viewport point at the left end of line i on the first page: the body top, the
    // heights of the lines before it, and half of its own. The left margin is in points and is
    // scaled to pixels. It holds at zoom 1 only.
    const auto line = [&](int i) {
        const WordPageLayout &layout = shown.view->paginator().pages()[0];
        double y = layout.bodyTop;
        for (int k = 0; k < i; ++k)
            y += layout.fragments[std::size_t(k)].height;
        return QPoint(page.left() + int(layout.page.marginLeft * kWordScale) + 2,
                      page.top() + int(y + layout.fragments[std::size_t(i)].height / 2));
    };
    QTest::mouseClick(shown.pages->viewport(), Qt::LeftButton, {}, line(2));
    EXPECT_FALSE(shown.view->allSelected());
    QTest::mouseClick(shown.pages->viewport(), Qt::LeftButton, Qt::ShiftModifier, line(4));
    QTest::keyClick(shown.pages, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(clipboardText(), u"Line 2 of the report\nLine 3 of the report\n");
    shown.view->dispose();
}

TEST(WordDocumentViewSelection, ADragAcrossPagesCopiesWhatItCovers)
{
    Shown shown = show(longDocument(3), QSize(900, 700));
    ASSERT_TRUE(test::processEventsUntil([&] { return shown.view->pageCountFinal(); }));
    // At half size a page is 528 px high, so the end of page 1 and the start of page 2 fit in 700
    // px together.
    shown.view->applyZoom(0.5);
    QCoreApplication::processEvents();
    const auto pages = shown.pages->pagesInView();
    ASSERT_GE(pages.size(), 2u);
    const QPoint from = pages[0].second.center();
    // The middle of page 2 lies below the window, so y is held 20 px above the bottom edge.
    const QPoint to(pages[1].second.center().x(),
                    std::min(pages[1].second.center().y(), shown.pages->viewport()->height() - 20));
    // Makes sure the drag ends well inside the second page, past its top margin.
    ASSERT_GT(to.y(), pages[1].second.top() + 60);
    QWidget *viewport = shown.pages->viewport();
    QTest::mousePress(viewport, Qt::LeftButton, {}, from);
    // Sent by hand to have the left button in the held buttons, which marks the move as a drag;
    // the button that caused the event is none, as for any mouse move.
    QMouseEvent move(QEvent::MouseMove, QPointF(to), viewport->mapToGlobal(QPointF(to)),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(viewport, &move);
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, to);
    const auto selection = shown.view->selection();
    ASSERT_TRUE(selection);
    // Paragraphs 0 to 45 are on page 1 and 46 starts page 2, so the two ends lie on different
    // pages.
    EXPECT_LT(selection->first.paragraph, 46);
    EXPECT_GE(selection->second.paragraph, 46);
    QTest::keyClick(shown.pages, Qt::Key_C, Qt::ControlModifier);
    const QStringList lines = clipboardText().split(u'\n');
    ASSERT_EQ(lines.size(), selection->second.paragraph - selection->first.paragraph + 1);
    // The drag starts and stops inside lines, so the first copied line is the end of its paragraph
    // and the last is the start of its own. Lines in between are whole.
    EXPECT_TRUE(QStringLiteral("Line %1 of the report")
                    .arg(selection->first.paragraph)
                    .endsWith(lines.front()));
    EXPECT_EQ(lines[1],
              QStringLiteral("Line %1 of the report").arg(selection->first.paragraph + 1));
    EXPECT_TRUE(QStringLiteral("Line %1 of the report")
                    .arg(selection->second.paragraph)
                    .startsWith(lines.back()));
    // The selection is painted over the text of both pages.
    const QImage image = viewport->grab().toImage();
    const auto selected = [&](QPoint point) {
        const QColor colour = image.pixelColor(point);
        // White or grey has equal red and blue, so a clear surplus of blue means the selection
        // tint, whatever its exact shade.
        return colour.blue() > colour.red() + 40;
    };
    // A fifth of the page width is past the left margin and inside the text, where a covered line
    // is painted.
    const int x = pages[0].second.left() + int(pages[0].second.width() * 0.2);
    EXPECT_TRUE(selected(QPoint(x, pages[0].second.bottom() - 60)));
    EXPECT_TRUE(selected(QPoint(x, pages[1].second.top() + 60)));
    shown.view->dispose();
}

TEST(WordDocumentViewSelection, TheContextMenuSelectsAllAndCopiesTheWholeText)
{
    Shown shown = show(longDocument(2), QSize(900, 700));
    ASSERT_TRUE(test::processEventsUntil([&] { return shown.view->pageCountFinal(); }));
    QGuiApplication::clipboard()->clear();
    const auto choose = [&](const QString &label) {
        // The timer is set before the event is sent, because sendEvent does not return until the
        // menu has closed. The callback runs inside the menu's own event loop, so it needs its own
        // copy of the label.
        QTimer::singleShot(50, [label] {
            auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
            ASSERT_TRUE(menu);
            EXPECT_EQ(menu->objectName(), u"word-menu");
            for (QAction *action : menu->actions())
                if (action->text() == label)
                    action->trigger();
            // Ends the menu's event loop, which lets sendEvent return even if no action had the
            // label.
            menu->close();
        });
        QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(100, 100),
                                shown.pages->viewport()->mapToGlobal(QPoint(100, 100)));
        QCoreApplication::sendEvent(shown.pages->viewport(), &event);
    };
    choose(QStringLiteral("Select all"));
    EXPECT_TRUE(shown.view->allSelected());
    choose(QStringLiteral("Copy"));
    // The select-all from the first menu must survive opening a second one, or Copy would have
    // nothing to take.
    EXPECT_EQ(clipboardText(), wordDocumentText(shown.view->document()));
    EXPECT_FALSE(QApplication::activePopupWidget());
    shown.view->dispose();
}

} // namespace
} // namespace orvo
