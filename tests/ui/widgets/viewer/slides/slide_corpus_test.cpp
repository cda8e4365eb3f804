#include "ui/widgets/viewer/slides/slide_view.h"

#include "support/async.h"
#include "support/slide_fixture_dir.h"
#include "ui/widgets/viewer/slides/slide_panels.h"

#include <QDir>
#include <QFile>
#include <QScrollBar>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace orvo {
namespace {

class SlideCorpusHost : public ViewerHost {
public:
    void openInDefaultApp() override {}
};

// Every deck of the corpus opens in the real view and pages, finds and shows its thumbnails
// without a crash; a refused one shows its sentence.
TEST(SlideCorpus, EveryDeckOpensAndPagesInTheView)
{
    // The reader's corpus: our writer's decks, LibreOffice's and the hostile edges.
    const std::optional<QString> dir =
        test::slideFixtureDir(ORVO_SLIDE_FIXTURE_SCRIPT, ORVO_SLIDE_VIEW_FIXTURE_CACHE);
    if (!dir)
        GTEST_SKIP() << "LibreOffice Impress missing";
    const QStringList names =
        QDir(*dir).entryList({QStringLiteral("*.pptx")}, QDir::Files, QDir::Name);
    ASSERT_GE(names.size(), 10);
    int opened = 0;
    for (const QString &name : names) {
        SCOPED_TRACE(name.toStdString());
        QFile file(*dir + u'/' + name);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        SlideView view(ViewerDocument{name, file.readAll(), nullptr, std::nullopt});
        SlideCorpusHost host;
        QWidget window;
        auto *column = new QVBoxLayout(&window);
        column->addWidget(view.buildBody(&window, host));
        window.resize(1000, 700);
        window.show();
        ASSERT_TRUE(
            test::processEventsUntil([&] { return view.documentView() || view.error(); }, 30'000));
        if (view.error()) {
            EXPECT_FALSE(view.error()->isEmpty());
            continue;
        }
        ++opened;
        SlideDocumentView &slides = *view.documentView();
        QWidget *sidebar = view.sidebarTabs().first().builder(&window);
        ASSERT_TRUE(sidebar);
        sidebar->resize(220, 600);
        sidebar->show();
        auto *canvas = window.findChild<QWidget *>(QStringLiteral("slide-stage-canvas"));
        ASSERT_TRUE(canvas);
        const int count = int(slides.presentation().slides->size());
        // The first slides and the last, drawn at once.
        for (int page = 1; page <= count; page = page < 12 ? page + 1 : std::max(page + 1, count)) {
            view.goToPage(page);
            canvas->repaint();
        }
        EXPECT_EQ(slides.currentIndex(), count - 1);
        view.find(QStringLiteral("e"));
        test::processEventsUntil([&] { return view.matchCount() > 0; }, 500);
        view.nextMatch();
        canvas->repaint();
        view.setPaperMode(PaperMode::dark);
        canvas->repaint();
        auto *list = static_cast<SlideThumbnails *>(sidebar);
        list->verticalScrollBar()->setValue(list->verticalScrollBar()->maximum());
        test::processEventsUntil([&] { return list->images()->rendering() == 0; }, 20'000);
        delete sidebar;
        view.dispose();
    }
    EXPECT_GE(opened, 8);
}

} // namespace
} // namespace orvo
