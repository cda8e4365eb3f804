/*
 * Follows a WorkbookView from its loading state to one of its two ends, a sheet view or an error
 * sentence, and checks what it reports in each. Loading finishes through the event loop, so what a
 * test does before it first processes events meets the view while it is still loading. The mode
 * and query set in that time must reach the sheet view once it exists. Disposal during loading and
 * the choice of view by file name are covered as well.
 */
#include "ui/widgets/viewer/sheets/workbook_view.h"

#include "support/async.h"
#include "support/sheet_view_fixture.h"
#include "ui/widgets/viewer/document_view_factory.h"
#include "ui/widgets/viewer/sheets/sheet_grid.h"
#include "ui/widgets/viewer/sheets/sheet_view.h"
#include "ui/widgets/viewer/viewer_states.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QVBoxLayout>

namespace orvo {
namespace {

using test::SheetViewTestHost;

ViewerDocument workbookTestDocument(const QString &name, const QByteArray &bytes)
{
    return ViewerDocument{name, bytes, nullptr, std::nullopt};
}

// True as soon as the view has either sheets or an error, so callers still have to check which of
// the two it was. False means that neither came within the limit.
bool workbookTestSettled(WorkbookView &view)
{
    return test::processEventsUntil([&] { return view.sheetView() || view.error(); }, 10'000);
}

// Searches the whole tree below the root and includes hidden labels, so a text found here exists
// but need not be visible.
QStringList workbookTestLabels(const QWidget *root)
{
    QStringList texts;
    for (const QLabel *label : root->findChildren<QLabel *>())
        texts << label->text();
    return texts;
}

TEST(WorkbookViewLoad, SkeletonThenTheSheetsWithTheHeldQueryAndMode)
{
    // The view and the host are declared before the window, so the window and the body built into
    // it are destroyed first.
    WorkbookView view(
        workbookTestDocument(QStringLiteral("team.csv"), "name,city\nLena,Oslo\nTom,Bergen\n"));
    SheetViewTestHost host;
    QWidget window;
    auto *column = new QVBoxLayout(&window);
    column->addWidget(view.buildBody(&window, host));
    window.resize(640, 480);
    window.show();
    EXPECT_NE(window.findChild<ViewerSkeleton *>(), nullptr);
    EXPECT_TRUE(workbookTestLabels(&window).contains(kViewerSkeletonLabel));
    // Equal limits leave no room to zoom while there is no sheet; they open to 0.5 and 2.0 once it
    // has arrived.
    EXPECT_EQ(view.minZoom(), 1.0);
    EXPECT_EQ(view.maxZoom(), 1.0);
    EXPECT_FALSE(view.supportsFind());
    EXPECT_EQ(view.paperFormat(), PaperFormat::sheet);

    QSignalSpy changed(&view, &ViewerView::changed);
    view.setPaperMode(PaperMode::dark);
    EXPECT_EQ(view.paperMode(), PaperMode::dark);
    EXPECT_EQ(changed.count(), 1);
    view.setPaperMode(PaperMode::dark);
    EXPECT_EQ(changed.count(), 1) << "the held mode notifies nobody";
    // Asked while there is nothing to search: the view keeps the query, reports 0 matches and runs
    // it after the sheets arrive.
    view.find(QStringLiteral("bergen"));
    EXPECT_EQ(view.matchCount(), 0);

    ASSERT_TRUE(workbookTestSettled(view));
    ASSERT_NE(view.sheetView(), nullptr);
    EXPECT_EQ(view.sheetView()->paperMode(), PaperMode::dark);
    EXPECT_EQ(view.minZoom(), 0.5);
    EXPECT_EQ(view.maxZoom(), 2.0);
    EXPECT_TRUE(view.supportsFind());
    EXPECT_TRUE(view.supportsFitWidth());
    EXPECT_EQ(window.findChild<ViewerSkeleton *>(), nullptr);
    EXPECT_NE(window.findChild<SheetGrid *>(QStringLiteral("sheet-grid")), nullptr);
    EXPECT_EQ(view.matchCount(), 0) << "the query runs after the find delay";
    ASSERT_TRUE(test::processEventsUntil([&] { return view.matchCount() == 1; }));
    // "Tom,Bergen" is the third line and the city its second column, hence B3. The query is in
    // lower case, so the match ignores case.
    EXPECT_EQ(view.sheetView()->address(), QStringLiteral("B3"));
    view.setZoom(1.5);
    EXPECT_EQ(view.zoom(), 1.5);
}

TEST(WorkbookViewLoad, AnEmptyQueryBeforeArrivalIsNotForwarded)
{
    WorkbookView view(workbookTestDocument(QStringLiteral("a.csv"), "x\n"));
    view.find(QString());
    ASSERT_TRUE(workbookTestSettled(view));
    ASSERT_NE(view.sheetView(), nullptr);
    QCoreApplication::processEvents();
    EXPECT_EQ(view.matchCount(), 0);
    // -1 stands for no current match, as 0 would be the first one.
    EXPECT_EQ(view.currentMatch(), -1);
}

TEST(WorkbookViewLoad, Windows1252TextSaysSo)
{
    // The byte E9 followed by a comma is not valid UTF-8, but it is an e with an acute accent in
    // Windows-1252, so the reader has to fall back and say so.
    WorkbookView view(workbookTestDocument(QStringLiteral("caf\xC3\xA9.csv"), "caf\xE9,1\n"));
    ASSERT_TRUE(workbookTestSettled(view));
    ASSERT_NE(view.sheetView(), nullptr);
    EXPECT_EQ(view.infoNote(), QStringLiteral("Shown as Windows-1252 text"));
}

TEST(WorkbookViewFailure, ARejectionShowsItsSentenceWithTheOpenAction)
{
    WorkbookView view(workbookTestDocument(QStringLiteral("broken.xlsx"), "not a zip at all"));
    SheetViewTestHost host;
    QWidget window;
    auto *column = new QVBoxLayout(&window);
    column->addWidget(view.buildBody(&window, host));
    window.show();
    ASSERT_TRUE(workbookTestSettled(view));
    ASSERT_TRUE(view.error().has_value());
    EXPECT_FALSE(view.error()->isEmpty());
    // A refused workbook has no paper format, although the same view reports the sheet format
    // while it loads.
    EXPECT_EQ(view.paperFormat(), std::nullopt);
    EXPECT_EQ(view.minZoom(), 1.0);
    EXPECT_EQ(view.maxZoom(), 1.0);
    const QStringList texts = workbookTestLabels(&window);
    EXPECT_TRUE(texts.contains(*view.error()));
    EXPECT_TRUE(texts.contains(QStringLiteral("The original file is still available with Save.")));
    QList<QPushButton *> buttons = window.findChildren<QPushButton *>();
    ASSERT_FALSE(buttons.isEmpty());
    buttons.first()->click();
    EXPECT_EQ(host.opens, 1);
}

TEST(WorkbookViewFailure, DisposingWhileLoadingShowsNothing)
{
    WorkbookView view(workbookTestDocument(QStringLiteral("late.csv"), "a,b\n1,2\n"));
    QSignalSpy changed(&view, &ViewerView::changed);
    view.dispose();
    // The condition is never true, so this processes events for the full time and gives a late
    // parse result the chance to arrive. The return value carries nothing here.
    test::processEventsUntil([] { return false; }, 300);
    EXPECT_EQ(view.sheetView(), nullptr);
    EXPECT_FALSE(view.error().has_value());
    EXPECT_EQ(changed.count(), 0);
}

TEST(WorkbookViewFactory, RegisteredMakerOpensWorkbooksAndDelimitedText)
{
    // The makers are shared by the whole process, so the copy is put back at the end to keep this
    // registration out of other tests.
    const DocumentViewMakers saved = documentViewMakers();
    documentViewMakers().workbook = makeWorkbookView;
    // The upper-case extension must be recognised too. The content is no real workbook, which does
    // not matter: only the type of the view is checked, and it is disposed of before any result is
    // awaited.
    for (const char *name : {"a.xlsx", "b.XLSM", "c.csv", "d.tsv"}) {
        std::unique_ptr<ViewerView> view =
            createDocumentView(workbookTestDocument(QString::fromLatin1(name), "x"));
        EXPECT_NE(dynamic_cast<WorkbookView *>(view.get()), nullptr) << name;
        view->dispose();
    }
    documentViewMakers() = saved;
}

} // namespace
} // namespace orvo
