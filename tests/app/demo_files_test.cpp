// Nova's computer through the window: the Files tab lists its workspace, a folder opens, and a
// file downloads through the save panel into a directory of the test, byte for byte.
#include "demo_app_host.h"

#include "ui/files/file_browser.h"
#include "ui/files/file_browser_rows.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QTemporaryDir>
#include <QToolButton>

#include <gtest/gtest.h>

namespace orvo {
namespace {

const QString kDemoFilesPassword = QStringLiteral("demo-files-password");

// While Nova's direct chat is still being created (her row was clicked before the chat-state load
// brought one), the Files tab opened meanwhile stays open once the chat is ready.
TEST(DemoFiles, NovasFilesTabOpensAFolderAndDownloadsAFile)
{
    test::DemoAppService service(kDemoFilesPassword);
    test::DemoAppHost host;
    ASSERT_NO_FATAL_FAILURE(host.start());
    ASSERT_NO_FATAL_FAILURE(host.signIn(service.credentials));
    ASSERT_NO_FATAL_FAILURE(host.clickBotRow(QStringLiteral("nova")));
    ASSERT_NO_FATAL_FAILURE(host.click(QStringLiteral("workspace-tab-files")));

    FileBrowser *browser = nullptr;
    ASSERT_TRUE(test::processEventsUntil(
        [&] {
            browser = qobject_cast<FileBrowser *>(host.visible(QStringLiteral("bot-files-nova")));
            return browser && browser->state().listing() && !browser->state().isLoading();
        },
        30000));
    ASSERT_NO_FATAL_FAILURE(host.click(QStringLiteral("file-row-workspace-Reports")));
    ASSERT_TRUE(test::processEventsUntil(
        [&] {
            return browser->state().path() == QStringLiteral("Reports") &&
                   !browser->state().isLoading();
        },
        20000));

    FileBrowserRow *row = nullptr;
    ASSERT_TRUE(test::processEventsUntil(
        [&] {
            row = qobject_cast<FileBrowserRow *>(
                host.visible(QStringLiteral("file-row-workspace-Reports/Q3 summary.pdf")));
            return row != nullptr;
        },
        10000));
    const std::int64_t size = row->inputs().entry.size;
    QTest::mouseClick(row->downloadButton(), Qt::LeftButton);

    QFileDialog *panel = nullptr;
    ASSERT_TRUE(test::processEventsUntil(
        [&] {
            panel = host.window.findChild<QFileDialog *>();
            return panel && panel->isVisible();
        },
        10000));
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("summary.pdf"));
    panel->selectFile(target);
    QMetaObject::invokeMethod(panel, "accept");
    ASSERT_TRUE(test::processEventsUntil([&] { return QFile::exists(target); }, 20000));
    QFile saved(target);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    const QByteArray bytes = saved.readAll();
    EXPECT_EQ(bytes.size(), size);
    EXPECT_TRUE(bytes.startsWith("%PDF-"));
    EXPECT_TRUE(bytes.contains("Q3 summary"));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList({"summary.pdf"}));
}

} // namespace
} // namespace orvo
