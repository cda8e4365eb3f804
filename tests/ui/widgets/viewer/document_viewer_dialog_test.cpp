#include "core/errors.h"
#include "ui/design/theme.h"
#include "ui/widgets/viewer/document_viewer_dialog.h"

#include "support/async.h"
#include "support/shown_text.h"

#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <stdexcept>

namespace orvo {
namespace {

enum class ViewerForwardAnswer { forwarded, refused, failed };

QCoro::Task<bool> viewerForwardAnswer(ViewerForwardAnswer answer)
{
    if (answer == ViewerForwardAnswer::failed)
        throw std::runtime_error("upload failed");
    co_return answer == ViewerForwardAnswer::forwarded;
}

TEST(DocumentViewerDialogTest, TheFileNameIsShownAsPlainText)
{
    DocumentViewerRequest request;
    request.filename = test::kMarkupName;
    request.bytes = "bytes";
    DocumentViewerDialog viewer(request);
    auto *title = viewer.findChild<QLabel *>(QStringLiteral("document-viewer-title"));
    ASSERT_TRUE(title);
    EXPECT_EQ(test::shownText(title), test::kMarkupName);
}

TEST(DocumentViewerDialogTest, ForwardingClosesTheViewerOnlyWhenTheFileWent)
{
    design::applyDesignTheme(*qApp, design::buildOrvoDesignTheme());
    struct Case {
        const char *name;
        ViewerForwardAnswer answer;
        bool closes;
    };
    const Case cases[] = {
        {"forwarded", ViewerForwardAnswer::forwarded, true},
        {"refused", ViewerForwardAnswer::refused, false},
        {"failed", ViewerForwardAnswer::failed, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QStringList forwarded;
        DocumentViewerRequest request;
        request.filename = QStringLiteral("plan.pdf");
        request.bytes = "bytes";
        request.onForward = [&forwarded, answer = c.answer](QString name, QByteArray bytes) {
            forwarded.append(name + QLatin1Char(':') + QString::fromLatin1(bytes));
            return viewerForwardAnswer(answer);
        };
        QPointer<DocumentViewerDialog> viewer = new DocumentViewerDialog(request);
        viewer->setAttribute(Qt::WA_DeleteOnClose);
        viewer->show();
        bool closed = false;
        auto watching = [](QCoro::Task<bool> closing, bool *done) -> QCoro::Task<> {
            co_await std::move(closing);
            *done = true;
        }(viewer->closed(), &closed);

        QTest::mouseClick(viewer->findChild<QPushButton *>("document-viewer-forward"),
                          Qt::LeftButton);
        EXPECT_TRUE(test::processEventsUntil([&] { return !forwarded.isEmpty(); }));
        EXPECT_EQ(forwarded, QStringList{"plan.pdf:bytes"});
        if (c.closes) {
            EXPECT_TRUE(test::processEventsUntil([&] { return closed; }));
            continue;
        }
        ASSERT_TRUE(viewer);
        EXPECT_FALSE(closed);
        EXPECT_EQ(viewer->error(), QStringLiteral("Could not forward the file."));
        EXPECT_EQ(viewer->findChild<QLabel *>("document-viewer-error")->text(),
                  QStringLiteral("Could not forward the file."));
        viewer->close();
        EXPECT_TRUE(test::processEventsUntil([&] { return closed; }));
    }
}

QCoro::Task<QByteArray> viewerNeighbourBytes(QByteArray bytes)
{
    if (bytes.isEmpty())
        throw UserFacingError(QStringLiteral("Could not load b.md."));
    co_return bytes;
}

TEST(DocumentViewerDialogTest, StepsToNeighboursAndKeepsTheFileWhenOneFails)
{
    DocumentViewerRequest request;
    request.filename = QStringLiteral("a.pdf");
    request.bytes = "A";
    QList<ViewerFile> files;
    files.append(ViewerFile{QStringLiteral("a.pdf"), [] { return viewerNeighbourBytes("A"); }, {}});
    files.append(ViewerFile{QStringLiteral("b.md"), [] { return viewerNeighbourBytes({}); }, {}});
    files.append(ViewerFile{QStringLiteral("c.csv"), [] { return viewerNeighbourBytes("C"); }, {}});
    request.neighbours = files;
    request.index = 0;
    DocumentViewerDialog dialog(request);
    auto *previous = dialog.findChild<QPushButton *>("document-viewer-previous");
    auto *next = dialog.findChild<QPushButton *>("document-viewer-next");
    ASSERT_TRUE(previous && next);
    EXPECT_FALSE(previous->isEnabled());
    test::await(dialog.stepBy(1));
    EXPECT_EQ(dialog.request().filename, QStringLiteral("a.pdf"));
    EXPECT_EQ(dialog.request().bytes, QByteArray("A"));
    EXPECT_EQ(dialog.error(), QStringLiteral("Could not load b.md."));
    test::await(dialog.stepBy(2));
    EXPECT_EQ(dialog.request().filename, QStringLiteral("c.csv"));
    EXPECT_EQ(dialog.request().bytes, QByteArray("C"));
    EXPECT_EQ(dialog.request().index, 2);
    EXPECT_EQ(dialog.error(), std::nullopt);
    EXPECT_FALSE(next->isEnabled());
    EXPECT_EQ(dialog.findChild<QLabel *>("document-viewer-title")->text(), QStringLiteral("c.csv"));
}

// Without neighbours there is nothing to step to.
TEST(DocumentViewerDialogTest, NoStepButtonsWithoutNeighbours)
{
    DocumentViewerDialog dialog(DocumentViewerRequest{QStringLiteral("a.pdf"), "A"});
    EXPECT_FALSE(dialog.findChild<QPushButton *>("document-viewer-next"));
}

} // namespace
} // namespace orvo
