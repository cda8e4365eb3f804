/*
 * Drives the whole viewer dialog: its labels, the Forward and Save buttons, the message for types
 * without a preview, and the ways it closes. Much of this is asynchronous, so the tests act, let
 * the event loop run until a condition holds, and then check. Some build the dialog directly, on
 * the stack or on the heap, while the later ones go through showDocumentViewer and follow both its
 * task and the dialog. Where a dialog can delete itself, it is held in a QPointer, which turns
 * null at that moment.
 */
#include "core/completion.h"
#include "services/viewer/viewer_temp_files.h"
#include "ui/design/theme.h"
#include "ui/widgets/viewer/document_viewer_dialog.h"

#include "support/async.h"
#include "support/shown_text.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <stdexcept>

namespace orvo {
namespace {

enum class ViewerForwardAnswer { forwarded, refused, failed };

// Because this is a coroutine, the exception is not thrown at the call. It is stored in the task
// and comes out where the task is awaited, the way a failing upload would reach the viewer.
QCoro::Task<bool> viewerForwardAnswer(ViewerForwardAnswer answer)
{
    if (answer == ViewerForwardAnswer::failed)
        throw std::runtime_error("upload failed");
    co_return answer == ViewerForwardAnswer::forwarded;
}

// Sets only the name and the bytes. onForward stays unset, which the test for the missing Forward
// button relies on.
DocumentViewerRequest dialogTestRequest(const QString &name, const QByteArray &bytes)
{
    DocumentViewerRequest request;
    request.filename = name;
    request.bytes = bytes;
    return request;
}

// Finds a button by its accessible name, or returns null. isVisibleTo(&root) asks whether the
// button would show if the root did, so a button hidden inside the root counts as absent even
// though it exists.
QAbstractButton *dialogTestButton(const QWidget &root, const QString &name)
{
    for (QAbstractButton *button : root.findChildren<QAbstractButton *>())
        if (button->accessibleName() == name && button->isVisibleTo(&root))
            return button;
    return nullptr;
}

TEST(DocumentViewerDialogTest, TheTitleAndLocationAreShownAsPlainText)
{
    DocumentViewerRequest request;
    request.filename = test::kMarkupName;
    request.bytes = "bytes";
    request.locationLabel = QStringLiteral("Page 3, “Results”");
    DocumentViewerDialog viewer(request);
    auto *title = viewer.findChild<QLabel *>(QStringLiteral("viewer-title"));
    ASSERT_TRUE(title);
    EXPECT_EQ(title->accessibleName(), test::kMarkupName);
    // A QLabel detects rich text by default, so a name that looks like markup would be rendered;
    // the plain format shows it letter by letter.
    EXPECT_EQ(title->textFormat(), Qt::PlainText);
    auto *location = viewer.findChild<QLabel *>(QStringLiteral("document-source-location"));
    EXPECT_EQ(location->accessibleName(), QStringLiteral("Page 3, “Results”"));
}

TEST(DocumentViewerDialogTest, ForwardingClosesTheViewerOnlyWhenTheFileWent)
{
    design::applyDesignTheme(*qApp, design::buildOrvoDesignTheme());
    struct Case {
        const char *name;
        ViewerForwardAnswer answer;
        bool closes;
    };
    // A refusal (the task gives false) and a failure (the task throws) must look the same to the
    // user: the viewer stays open with one message.
    const Case cases[] = {
        {"forwarded", ViewerForwardAnswer::forwarded, true},
        {"refused", ViewerForwardAnswer::refused, false},
        {"failed", ViewerForwardAnswer::failed, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Declared before the viewer, whose callback refers to it, so the list outlives the
        // dialog.
        QStringList forwarded;
        DocumentViewerRequest request;
        request.filename = QStringLiteral("plan.pdf");
        request.bytes = "bytes";
        // The answer is copied into the callback, while the list is captured by reference so that
        // the test sees the call.
        request.onForward = [&forwarded, answer = c.answer](QString name, QByteArray bytes) {
            forwarded << name + QLatin1Char(':') + QString::fromUtf8(bytes);
            return viewerForwardAnswer(answer);
        };
        DocumentViewerDialog viewer(request);
        viewer.resize(1000, 700);
        viewer.show();
        dialogTestButton(viewer, QStringLiteral("Forward"))->click();
        test::processEventsUntil([&] { return !viewer.shell()->forwarding(); });
        // Comparing the whole list also proves that one click forwards the file only once.
        EXPECT_EQ(forwarded, QStringList{QStringLiteral("plan.pdf:bytes")});
        // The dialog is on the stack, so it can still be asked for its visibility after it has
        // closed.
        EXPECT_EQ(viewer.isVisible(), !c.closes);
        EXPECT_EQ(viewer.shell()->lastMessage(),
                  c.closes ? QString() : QStringLiteral("Could not forward the file."));
    }
}

TEST(DocumentViewerDialogTest, AnOpenerWithoutForwardGetsNoForwardControl)
{
    DocumentViewerDialog viewer(dialogTestRequest(QStringLiteral("a.png"), "A"));
    viewer.resize(1000, 700);
    viewer.show();
    EXPECT_FALSE(dialogTestButton(viewer, QStringLiteral("Forward")));
    // Shows that the lookup does find buttons in this dialog, so the missing Forward button above
    // means something.
    EXPECT_TRUE(dialogTestButton(viewer, QStringLiteral("Save")));
}

TEST(DocumentViewerDialogTest, TypesWithoutPreviewOfferTheOpenFlow)
{
    QTemporaryDir temp;
    const QString tempPath = temp.path();
    // Sends the shared temporary files into this test's own directory. The path is copied into the
    // lookup, which therefore does not depend on the local variables.
    ViewerTempFiles::setSharedDirectoryLookup([tempPath] { return tempPath; });
    for (const char *name : {"budget.xls", "old.doc", "deck.ppt"}) {
        SCOPED_TRACE(name);
        QStringList opened;
        // The third argument adjusts the shell's inputs. Replacing the opener records the path and
        // keeps a real program from starting.
        DocumentViewerDialog viewer(dialogTestRequest(QString::fromLatin1(name), "legacy"), nullptr,
                                    [&opened](ViewerShellInputs &inputs) {
                                        inputs.openWithDefaultApp = [&opened](const QString &path) {
                                            opened << path;
                                        };
                                    });
        viewer.resize(1000, 700);
        viewer.show();
        EXPECT_EQ(viewer.findChild<QLabel *>(QStringLiteral("viewer-message-text"))->text(),
                  QStringLiteral("No preview for this file type."));
        viewer.findChild<QPushButton *>(QStringLiteral("viewer-message-open"))->click();
        // The path is waited for, since it need not arrive during the click.
        ASSERT_TRUE(test::processEventsUntil([&] { return !opened.isEmpty(); }));
        // The file must keep its own name within its directory, for example a path ending in
        // "/budget.xls".
        EXPECT_TRUE(opened.first().endsWith(QLatin1Char('/') + QString::fromLatin1(name)));
    }
    // The files are deleted while the lookup still points at the test's directory; only then is it
    // set back to the system's temporary path.
    ViewerTempFiles::shared().deleteAll();
    ViewerTempFiles::setSharedDirectoryLookup([] { return QDir::tempPath(); });
}

TEST(DocumentViewerDialogTest, ClosedCompletesWhenTheViewerGoes)
{
    QPointer<DocumentViewerDialog> viewer =
        new DocumentViewerDialog(dialogTestRequest(QStringLiteral("a.png"), "A"));
    // The dialog deletes itself on closing, so it has to be on the heap.
    viewer->setAttribute(Qt::WA_DeleteOnClose);
    viewer->show();
    bool closed = false;
    QCoro::Task<bool> waiting = viewer->closed();
    // The task and the flag are parameters, not captures, so they are kept in the coroutine's own
    // frame while it waits. The flag turns true only if the task completes with true.
    auto watch = [](QCoro::Task<bool> task, bool *flag) -> QCoro::Task<> {
        *flag = co_await std::move(task);
    };
    QCoro::Task<> watching = watch(std::move(waiting), &closed);
    viewer->shell()->setFocus();
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    // sendEvent delivers the key straight to the shell, whether or not the window is active on the
    // desktop.
    QApplication::sendEvent(viewer->shell(), &escape);
    EXPECT_TRUE(test::processEventsUntil([&] { return closed && !viewer; }));
}

// The opener's pending task together with the dialog it made. The dialog can go first, hence the
// QPointer.
struct OpenedViewer {
    QCoro::Task<> showing;
    QPointer<DocumentViewerDialog> dialog;
};

// A QCoro task runs at once up to its first suspension, so the dialog can already be looked up
// among the window's children when the call returns. The window must outlive the result.
OpenedViewer openViewerOver(QWidget &window)
{
    QCoro::Task<> showing =
        showDocumentViewer(&window, dialogTestRequest(QStringLiteral("a.png"), "A"));
    return {std::move(showing), window.findChild<DocumentViewerDialog *>()};
}

// The viewer is built in one turn of the event loop and shown in the next; one closed in
// between ends the opener's wait without being shown.
TEST(DocumentViewerDialogTest, TheViewerShowsATurnAfterItIsBuilt)
{
    QWidget window;
    OpenedViewer opened = openViewerOver(window);
    ASSERT_TRUE(opened.dialog);
    EXPECT_FALSE(opened.dialog->isVisible());
    ASSERT_TRUE(
        test::processEventsUntil([&] { return opened.dialog && opened.dialog->isVisible(); }));
    // The opener's task stays pending as long as the viewer is open; closing it must both finish
    // the task and delete the dialog.
    EXPECT_FALSE(opened.showing.isReady());
    opened.dialog->close();
    EXPECT_TRUE(
        test::processEventsUntil([&] { return opened.showing.isReady() && !opened.dialog; }));
}

// The opener builds the viewer part by part and shows it whole: the page, then its toolbar.
TEST(DocumentViewerDialogTest, TheOpenerShowsTheViewerOnceItIsBuilt)
{
    QWidget window;
    OpenedViewer opened = openViewerOver(window);
    ASSERT_TRUE(opened.dialog);
    EXPECT_FALSE(opened.dialog->shell()->isBuilt());
    ASSERT_TRUE(
        test::processEventsUntil([&] { return opened.dialog && opened.dialog->isVisible(); }));
    EXPECT_TRUE(opened.dialog->shell()->isBuilt());
    // The toolbar may follow later than the page, so it gets a wait of its own. The pointer is
    // tested first in each poll, in case the dialog has gone.
    ASSERT_TRUE(test::processEventsUntil(
        [&] { return opened.dialog && opened.dialog->shell()->toolbar()->isVisible(); }));
    EXPECT_TRUE(opened.dialog->shell()->isVisible());
    EXPECT_TRUE(dialogTestButton(*opened.dialog, QStringLiteral("Close")));
    opened.dialog->close();
    EXPECT_TRUE(
        test::processEventsUntil([&] { return opened.showing.isReady() && !opened.dialog; }));
}

TEST(DocumentViewerDialogTest, AViewerClosedBeforeItShowsEndsTheWait)
{
    QWidget window;
    OpenedViewer opened = openViewerOver(window);
    ASSERT_TRUE(opened.dialog);
    // Deletes the dialog before the event loop has had a turn to show it. Its destructor also
    // removes it from the window's children, so the window does not delete it again.
    delete opened.dialog.data();
    EXPECT_TRUE(test::processEventsUntil([&] { return opened.showing.isReady(); }));
}

} // namespace
} // namespace orvo
