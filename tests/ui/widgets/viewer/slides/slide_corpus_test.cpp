#include "ui/widgets/viewer/slides/slide_view.h"

#include "support/slide_fixture_dir.h"
#include "support/slide_view_screen.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace orvo {
namespace {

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
        test::SlideViewScreen screen(name, file.readAll());
        ASSERT_TRUE(screen.settle());
        if (screen.view.error()) {
            EXPECT_FALSE(screen.view.error()->isEmpty());
            continue;
        }
        ++opened;
        screen.walk();
        if (HasFatalFailure())
            return;
    }
    EXPECT_GE(opened, 8);
}

} // namespace
} // namespace orvo
