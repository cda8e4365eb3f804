#include "ui/widgets/viewer/slides/slide_view.h"

#include "services/viewer/slides/slide_text.h"
#include "support/async.h"
#include "support/slide_test_package.h"
#include "ui/widgets/viewer/slides/slide_panels.h"

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QLabel>
#include <QScrollBar>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <random>

namespace orvo {
namespace {

class SlideBadInputHost : public ViewerHost {
public:
    void openInDefaultApp() override {}
};

QStringList slideBadInputLabels(const QWidget &root)
{
    QStringList texts;
    for (const QLabel *label : root.findChildren<QLabel *>())
        texts << label->text();
    return texts;
}

// The reader's damaged decks in the real view: each one shows its sentence, or it opens and
// pages to the end, finds, shows and chooses its thumbnails, folds its notes and copies the
// slide text, without a crash (the suite runs under the sanitizers).
TEST(SlideBadInput, MutatedDecksShowTheirSentenceOrPageToTheEnd)
{
    const test::SlideTestPackage base = test::slideMutationBase();
    std::mt19937_64 rng(63);
    int refused = 0;
    int opened = 0;
    for (int round = 0; round < 60; ++round) {
        SCOPED_TRACE(round);
        SlideView view(ViewerDocument{QStringLiteral("damaged.pptx"),
                                      test::slideMutatedDeck(base, round, rng), nullptr,
                                      std::nullopt});
        SlideBadInputHost host;
        QWidget window;
        auto *column = new QVBoxLayout(&window);
        column->addWidget(view.buildBody(&window, host));
        window.resize(1000, 700);
        window.show();
        ASSERT_TRUE(
            test::processEventsUntil([&] { return view.documentView() || view.error(); }, 20'000));
        if (view.error()) {
            ++refused;
            const QStringList texts = slideBadInputLabels(window);
            EXPECT_TRUE(texts.contains(*view.error()));
            EXPECT_TRUE(texts.contains(QStringLiteral("The original file is still available with Save.")));
            view.dispose();
            continue;
        }
        ++opened;
        SlideDocumentView &slides = *view.documentView();
        auto *canvas = window.findChild<QWidget *>(QStringLiteral("slide-stage-canvas"));
        ASSERT_NE(canvas, nullptr);
        QWidget *sidebar = view.sidebarTabs().first().builder(&window);
        ASSERT_NE(sidebar, nullptr);
        sidebar->resize(220, 600);
        sidebar->show();
        const int count = int(slides.presentation().slides->size());
        for (int page = 1; page <= count; ++page) {
            view.goToPage(page);
            canvas->repaint();
        }
        EXPECT_EQ(slides.currentIndex(), count - 1);
        view.find(QStringLiteral("o"));
        test::processEventsUntil([&] { return view.matchCount() > 0; }, 300);
        view.nextMatch();
        view.previousMatch();
        canvas->repaint();
        slides.toggleNotes();
        view.setPaperMode(PaperMode::dark);
        canvas->repaint();
        auto *thumbnails = static_cast<SlideThumbnails *>(sidebar);
        thumbnails->verticalScrollBar()->setValue(thumbnails->verticalScrollBar()->maximum());
        if (auto *first = thumbnails->findChild<QAbstractButton *>(QStringLiteral("slide-thumb-0")))
            first->click();
        EXPECT_EQ(slides.currentIndex(), 0);
        test::processEventsUntil([&] { return thumbnails->images()->rendering() == 0; }, 20'000);
        QApplication::clipboard()->clear();
        QKeyEvent copy(QEvent::KeyPress, Qt::Key_C, Qt::ControlModifier);
        EXPECT_EQ(view.handleKey(&copy), ViewerKeyResult::handled);
        EXPECT_EQ(QApplication::clipboard()->text(),
                  slideText(*(*slides.presentation().slides)[0]));
        delete sidebar;
        view.dispose();
    }
    EXPECT_GT(opened, 15);
    EXPECT_GT(refused, 3);
}

} // namespace
} // namespace orvo
