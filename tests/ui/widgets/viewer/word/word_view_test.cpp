/*
 * Drives the Word preview from raw bytes to pages on screen, first as a bare view and then inside
 * the viewer dialog. A view starts parsing on a worker when it is made and reports the result
 * through the event loop, so the tests pump events until a document view or a message appears.
 * Dispose ends a view, but its worker may run on, and some tests wait until no worker is left. The
 * factory tests replace a global table of makers and put the saved one back. The last two run a
 * script that generates a demo report.
 */
#include "ui/widgets/viewer/word/word_view.h"

#include "core/clock.h"
#include "support/async.h"
#include "support/word_test_package.h"
#include "ui/design/theme.h"
#include "ui/widgets/viewer/document_view_factory.h"
#include "ui/widgets/viewer/document_viewer_dialog.h"
#include "ui/widgets/viewer/viewer_find_bar.h"
#include "ui/widgets/viewer/viewer_shell.h"
#include "ui/widgets/viewer/viewer_sidebar.h"
#include "ui/widgets/viewer/word/word_outline.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QLineEdit>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace orvo {
namespace {

// The least a view needs as its host: a request to open the document elsewhere is counted, and
// nothing is launched.
class WordViewTestHost : public ViewerHost {
public:
    void openInDefaultApp() override { ++opens; }
    int opens = 0;
};

ViewerDocument wordViewDocument(QByteArray bytes)
{
    return ViewerDocument{QStringLiteral("report.docx"), std::move(bytes), nullptr, std::nullopt};
}

// Builds a small but complete package in memory, so these tests need no file on disk.
QByteArray wordViewPackage()
{
    test::WordTestPackage package;
    package.body = test::wordTestParagraph("Quarterly figures");
    return package.bytes();
}

// Checks the same getters before and after parsing. No events are processed in the first half, so
// the result cannot arrive early and the loading state can be read reliably.
TEST(WordView, BeforeTheDocumentAndAfter)
{
    WordView view(wordViewDocument(wordViewPackage()));
    EXPECT_TRUE(view.loading());
    EXPECT_DOUBLE_EQ(view.zoom(), 1.0);
    // Equal limits pin the zoom at 1 while there is nothing to scale; the real range from 0.5 to 3
    // arrives with the document.
    EXPECT_DOUBLE_EQ(view.minZoom(), 1.0);
    EXPECT_DOUBLE_EQ(view.maxZoom(), 1.0);
    EXPECT_FALSE(view.supportsFitWidth());
    EXPECT_EQ(view.page(), std::nullopt);
    EXPECT_EQ(view.pageCount(), std::nullopt);
    // The count is final even though there is none yet. Code that waits for the last page must
    // therefore also check that a document view exists.
    EXPECT_TRUE(view.pageCountFinal());
    EXPECT_TRUE(view.sidebarTabs().isEmpty());
    EXPECT_TRUE(view.toolbarExtras().isEmpty());
    EXPECT_EQ(view.paperFormat(), PaperFormat::word);
    WordViewTestHost host;
    QWidget parent;
    QWidget *body = view.buildBody(&parent, host);
    const auto *skeleton = body->findChild<QWidget *>(QStringLiteral("viewer-skeleton"));
    ASSERT_TRUE(skeleton);
    EXPECT_EQ(skeleton->accessibleName(), u"Preparing a safe content preview…");

    // The spy is attached before events are pumped, so the signal that announces the document
    // cannot be missed.
    QSignalSpy changes(&view, &ViewerView::changed);
    ASSERT_TRUE(test::processEventsUntil([&] { return view.documentView() != nullptr; }));
    EXPECT_GE(changes.count(), 1);
    EXPECT_FALSE(view.loading());
    EXPECT_DOUBLE_EQ(view.minZoom(), 0.5);
    EXPECT_DOUBLE_EQ(view.maxZoom(), 3.0);
    EXPECT_TRUE(view.supportsFitWidth());
    // The body the shell holds now shows the pages in place of the skeleton.
    EXPECT_FALSE(body->findChild<QWidget *>(QStringLiteral("viewer-skeleton")));
    ASSERT_TRUE(body->findChild<QWidget *>(QStringLiteral("word-view")));
    EXPECT_TRUE(body->findChild<QWidget *>(QStringLiteral("word-pages")));
    view.dispose();
}

// Each parser ends in a different way, and the view must turn it into one sentence. A rejection's
// own text is shown, while the text of any other exception ("broken") is replaced by a general
// one.
TEST(WordView, FailuresShowTheirSentence)
{
    struct Case {
        const char *name;
        std::function<WordDocument(const QByteArray &)> parse;
        bool timeOut;
        QString expected;
    };
    const Case cases[] = {
        {"the reader's rejection",
         [](const QByteArray &) -> WordDocument {
             throw WordRejected(QStringLiteral("This file is not a Word document."));
         },
         false, QStringLiteral("This file is not a Word document.")},
        {"any other failure",
         [](const QByteArray &) -> WordDocument { throw std::runtime_error("broken"); }, false,
         QStringLiteral("This document could not be read.")},
        {"a time-out",
         [](const QByteArray &) -> WordDocument {
             // Sleeps in real time so that the worker is still busy when the manual clock passes
             // the limit.
             std::this_thread::sleep_for(std::chrono::milliseconds(300));
             return {};
         },
         true, QStringLiteral("This document is too complex to preview")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Declared before the view so that it outlives it, as the parse job is handed this clock.
        ManualClock clock;
        WordView view(wordViewDocument("x"), [&](QByteArray bytes) {
            return startWordParseJob(c.parse, std::move(bytes), clock);
        });
        // Advanced only after the view has started its job, so the ten seconds count as time spent
        // parsing. The test itself does not wait that long.
        if (c.timeOut)
            clock.advance(10'000);
        ASSERT_TRUE(test::processEventsUntil([&] { return view.message().has_value(); }));
        EXPECT_EQ(*view.message(), c.expected);
        EXPECT_EQ(view.paperFormat(), std::nullopt);
        WordViewTestHost host;
        QWidget parent;
        // The body is built after the failure, so it must show neither the skeleton nor the pages.
        QWidget *body = view.buildBody(&parent, host);
        EXPECT_FALSE(body->findChild<QWidget *>(QStringLiteral("viewer-skeleton")));
        EXPECT_FALSE(body->findChild<QWidget *>(QStringLiteral("word-view")));
        view.dispose();
    }
    // The worker that timed out is still asleep at this point. Waiting for it keeps it from
    // running into the next test.
    EXPECT_TRUE(test::processEventsUntil([] { return liveViewerParseWorkers() == 0; }));
}

// Holds the parser back until the view is disposed, then lets it fail. The late failure must
// neither set a message nor emit a change.
TEST(WordView, ClosingWhileReadingShowsNothing)
{
    // Atomic because the worker reads it while the test's thread writes it. The parser refers to
    // it directly, so the worker must finish before this test returns.
    std::atomic<bool> release = false;
    auto view = std::make_unique<WordView>(wordViewDocument("x"), [&](QByteArray bytes) {
        return startWordParseJob(
            [&](const QByteArray &) -> WordDocument {
                while (!release)
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                throw std::runtime_error("late");
            },
            std::move(bytes));
    });
    QSignalSpy changes(view.get(), &ViewerView::changed);
    view->dispose();
    // Dispose ends the loading state at once, without waiting for the worker that is still held.
    EXPECT_FALSE(view->loading());
    release = true;
    EXPECT_TRUE(test::processEventsUntil([] { return liveViewerParseWorkers() == 0; }));
    // One more round after the worker has ended, so that a result still queued for this thread
    // would be delivered before the checks.
    QCoreApplication::processEvents();
    EXPECT_EQ(view->message(), std::nullopt);
    EXPECT_EQ(changes.count(), 0);
}

TEST(WordView, APaperModeHeldBeforeTheDocumentIsItsFirst)
{
    WordView view(wordViewDocument(wordViewPackage()));
    QSignalSpy changes(&view, &ViewerView::changed);
    view.setPaperMode(PaperMode::paper);
    // Setting the mode already in effect is not a change and emits nothing; the switch to dark
    // emits exactly one.
    EXPECT_EQ(changes.count(), 0);
    view.setPaperMode(PaperMode::dark);
    EXPECT_EQ(changes.count(), 1);
    ASSERT_TRUE(test::processEventsUntil([&] { return view.documentView() != nullptr; }));
    // Compares addresses: the view must use the shared dark palette itself, not an equal copy.
    EXPECT_EQ(&view.documentView()->palette(), &PaperPalette::dark());
    EXPECT_EQ(view.paperMode(), PaperMode::dark);
    view.dispose();
}

TEST(WordView, TheFactoryMakesItForWordExtensions)
{
    // The table is global to the process, so the whole of it is copied here and written back at
    // the end.
    const DocumentViewMakers saved = documentViewMakers();
    documentViewMakers().word = makeWordView;
    // The bytes are the same for each name, so the choice rests on the extension alone, and upper
    // case must work too.
    for (const char *name : {"a.docx", "B.DOCM", "c.dotx", "d.dotm"}) {
        SCOPED_TRACE(name);
        std::unique_ptr<ViewerView> view =
            createDocumentView(ViewerDocument{QString::fromLatin1(name), "x", nullptr, {}});
        EXPECT_NE(dynamic_cast<WordView *>(view.get()), nullptr);
        view->dispose();
    }
    documentViewMakers() = saved;
    EXPECT_TRUE(test::processEventsUntil([] { return liveViewerParseWorkers() == 0; }));
}

// The picture in the README is this grab: the demo account's report in the viewer;
// ORVO_UPDATE_DOCS_IMAGES=1 with ORVO_TEST_SOURCE_DIR set to the checkout writes docs/word-view.png.
TEST(WordView, GrabOfTheDemoReportInTheViewer)
{
    QProcess script;
    // The script writes the report to its standard output. It is read only after the process has
    // ended with exit code 0, so the bytes are complete.
    script.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral(ORVO_DEMO_FILES_SCRIPT), QStringLiteral("--word-report")});
    ASSERT_TRUE(script.waitForFinished(120'000));
    ASSERT_EQ(script.exitCode(), 0);
    const QByteArray report = script.readAllStandardOutput();
    // A docx file is a ZIP archive, and those begin with these two letters. This catches text
    // printed in place of the report.
    ASSERT_TRUE(report.startsWith("PK"));

    design::applyDesignTheme(*qApp, design::buildOrvoDesignTheme());
    const DocumentViewMakers saved = documentViewMakers();
    documentViewMakers().word = makeWordView;
    DocumentViewerRequest request;
    request.filename = QStringLiteral("q3-operations-report.docx");
    request.bytes = report;
    // The outer lambda is no coroutine itself; it starts one that captures nothing, so the task
    // does not depend on the lambda's lifetime. Forwarding is always answered with false.
    request.onForward = [](QString, QByteArray) -> QCoro::Task<bool> {
        return []() -> QCoro::Task<bool> { co_return false; }();
    };
    {
        DocumentViewerDialog viewer(request);
        viewer.resize(1100, 800);
        viewer.show();
        auto *view = dynamic_cast<WordView *>(viewer.shell()->view());
        ASSERT_TRUE(view);
        // Both conditions are needed, since the count also reads as final before there is a
        // document.
        ASSERT_TRUE(test::processEventsUntil(
            [&] { return view->documentView() && view->pageCountFinal(); }, 20'000));
        // A missing count falls back to 1, so it fails the check instead of being dereferenced.
        EXPECT_GE(view->pageCount().value_or(1), 4);
        // The tables, the picture and the footnotes were read.
        const WordDocument &document = view->documentView()->document();
        EXPECT_EQ(document.sheets->size(), 2u);
        EXPECT_EQ(document.footnotes->size(), 2u);
        EXPECT_FALSE(document.header->empty());
        view->goToPage(2);
        QApplication::processEvents();
        // The condition is never met, so this simply runs the event loop for the full 500 ms.
        test::processEventsUntil([] { return false; }, 500); // the picture decodes meanwhile
        const QImage image = viewer.grab().toImage();
        const QPoint centre(image.width() / 2, image.height() / 2);
        // No comparison with a stored picture, only that the middle of the window is not this one
        // colour. The value is read as alpha, red, green, blue.
        EXPECT_NE(image.pixelColor(centre), QColor::fromRgba(0xFF101216));
        const QString sourceDir = qEnvironmentVariable("ORVO_TEST_SOURCE_DIR");
        if (qEnvironmentVariable("ORVO_UPDATE_DOCS_IMAGES") == QStringLiteral("1") &&
            !sourceDir.isEmpty()) {
            // Saving an image does not create folders, so the folder is made first.
            QDir(sourceDir).mkpath(QStringLiteral("docs"));
            EXPECT_TRUE(image.save(sourceDir + QStringLiteral("/docs/word-view.png")));
        }
    }
    documentViewMakers() = saved;
}

// The reading aids through the viewer window, by keyboard alone: find, stepping, the outline,
// select-all and copy. ORVO_UPDATE_DOCS_IMAGES=1 with ORVO_TEST_SOURCE_DIR set writes
// docs/word-find.png, the outline open and a match highlighted.
TEST(WordView, TheDemoReportIsSearchedOutlinedAndCopiedByKeyboard)
{
    QProcess script;
    script.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral(ORVO_DEMO_FILES_SCRIPT), QStringLiteral("--word-report")});
    ASSERT_TRUE(script.waitForFinished(120'000));
    ASSERT_EQ(script.exitCode(), 0);
    const QByteArray report = script.readAllStandardOutput();

    design::applyDesignTheme(*qApp, design::buildOrvoDesignTheme());
    const DocumentViewMakers saved = documentViewMakers();
    documentViewMakers().word = makeWordView;
    DocumentViewerRequest request;
    request.filename = QStringLiteral("q3-operations-report.docx");
    request.bytes = report;
    request.onForward = [](QString, QByteArray) -> QCoro::Task<bool> {
        return []() -> QCoro::Task<bool> { co_return false; }();
    };
    {
        DocumentViewerDialog viewer(request);
        viewer.resize(1100, 800);
        viewer.show();
        viewer.activateWindow();
        // Key presses go to the widget that has the focus, and there is one only once the window
        // is active.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&viewer));
        auto *view = dynamic_cast<WordView *>(viewer.shell()->view());
        ASSERT_TRUE(view);
        ASSERT_TRUE(test::processEventsUntil([&] { return view->documentView() != nullptr; }));
        // Looks up the focused widget at each press, so the keys follow the focus from the pages
        // to the find field, the outline and back, as a user's would.
        const auto key = [](Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
            QTest::keyClick(QApplication::focusWidget(), key, modifiers);
        };
        view->documentView()->pagesWidget()->setFocus();
        key(Qt::Key_F, Qt::ControlModifier);
        ASSERT_TRUE(test::processEventsUntil(
            [&] { return viewer.shell()->findBar()->field()->hasFocus(); }));
        QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("hamburg"));
        // Waits for the matches instead of reading them straight after typing. The first one is
        // current, at index 0, so two steps forward and one back end at 1.
        ASSERT_TRUE(test::processEventsUntil([&] { return view->matchCount() > 10; }));
        EXPECT_EQ(view->currentMatch(), 0);
        // Return steps, Shift+Return steps back; the shell's count follows.
        key(Qt::Key_Return);
        key(Qt::Key_Return);
        EXPECT_EQ(view->currentMatch(), 2);
        key(Qt::Key_Return, Qt::ShiftModifier);
        EXPECT_EQ(view->currentMatch(), 1);
        // Twelve more steps must carry the view beyond the first page, which shows that it scrolls
        // to the current match. The page is read only after the count is final.
        for (int i = 0; i < 12; ++i)
            key(Qt::Key_Return);
        ASSERT_TRUE(test::processEventsUntil([&] { return view->pageCountFinal(); }, 20'000));
        QApplication::processEvents();
        EXPECT_GE(view->page().value_or(0), 2);

        // The outline, opened from the keyboard; Down to the appendix, Return.
        if (!viewer.shell()->sidebar()->isVisible())
            key(Qt::Key_S, Qt::ControlModifier | Qt::AltModifier);
        QApplication::processEvents();
        auto *row = viewer.shell()->sidebar()->findChild<WordOutlineRow *>(
            QStringLiteral("word-outline-0"));
        ASSERT_TRUE(row);
        // The accessible name joins the kind of heading and its text, so a screen reader announces
        // both.
        EXPECT_EQ(row->accessibleName(), u"Title, Q3 operations report");
        row->setFocus();
        const int rows = int(view->documentView()->document().headings->size());
        // There is one row for each heading, so going down one time fewer than their number ends
        // on the last row. Return goes there, and that heading is on the last page.
        for (int i = 1; i < rows; ++i)
            key(Qt::Key_Down);
        key(Qt::Key_Return);
        QApplication::processEvents();
        EXPECT_EQ(view->page(), view->pageCount());
        // Two rows up and Space instead of Return: both keys must choose a row, and this one lies
        // before the last page.
        key(Qt::Key_Up);
        key(Qt::Key_Up);
        key(Qt::Key_Space);
        QApplication::processEvents();
        const int chosen = view->page().value_or(0);
        EXPECT_GE(chosen, 1);
        EXPECT_LT(chosen, *view->pageCount());
        test::processEventsUntil([] { return false; }, 300); // the picture decodes meanwhile
        const QImage image = viewer.grab().toImage();
        const QString sourceDir = qEnvironmentVariable("ORVO_TEST_SOURCE_DIR");
        if (qEnvironmentVariable("ORVO_UPDATE_DOCS_IMAGES") == QStringLiteral("1") &&
            !sourceDir.isEmpty()) {
            QDir(sourceDir).mkpath(QStringLiteral("docs"));
            EXPECT_TRUE(image.save(sourceDir + QStringLiteral("/docs/word-find.png")));
        }

        // Select all and copy from the pages.
        view->documentView()->pagesWidget()->setFocus();
        key(Qt::Key_A, Qt::ControlModifier);
        key(Qt::Key_C, Qt::ControlModifier);
        // The expected text comes from the document model, so the copy must include pages that are
        // not on screen.
        EXPECT_EQ(QGuiApplication::clipboard()->text(),
                  wordDocumentText(view->documentView()->document()));
    }
    documentViewMakers() = saved;
}

} // namespace
} // namespace orvo
