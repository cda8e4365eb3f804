/*
 * Exercises the viewer preferences kept in one JSON file: the sidebar, line wrapping and a paper
 * mode for each document format. Getters and setters are asynchronous; a getter falls back to a
 * default for values it cannot use, and a setter writes the whole set back. The fixture gives each
 * test its own temporary root, and prefs objects find their directory through a callback. A second
 * object over the same directory shows what really reached the disk, apart from what the first one
 * holds in memory.
 */
#include "services/viewer/viewer_prefs.h"

#include "support/async.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

namespace orvo {
namespace {

class FileViewerPrefsTest : public ::testing::Test {
protected:
    // Two levels below the temporary root, and not created by the fixture, so a first save has to
    // make the whole path.
    QString directory() const { return m_root.filePath(QStringLiteral("support/nested")); }
    QString file() const { return directory() + QStringLiteral("/viewer_prefs.json"); }
    void writePrefs(const QByteArray &bytes)
    {
        QDir().mkpath(directory());
        test::writeFile(file(), bytes);
    }
    // Does not create the directory or the file. The path is copied into the callback, so the
    // callback does not refer back to the fixture.
    std::unique_ptr<FileViewerPrefs> makePrefs()
    {
        const QString found = directory();
        return std::make_unique<FileViewerPrefs>([found] { return found; });
    }

