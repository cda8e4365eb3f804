/*
 * Checks the StreamedFiles interface with both its real and its fault-injecting implementation.
 * One coroutine, writeThree(), takes a file through create, append, flush and close; the tests
 * look at the bytes on disk, the logged steps and the errors that come out of it.
 */
#include "platform/streamed_file.h"

#include "support/async.h"
#include "support/temp_dir.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace orvo {
namespace {

// Both parameters are taken by value, so the coroutine keeps its own copies while it is suspended.
// The flush after the first piece splits the text into runs of 4 and 9 bytes.
QCoro::Task<> writeThree(std::shared_ptr<StreamedFiles> files, QString path)
{
    std::unique_ptr<StreamedFile> file = co_await files->createExclusive(path);
    co_await file->append("one,");
    co_await file->flush();
    co_await file->append("two,");
    co_await file->append("three");
    co_await file->close();
}

TEST(StreamedFileTest, WritesPiecesInOrderAndLogsTheSteps)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("out.part"));
    auto files = std::make_shared<FaultInjectingStreamedFiles>();
    test::await(writeThree(files, path));
    EXPECT_EQ(test::readFile(path), QByteArray("one,two,three"));
    // Appends with no flush between them are logged as one: "two," and "three" give 4 + 5 = 9.
    EXPECT_EQ(files->log(), QStringList({"create out.part", "append out.part 4", "flush out.part",
                                         "append out.part 9", "close out.part"}));
    EXPECT_EQ(files->longestUnflushedRun(), 9);
}

// Whatever is at the name stays as it was: a file, a link to a file, a dangling link.
TEST(StreamedFileTest, ExclusiveCreationOpensNothingThatIsAlreadyThere)
{
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("target"));
    test::writeFile(target, "kept");
    const QString existing = dir.filePath(QStringLiteral("existing"));
    test::writeFile(existing, "old");
    const QString link = dir.filePath(QStringLiteral("link"));
    ASSERT_TRUE(QFile::link(target, link));
    const QString dangling = dir.filePath(QStringLiteral("dangling"));
    // Opening this link without exclusive creation would create "nowhere", which the last check
    // rules out.
    ASSERT_TRUE(QFile::link(dir.filePath(QStringLiteral("nowhere")), dangling));

    for (const QString &path : {existing, link, dangling}) {
        EXPECT_THROW(test::await(writeThree(StreamedFiles::real(), path)), FileSystemError)
            << path.toStdString();
    }
    EXPECT_EQ(test::readFile(existing), QByteArray("old"));
    EXPECT_EQ(test::readFile(target), QByteArray("kept"));
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("nowhere"))));
}

TEST(StreamedFileTest, InjectedFailuresStopTheirStep)
{
    for (const StreamedFileStep step : {StreamedFileStep::create, StreamedFileStep::append,
                                        StreamedFileStep::flush, StreamedFileStep::close}) {
        QTemporaryDir dir;
        auto files = std::make_shared<FaultInjectingStreamedFiles>();
        // The 1 means the first time the step is reached: create, flush and close happen only once
        // in writeThree(), and each has to fail.
        files->failAt(step, 1);
        EXPECT_THROW(test::await(writeThree(files, dir.filePath(QStringLiteral("x")))),
                     FileSystemError)
            << int(step);
    }
}

} // namespace
} // namespace orvo
