/*
 * Drives a SlideView from an unread document to a live slide body and checks what it reports on
 * the way. A ParseStarter handed to the constructor starts the parse job, whose result reaches the
 * view only while the event loop runs, so the tests pump events before they look at the document
 * view or the error. An atomic flag can hold the reader back, which lets a test act in the middle
 * of reading. The last test drives the same view inside a real DocumentViewerDialog, with key
 * presses sent to the focused widget and to the presenter page.
 */
#include "ui/widgets/viewer/slides/slide_view.h"

#include "slide_deck_model.h"
#include "support/async.h"
#include "ui/design/theme.h"
#include "ui/widgets/viewer/document_view_factory.h"
#include "ui/widgets/viewer/document_viewer_dialog.h"
#include "ui/widgets/viewer/slides/slide_panels.h"
#include "ui/widgets/viewer/slides/slide_presenter.h"
#include "ui/widgets/viewer/viewer_find_bar.h"
#include "ui/widgets/viewer/viewer_shell.h"
#include "ui/widgets/viewer/viewer_sidebar.h"

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QLabel>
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

// Stands in for the viewer window that a body is built against; it only counts requests to open
// the file elsewhere.
class SlideViewTestHost : public ViewerHost {
public:
    void openInDefaultApp() override { ++opens; }
    int opens = 0;
};

// The bytes are a dummy "x", since the readers below ignore their input and answer with a ready
// deck or an exception.
ViewerDocument slideViewDocument()
{
    return ViewerDocument{QStringLiteral("review.pptx"), "x", nullptr, std::nullopt};
}

// A reader that answers `deck` at once, or after `release` is set.
SlideView::ParseStarter slideViewReader(PresentationHandle deck,
                                        std::atomic<bool> *release = nullptr)
{
    // The deck handle is copied into both lambdas, but the flag is held as a bare pointer, so the
    // flag has to outlive the parse job.
    return [deck, release](QByteArray bytes) {
        return startSlideParseJob(
            [deck, release](const QByteArray &) {
                // Without a flag the loop is skipped and the deck is returned at once. With one,
                // the reader polls every 2 ms until the flag turns true, so a test that passes a
                // flag must set it or the job never ends.
                while (release && !*release)
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
                return *deck;
            },
            std::move(bytes));
    };
}

TEST(SlideView, BeforeThePresentationAndAfter)
{
    SlideView view(slideViewDocument(), slideViewReader(slidetest::numberedDeck(4)));
    // No events have been processed yet, so the view must still be loading however quickly the
    // reader answers. Until the deck lands, find and zoom are off and the zoom range collapses to
    // exactly 1.0.
    EXPECT_TRUE(view.loading());
    EXPECT_FALSE(view.supportsFind());
    EXPECT_FALSE(view.supportsZoom());
    EXPECT_FALSE(view.supportsFitWidth());
    EXPECT_FALSE(view.supportsFitPage());
    EXPECT_DOUBLE_EQ(view.minZoom(), 1.0);
    EXPECT_DOUBLE_EQ(view.maxZoom(), 1.0);
    EXPECT_EQ(view.pageCount(), std::nullopt);
    // The page count is absent and yet final: the two answers are independent, and a caller must
    // not read "final" as "known".
    EXPECT_TRUE(view.pageCountFinal());
    EXPECT_TRUE(view.sidebarTabs().isEmpty());
    EXPECT_TRUE(view.toolbarExtras().isEmpty());
    EXPECT_EQ(view.paperFormat(), PaperFormat::slides);
    SlideViewTestHost host;
    QWidget parent;
    // The body is built while the view is loading, so it starts with the skeleton. The same body
    // widget is checked again after arrival, which shows that its content is swapped in place.
    QWidget *body = view.buildBody(&parent, host);
    const auto *skeleton = body->findChild<QWidget *>(QStringLiteral("viewer-skeleton"));
    ASSERT_TRUE(skeleton);
    EXPECT_EQ(skeleton->accessibleName(), u"Preparing a safe content preview…");

    // Pumping events delivers the parsed deck; a non-null document view is the sign that it has
    // arrived.
    ASSERT_TRUE(test::processEventsUntil([&] { return view.documentView() != nullptr; }));
    EXPECT_TRUE(view.supportsFind());
    EXPECT_TRUE(view.supportsZoom());
    EXPECT_TRUE(view.supportsFitWidth());
    EXPECT_TRUE(view.supportsFitPage());
    EXPECT_DOUBLE_EQ(view.minZoom(), 0.1);
    EXPECT_DOUBLE_EQ(view.maxZoom(), 4.0);
    EXPECT_EQ(view.pageCount(), 4);
    // Pages count from 1 here, unlike the presenter's index, which counts from 0.
    EXPECT_EQ(view.page(), 1);
    EXPECT_EQ(view.sidebarTabs().size(), 1);
    EXPECT_EQ(view.toolbarExtras().size(), 2);
    EXPECT_FALSE(body->findChild<QWidget *>(QStringLiteral("viewer-skeleton")));
    EXPECT_TRUE(body->findChild<QWidget *>(QStringLiteral("slide-view")));
    view.goToPage(3);
    EXPECT_EQ(view.page(), 3);
    view.dispose();
}

