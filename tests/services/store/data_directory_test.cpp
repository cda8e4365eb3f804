/*
 * Runs the data-directory initialisation through a wrapper that turns its outcome into an exit
 * code and error lines. Each test passes in a coroutine that does the creating and a callback that
 * collects the lines. One coroutine calls the real initialisation and the other throws.
 */
#include "platform/directories.h"
#include "services/store/data_directory.h"
#include "support/async.h"
#include "support/temp_dir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace orvo {
namespace {

QCoro::Task<> createDirectory()
{
    co_await initializeOrvoDataDirectory();
}
QCoro::Task<> failToCreate()
{
    throw std::runtime_error("secret detail");
    // Never reached, but it makes this function a coroutine, so the exception is delivered when
    // the task is awaited and not at the call.
    co_return;
}

TEST(DataDirectory, CreatesOrvoUnderApplicationSupportAndToleratesAnExistingOne)
{
    test::ScopedAppDirectories dirs;
    // Without the parent, the first pass must create data as well as Orvo; the second pass finds
    // both already there.
    QDir(dirs.root()).rmdir(QStringLiteral("data"));
    for (int attempt = 0; attempt < 2; ++attempt) {
        QStringList errors;
        const int code = test::await(initializeOrvoDataDirectoryAndExit(
            createDirectory, [&](const QString &line) { errors.append(line); }));
        EXPECT_EQ(code, 0);
        EXPECT_TRUE(errors.isEmpty());
        EXPECT_TRUE(QFileInfo(dirs.path(QStringLiteral("data/Orvo"))).isDir());
    }
}

TEST(DataDirectory, FailureWritesTheOneSentenceAndExitsWithOne)
{
    test::ScopedAppDirectories dirs;
    QStringList errors;
    EXPECT_EQ(test::await(initializeOrvoDataDirectoryAndExit(
                  failToCreate, [&](const QString &line) { errors.append(line); })),
              1);
    EXPECT_EQ(errors, QStringList{QStringLiteral("Orvo data-directory initialization failed.")});

    // A file where the directory should go makes the real initialisation fail too.
    test::writeFile(dirs.path(QStringLiteral("data/Orvo")), "not a directory");
    errors.clear();
    EXPECT_EQ(test::await(initializeOrvoDataDirectoryAndExit(
                  createDirectory, [&](const QString &line) { errors.append(line); })),
              1);
    EXPECT_EQ(errors.size(), 1);
}

} // namespace
} // namespace orvo
