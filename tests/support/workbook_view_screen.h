#pragma once

#include "support/async.h"
#include "support/sheet_view_fixture.h"
#include "ui/widgets/viewer/sheets/sheet_grid.h"
#include "ui/widgets/viewer/sheets/sheet_view.h"
#include "ui/widgets/viewer/sheets/workbook_view.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <memory>

// A workbook opened in the real view as the viewer opens it (the bytes through the parse job and
// its time limit, the body shown in a window), and the road a reader takes through every sheet.
//
//   WorkbookViewScreen screen(QStringLiteral("a.xlsx"), bytes);
//   ASSERT_TRUE(screen.settle());
//   if (!screen.view.error())
//       screen.walkEverySheet();
namespace orvo::test {

struct WorkbookViewScreen {
    WorkbookViewScreen(const QString &name, const QByteArray &bytes)
        : view(ViewerDocument{name, bytes, nullptr, std::nullopt})
    {
        auto *column = new QVBoxLayout(&window);
        column->setContentsMargins(0, 0, 0, 0);
        column->addWidget(view.buildBody(&window, host));
        window.resize(900, 600);
        window.show();
    }
    ~WorkbookViewScreen() { view.dispose(); }

    // Waits for the sheets or the failure; the parse job gives up after its own 10 s.
    bool settle()
    {
        if (!processEventsUntil([&] { return view.sheetView() || view.error(); }, 20'000))
            return false;
        if (SheetView *sheets = view.sheetView()) {
            sheets->setClipboard(clipboard);
            sheets->setMessageArea(messages);
        }
        QCoreApplication::processEvents();
        return true;
    }

    SheetGrid *grid()
    {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return window.findChild<SheetGrid *>(QStringLiteral("sheet-grid"));
    }

    QStringList labels() const
    {
        QStringList texts;
        for (const QLabel *label : window.findChildren<QLabel *>())
            texts << label->text();
        return texts;
    }

    // What the grid tells assistive technology with that cell of that sheet selected.
    QString labelOf(int sheet, std::int64_t row, std::int64_t column)
    {
        view.sheetView()->selectSheet(sheet);
        QCoreApplication::processEvents();
        view.sheetView()->selectCell(row, column);
        QCoreApplication::processEvents();
        SheetGrid *shown = grid();
        return shown ? shown->accessibleName() : QString();
    }

    // Every sheet in turn: painted at both zoom ends and dark, scrolled to its end by the bars and
    // the wheel, searched, selected whole and copied.
    void walkEverySheet()
    {
        SheetView &sheets = *view.sheetView();
        for (int index = 0; index < sheets.sheetCount(); ++index) {
            SCOPED_TRACE(index);
            sheets.selectSheet(index);
            QCoreApplication::processEvents();
            SheetGrid *shown = grid();
            ASSERT_NE(shown, nullptr);
            ASSERT_EQ(shown->sheetIndex(), index);
            QWidget *viewport = shown->viewport();
            for (const double zoom : {0.5, 2.0, 1.0}) {
                view.setZoom(zoom);
                viewport->repaint();
            }
            view.setPaperMode(index % 2 ? PaperMode::dark : PaperMode::paper);
            shown->verticalScrollBar()->setValue(shown->verticalScrollBar()->maximum());
            shown->horizontalScrollBar()->setValue(shown->horizontalScrollBar()->maximum());
            viewport->repaint();
            QWheelEvent wheel(QPointF(200, 200), viewport->mapToGlobal(QPointF(200, 200)), QPoint(),
                              QPoint(-120, -600), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase,
                              false);
            QCoreApplication::sendEvent(viewport, &wheel);
            viewport->repaint();
            QTest::keyClick(shown, Qt::Key_Down);
            QTest::keyClick(shown, Qt::Key_Right, Qt::ShiftModifier);

            view.find(QStringLiteral("e"));
            processEventsUntil([&] { return view.matchCount() > 0; }, 300);
            view.nextMatch();
            view.previousMatch();
            viewport->repaint();
            view.find(QString());

            QTest::keyClick(shown, Qt::Key_A, Qt::ControlModifier);
            sheets.status();
            shown->accessibleName();
            const std::size_t copies = clipboard->texts.size();
            QTest::keyClick(shown, Qt::Key_C, Qt::ControlModifier);
            EXPECT_TRUE(
                processEventsUntil([&] { return clipboard->texts.size() > copies; }, 10'000))
                << "the copy reached the clipboard";
            view.fitWidth();
            viewport->repaint();
        }
    }

    WorkbookView view;
    SheetViewTestHost host;
    QWidget window;
    std::shared_ptr<SheetViewTestClipboard> clipboard = std::make_shared<SheetViewTestClipboard>();
    std::shared_ptr<SheetViewTestMessages> messages = std::make_shared<SheetViewTestMessages>();
};

} // namespace orvo::test
