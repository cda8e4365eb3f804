#pragma once

#include "services/viewer/slides/slide_text.h"
#include "support/async.h"
#include "ui/widgets/viewer/slides/slide_panels.h"
#include "ui/widgets/viewer/slides/slide_view.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QLabel>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>

// A deck opened in the real slide view as the viewer opens it (the bytes through the reader's
// job, the body shown in a window), and the road a reader takes through it.
//
//   SlideViewScreen screen(QStringLiteral("a.pptx"), bytes);
//   ASSERT_TRUE(screen.settle());
//   if (!screen.view.error())
//       screen.walk();
namespace orvo::test {

struct SlideViewScreen {
    class Host : public ViewerHost {
    public:
        void openInDefaultApp() override {}
    };

    SlideViewScreen(const QString &name, const QByteArray &bytes)
        : view(ViewerDocument{name, bytes, nullptr, std::nullopt})
    {
        auto *column = new QVBoxLayout(&window);
        column->addWidget(view.buildBody(&window, host));
        window.resize(1000, 700);
        window.show();
    }
    ~SlideViewScreen() { view.dispose(); }

    bool settle()
    {
        return processEventsUntil([&] { return view.documentView() || view.error(); }, 30'000);
    }

    QStringList labels() const
    {
        QStringList texts;
        for (const QLabel *label : window.findChildren<QLabel *>())
            texts << label->text();
        return texts;
    }

    // Pages through the first slides and to the last, each drawn at once; finds, folds the notes,
    // turns dark, scrolls the thumbnails to the end and chooses the first, and copies its text.
    void walk()
    {
        SlideDocumentView &slides = *view.documentView();
        auto *canvas = window.findChild<QWidget *>(QStringLiteral("slide-stage-canvas"));
        ASSERT_NE(canvas, nullptr);
        std::unique_ptr<QWidget> sidebar(view.sidebarTabs().first().builder(&window));
        ASSERT_NE(sidebar, nullptr);
        sidebar->resize(220, 600);
        sidebar->show();
        const int count = int(slides.presentation().slides->size());
        for (int page = 1; page <= count; page = page < 12 ? page + 1 : std::max(page + 1, count)) {
            view.goToPage(page);
            canvas->repaint();
        }
        EXPECT_EQ(slides.currentIndex(), count - 1);
        view.find(QStringLiteral("e"));
        processEventsUntil([&] { return view.matchCount() > 0; }, 500);
        view.nextMatch();
        view.previousMatch();
        canvas->repaint();
        slides.toggleNotes();
        view.setPaperMode(PaperMode::dark);
        canvas->repaint();
        auto *thumbnails = static_cast<SlideThumbnails *>(sidebar.get());
        thumbnails->verticalScrollBar()->setValue(thumbnails->verticalScrollBar()->maximum());
        processEventsUntil([&] { return thumbnails->images()->rendering() == 0; }, 20'000);
        thumbnails->verticalScrollBar()->setValue(0);
        QCoreApplication::processEvents();
        if (auto *first = thumbnails->findChild<QAbstractButton *>(QStringLiteral("slide-thumb-0")))
            first->click();
        EXPECT_EQ(slides.currentIndex(), 0);
        processEventsUntil([&] { return thumbnails->images()->rendering() == 0; }, 20'000);
        QApplication::clipboard()->clear();
        QKeyEvent copy(QEvent::KeyPress, Qt::Key_C, Qt::ControlModifier);
        EXPECT_EQ(view.handleKey(&copy), ViewerKeyResult::handled);
        EXPECT_EQ(QApplication::clipboard()->text().toStdString(),
                  slideText(*(*slides.presentation().slides)[0]).toStdString());
    }

    SlideView view;
    Host host;
    QWidget window;
};

} // namespace orvo::test