TEST(SlideView, AQueryAndADarkModeGivenWhileReadingApplyOnArrival)
{
    // Declared before the view so that it is destroyed after it; the reader keeps a pointer to
    // this flag.
    std::atomic<bool> release = false;
    SlideView view(slideViewDocument(), slideViewReader(slidetest::numberedDeck(12), &release));
    QSignalSpy changes(&view, &ViewerView::changed);
    view.setPaperMode(PaperMode::paper); // the held mode: nobody hears of it
    EXPECT_EQ(changes.count(), 0);
    // Only a real change of mode signals, and it does so even with no deck yet: the count goes
    // from 0 to 1 and the mode is kept for the document view to come.
    view.setPaperMode(PaperMode::dark);
    EXPECT_EQ(changes.count(), 1);
    EXPECT_EQ(view.paperMode(), PaperMode::dark);
    // The query is accepted during reading but has nothing to search, so the count stays 0 until
    // the deck arrives and the search is run for it.
    view.find(QStringLiteral("slide 1"));
    EXPECT_EQ(view.matchCount(), 0);
    release = true;
    ASSERT_TRUE(test::processEventsUntil([&] { return view.documentView() != nullptr; }));
    EXPECT_EQ(view.documentView()->paperMode(), PaperMode::dark);
    // Compares addresses, not colours: the document view must refer to the one shared dark palette
    // rather than to a copy of it.
    EXPECT_EQ(&view.documentView()->palette(), &PaperPalette::dark());
    // "Slide 1", "Slide 10", "Slide 11", "Slide 12".
    ASSERT_TRUE(test::processEventsUntil([&] { return view.matchCount() == 4; }));
    // The current match counts from 0, so this is the first of the four, on "Slide 1".
    EXPECT_EQ(view.currentMatch(), 0);
    view.dispose();
}