    QTemporaryDir m_root;
};

TEST_F(FileViewerPrefsTest, ReadsTheStoredChoicesAndIgnoresTheRest)
{
    // The defaults are true, true and no paper mode. A value of the wrong type counts as absent
    // and is not converted: "no" and 0 both leave line wrapping on. An unknown mode such as
    // "sepia" gives none. Broken JSON, or a root that is not an object, gives defaults throughout.
    const struct {
        QByteArray file;
        bool sidebarOpen;
        bool wrapLines;
        std::optional<PaperMode> word;
        std::optional<PaperMode> sheet;
    } cases[] = {
        {"{\"sidebarOpen\":false,\"wrapLines\":false,\"paperMode.word\":\"dark\"}", false, false,
         PaperMode::dark, std::nullopt},
        {"{\"wrapLines\":\"no\",\"paperMode.word\":\"sepia\",\"paperMode.sheet\":\"paper\"}", true,
         true, std::nullopt, PaperMode::paper},
        {"{\"wrapLines\":0,\"paperMode.word\":1}", true, true, std::nullopt, std::nullopt},
        {"{broken", true, true, std::nullopt, std::nullopt},
        {"[false]", true, true, std::nullopt, std::nullopt},
    };
    for (const auto &c : cases) {
        writePrefs(c.file);
        const auto prefs = makePrefs();
        EXPECT_EQ(test::await(prefs->sidebarOpen()), c.sidebarOpen) << c.file.constData();
        EXPECT_EQ(test::await(prefs->wrapLines()), c.wrapLines) << c.file.constData();
        EXPECT_EQ(test::await(prefs->paperMode(PaperFormat::word)), c.word) << c.file.constData();
        EXPECT_EQ(test::await(prefs->paperMode(PaperFormat::sheet)), c.sheet) << c.file.constData();
        // No row stores a mode for slides, so this must stay empty even when the other formats
        // have one.
        EXPECT_EQ(test::await(prefs->paperMode(PaperFormat::slides)), std::nullopt);
    }
}

TEST_F(FileViewerPrefsTest, ADefaultReadIsWrittenBackOnTheNextSave)
{
    // The save changes one setting but rewrites everything: "yes" is replaced by the default true,
    // the slides mode survives, and the unknown key "other" is dropped. The comparison is byte for
    // byte, so key order and indentation are part of what is tested.
    writePrefs("{\"wrapLines\":\"yes\",\"paperMode.slides\":\"dark\",\"other\":1}");
    const auto prefs = makePrefs();
    test::await(prefs->setSidebarOpen(false));
    EXPECT_EQ(test::readFile(file()),
              QByteArray("{\n  \"sidebarOpen\": false,\n  \"wrapLines\": true,\n"
                         "  \"paperMode.slides\": \"dark\"\n}"));
}

TEST_F(FileViewerPrefsTest, WithNoFileTheFirstSetterCreatesTheDirectoryAndTheFile)
{
    const auto prefs = makePrefs();
    // Reading alone must not create the file; the check after it relies on that.
    EXPECT_TRUE(test::await(prefs->wrapLines()));
    EXPECT_FALSE(QFile::exists(file()));
    test::await(prefs->setPaperMode(PaperFormat::sheet, PaperMode::dark));
    EXPECT_EQ(test::readFile(file()),
              QByteArray("{\n  \"sidebarOpen\": true,\n  \"wrapLines\": true,\n"
                         "  \"paperMode.sheet\": \"dark\"\n}"));
    // No temporary file may be left beside the finished one.
    EXPECT_FALSE(QFile::exists(file() + QStringLiteral(".tmp")));
}

// The coroutine keeps only pointers, so the prefs and the list must outlive it. The caller ensures
// this by awaiting it while both are still in scope.
QCoro::Task<> setBothViewerPrefs(FileViewerPrefs *prefs, QStringList *order)
{
    // Started back to back, awaited afterwards.
    QCoro::Task<> first = prefs->setWrapLines(false);
    QCoro::Task<> second = prefs->setPaperMode(PaperFormat::word, PaperMode::dark);
    // Awaits in the reverse of the starting order, to show that a save completes even when its
    // caller is not yet waiting for it.
    co_await second;
    order->push_back(QStringLiteral("second"));
    co_await first;
    order->push_back(QStringLiteral("first"));
}

TEST_F(FileViewerPrefsTest, TwoQuickChangesAreWrittenInCallOrder)
{
    const auto prefs = makePrefs();
    QStringList order;
    test::await(setBothViewerPrefs(prefs.get(), &order));
    EXPECT_EQ(order, (QStringList{"second", "first"}));
    // Both changes must be in the file. Had the second save been built without the first, line
    // wrapping would still be true here.
    EXPECT_EQ(test::readFile(file()),
              QByteArray("{\n  \"sidebarOpen\": true,\n  \"wrapLines\": false,\n"
                         "  \"paperMode.word\": \"dark\"\n}"));
    // A new instance reads what the last write left.
    const auto reread = makePrefs();
    EXPECT_FALSE(test::await(reread->wrapLines()));
    EXPECT_EQ(test::await(reread->paperMode(PaperFormat::word)), PaperMode::dark);
}

TEST_F(FileViewerPrefsTest, AFailedWriteKeepsTheChoiceInMemory)
{
    // Makes the parent alone, so that the last path component is free to be an ordinary file.
    QDir().mkpath(m_root.filePath(QStringLiteral("support")));
    // A file where the directory should be: the directory cannot be made.
    test::writeFile(directory(), "not a directory");
    const auto prefs = makePrefs();
    // The write cannot succeed, yet awaiting the setter must not throw, and the new value must
    // still be the one read back.
    test::await(prefs->setWrapLines(false));
    EXPECT_FALSE(test::await(prefs->wrapLines()));

    // Here even finding the directory fails: the getter gives the default true, and a later choice
    // is still remembered.
    const auto lost = std::make_unique<FileViewerPrefs>(
        []() -> QString { throw std::runtime_error("no directory"); });
    EXPECT_TRUE(test::await(lost->sidebarOpen()));
    test::await(lost->setSidebarOpen(false));
    EXPECT_FALSE(test::await(lost->sidebarOpen()));
}

TEST_F(FileViewerPrefsTest, PrefsDroppedWhileTheirFileIsReadAreLeftAlone)
{
    writePrefs("{\"sidebarOpen\":false}");
    {
        auto prefs = makePrefs();
        // The task outlives the prefs object, which is destroyed just below while the read may
        // still be under way.
        QCoro::Task<bool> asking = prefs->sidebarOpen();
        // Dropped with the read on its way: its answer comes to the event loop afterwards.
        prefs.reset();
    }
    QElapsedTimer waited;
    waited.start();
    // There is no event to wait for when nothing is supposed to happen, so the loop handles events
    // for a fixed 200 ms to give a late answer time to arrive.
    while (waited.elapsed() < 200)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    // Nothing was written over the file, and a new instance reads it.
    EXPECT_EQ(test::readFile(file()), QByteArray("{\"sidebarOpen\":false}"));
    EXPECT_FALSE(test::await(makePrefs()->sidebarOpen()));
}

} // namespace
} // namespace orvo