TEST(SlideView, ARejectionShowsItsSentence)
{
    struct Case {
        const char *name;
        std::function<Presentation(const QByteArray &)> parse;
        QString expected;
    };
    // A SlideRejected carries its own sentence to the reader of the document, while any other
    // exception is replaced by one general sentence, so "broken" must not show up.
    const Case cases[] = {
        {"the reader's rejection",
         [](const QByteArray &) -> Presentation {
             throw SlideRejected(QStringLiteral("This presentation has no slides."));
         },
         QStringLiteral("This presentation has no slides.")},
        {"any other failure",
         [](const QByteArray &) -> Presentation { throw std::runtime_error("broken"); },
         QStringLiteral("This presentation could not be read.")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Capturing by reference is enough, because the case table outlives the view made in each
        // round.
        SlideView view(slideViewDocument(), [&](QByteArray bytes) {
            return startSlideParseJob(c.parse, std::move(bytes));
        });
        ASSERT_TRUE(test::processEventsUntil([&] { return view.error().has_value(); }));
        EXPECT_EQ(*view.error(), c.expected);
        // A failed view has no paper format, although a loading one already reports slides.
        EXPECT_EQ(view.paperFormat(), std::nullopt);
        EXPECT_TRUE(view.pageCountFinal());
        EXPECT_DOUBLE_EQ(view.minZoom(), 1.0);
        EXPECT_DOUBLE_EQ(view.maxZoom(), 1.0);
        SlideViewTestHost host;
        QWidget parent;
        // The body is built after the failure here, so it has to show the error straight away
        // instead of the skeleton.
        QWidget *body = view.buildBody(&parent, host);
        QStringList texts;
        for (const QLabel *label : body->findChildren<QLabel *>())
            texts << label->text();
        EXPECT_TRUE(texts.contains(c.expected)) << texts.join(u'|').toStdString();
        EXPECT_TRUE(
            texts.contains(QStringLiteral("The original file is still available with Save.")))
            << texts.join(u'|').toStdString();
        EXPECT_FALSE(body->findChild<QWidget *>(QStringLiteral("viewer-skeleton")));
        view.dispose();
    }
    // Waits until the live worker count is back at 0, so that no parse job runs on into the next
    // test.
    EXPECT_TRUE(test::processEventsUntil([] { return liveViewerParseWorkers() == 0; }));
}

TEST(SlideView, ClosingWhileReadingShowsNothing)
{
    std::atomic<bool> release = false;
    auto view = std::make_unique<SlideView>(slideViewDocument(),
                                            slideViewReader(slidetest::numberedDeck(2), &release));
    SlideViewTestHost host;
    QWidget parent;
    // Built before the view is disposed, so the skeleton is already in place and any late change
    // to the body would be seen.
    QWidget *body = view->buildBody(&parent, host);
    QSignalSpy changes(view.get(), &ViewerView::changed);
    // Disposing ends the loading state at once, though the reader is still blocked on the flag.
    view->dispose();
    EXPECT_FALSE(view->loading());
    // Set only after dispose, so that the deck is certain to come back to a view that is already
    // closed.
    release = true;
    EXPECT_TRUE(test::processEventsUntil([] { return liveViewerParseWorkers() == 0; }));
    // The worker may be gone before its result is handled; another 20 ms of events gives a late
    // delivery the chance to show itself.
    QTest::qWait(20);
    EXPECT_EQ(view->documentView(), nullptr);
    EXPECT_EQ(view->error(), std::nullopt);
    EXPECT_EQ(changes.count(), 0);
    // The skeleton stays because a disposed view leaves its body alone.
    EXPECT_TRUE(body->findChild<QWidget *>(QStringLiteral("viewer-skeleton")));
}

TEST(SlideView, TheFactoryMakesItForPresentationExtensions)
{
    // The makers are a shared, changeable table, so the test keeps a copy and puts it back for the
    // tests that follow.
    const DocumentViewMakers saved = documentViewMakers();
    documentViewMakers().slides = makeSlideView;
    // The mixed case of "B.PPTM" checks that the extension is matched without regard to case.
    for (const char *name : {"a.pptx", "B.PPTM", "c.ppsx", "d.potx", "e.potm"}) {
        SCOPED_TRACE(name);
        std::unique_ptr<ViewerView> view =
            createDocumentView(ViewerDocument{QString::fromLatin1(name), "x", nullptr, {}});
        EXPECT_NE(dynamic_cast<SlideView *>(view.get()), nullptr);
        view->dispose();
    }
    documentViewMakers() = saved;
    EXPECT_TRUE(test::processEventsUntil([] { return liveViewerParseWorkers() == 0; }));
}

QByteArray slideViewDemoDeck()
{
    QProcess script;
    script.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral(ORVO_DEMO_FILES_SCRIPT), QStringLiteral("--launch-deck")});
    // Both a timeout after two minutes and a non-zero exit code give an empty array, which the
    // caller's check for a leading "PK" then turns into a test failure.
    if (!script.waitForFinished(120'000) || script.exitCode() != 0)
        return {};
    return script.readAllStandardOutput();
}

void slideViewSaveDocsImage(const QImage &image, const char *name)
{
    const QString sourceDir = qEnvironmentVariable("ORVO_TEST_SOURCE_DIR");
    // Writing needs both variables: the switch must be exactly "1" and the source directory must
    // be set. Ordinary runs return here and leave the source tree untouched.
    if (qEnvironmentVariable("ORVO_UPDATE_DOCS_IMAGES") != QStringLiteral("1") ||
        sourceDir.isEmpty())
        return;
    QDir(sourceDir).mkpath(QStringLiteral("docs"));
    EXPECT_TRUE(image.save(sourceDir + QStringLiteral("/docs/") + QString::fromLatin1(name)));
}

// The whole road through the viewer window by keyboard alone, on the deck Nova shares in the
// demo: open, page, the thumbnails, find into the notes, copy, present and back.
// ORVO_UPDATE_DOCS_IMAGES=1 with ORVO_TEST_SOURCE_DIR set writes docs/slide-view.png and
// docs/slide-presenter.png.
TEST(SlideView, TheDemoDeckWorksFromTheKeyboard)
{
    const QByteArray deck = slideViewDemoDeck();
    // A .pptx is a ZIP archive, and those start with the letters PK; an empty result from a failed
    // script stops here too.
    ASSERT_TRUE(deck.startsWith("PK"));
    design::applyDesignTheme(*qApp, design::buildOrvoDesignTheme());
    const DocumentViewMakers saved = documentViewMakers();
    documentViewMakers().slides = makeSlideView;
    DocumentViewerRequest request;
    request.filename = QStringLiteral("q4-launch-plan.pptx");
    request.bytes = deck;
    request.onForward = [](QString, QByteArray) -> QCoro::Task<bool> {
        return []() -> QCoro::Task<bool> { co_return false; }();
    };
    {
        // Lives in an inner block so that the dialog and its view are destroyed before the makers
        // are restored.
        DocumentViewerDialog viewer(request);
        viewer.resize(1280, 800);
        viewer.show();
        viewer.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&viewer));
        auto *view = dynamic_cast<SlideView *>(viewer.shell()->view());
        ASSERT_TRUE(view);
        ASSERT_TRUE(test::processEventsUntil([&] { return view->documentView() != nullptr; }));
        SlideDocumentView &slides = *view->documentView();
        EXPECT_EQ(view->pageCount(), 8);
        // Index 6 is slide 7: hidden slides stay in the list and count towards the 8 pages.
        EXPECT_TRUE((*slides.presentation().slides)[6]->hidden);
        // Keys go to whatever widget has the focus, as they would for a user, so each step below
        // must first put the focus where it belongs.
        const auto key = [](Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
            QTest::keyClick(QApplication::focusWidget(), key, modifiers);
        };
        auto *canvas = viewer.findChild<QWidget *>(QStringLiteral("slide-stage-canvas"));
        ASSERT_TRUE(canvas);
        canvas->setFocus();
        key(Qt::Key_Right);
        key(Qt::Key_PageDown);
        // Right and PageDown each move one slide, 1 to 2 to 3; Left then goes back to 2.
        EXPECT_EQ(view->page(), 3);
        key(Qt::Key_Left);
        EXPECT_EQ(view->page(), 2);

        // The thumbnails, opened from the keyboard; the row of slide 4 chosen with Return.
        if (!viewer.shell()->sidebar()->isVisible())
            key(Qt::Key_S, Qt::ControlModifier | Qt::AltModifier);
        QApplication::processEvents();
        // Object names count from 0 and accessible names from 1, so "slide-thumb-3" is the row
        // called "Slide 4".
        auto *row = viewer.shell()->sidebar()->findChild<QAbstractButton *>(
            QStringLiteral("slide-thumb-3"));
        ASSERT_TRUE(row);
        EXPECT_EQ(row->accessibleName(), u"Slide 4");
        row->setFocus();
        key(Qt::Key_Return);
        EXPECT_EQ(view->page(), 4);

        // Find reaches the notes of slide 2.
        canvas->setFocus();
        // The shortcut moves the focus into the find field; typing has to wait for that, or the
        // letters would go to the canvas.
        key(Qt::Key_F, Qt::ControlModifier);
        ASSERT_TRUE(test::processEventsUntil(
            [&] { return viewer.shell()->findBar()->field()->hasFocus(); }));
        QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("berlin"));
        ASSERT_TRUE(test::processEventsUntil([&] { return view->matchCount() == 1; }));
        // The search starts from slide 4, finds nothing further on and wraps round to slide 2,
        // opening the notes because the match lies there.
        EXPECT_EQ(view->page(), 2); // the first match after slide 4 is the first of all
        EXPECT_TRUE(slides.notesOpen());
        // With a single match, going to the next one comes back to index 0.
        key(Qt::Key_Return);
        EXPECT_EQ(view->currentMatch(), 0);
        auto *thumbnails = viewer.findChild<SlideThumbnails *>(QStringLiteral("slide-thumbnails"));
        ASSERT_TRUE(thumbnails);
        // Thumbnails are drawn in the background, and a picture is looked up by slide, palette and
        // pixel ratio, so all three must be those on screen.
        ASSERT_TRUE(test::processEventsUntil([&] {
            return thumbnails->images()
                ->image(0, slides.palette(), thumbnails->devicePixelRatioF())
                .has_value();
        }));
        // The condition is never true, so this simply runs the event loop for 600 ms.
        test::processEventsUntil([] { return false; }, 600); // pictures decode meanwhile
        slideViewSaveDocsImage(viewer.grab().toImage(), "slide-view.png");

        // Takes the focus back from the find field so that Ctrl+C copies from the slide. Clearing
        // the clipboard first rules out text left over from before.
        canvas->setFocus();
        QApplication::clipboard()->clear();
        key(Qt::Key_C, Qt::ControlModifier);
        EXPECT_TRUE(QApplication::clipboard()->text().startsWith(u"Where the beta stands"));

        key(Qt::Key_F5);
        // A QPointer turns null when the page is destroyed, so it cannot dangle once presenting
        // ends.
        QPointer<SlidePresentationPage> presenter;
        ASSERT_TRUE(test::processEventsUntil([&] {
            presenter = SlidePresentationPage::active();
            return presenter != nullptr;
        }));
        // Presenting starts at the current slide: index 1 is slide 2.
        EXPECT_EQ(presenter->index(), 1);
        presenter->resize(1280, 720);
        QTest::keyClick(presenter.data(), Qt::Key_Right);
        test::processEventsUntil([] { return false; }, 300);
        slideViewSaveDocsImage(presenter->grab().toImage(), "slide-presenter.png");
        // The second step forward takes the index from 2 to 3. Escape then leaves, and the viewer
        // takes over the place reached, so it shows page 4 and not the 2 it had before.
        QTest::keyClick(presenter.data(), Qt::Key_Right);
        QTest::keyClick(presenter.data(), Qt::Key_Escape);
        ASSERT_TRUE(test::processEventsUntil([&] { return !slides.presenting(); }));
        EXPECT_EQ(view->page(), 4);
    }
    documentViewMakers() = saved;
}

} // namespace
} // namespace orvo
