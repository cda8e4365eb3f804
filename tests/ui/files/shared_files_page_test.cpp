/*
 * Runs a real SharedFilesPage against a fake attachment server and fake surfaces, and judges it by
 * its widgets and by the logs the fakes keep. SetUp fills server.files and builds the page;
 * start() then passes in the server's callbacks, shows the page and waits for the first load.
 * After that a test clicks child widgets found by object name or awaits the page's own tasks, and
 * reads the outcome from the page, server.calls and the surfaces' records. Anything meant to shape
 * the first load, such as pageSize, failList or extra files, has to be set before start().
 */
#include "ui/files/shared_files_page.h"

#include "support/async.h"
#include "support/shared_files_fakes.h"
#include "support/test_bots.h"
#include "ui/files/shared_file_rows.h"

#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

namespace orvo {
namespace {

using test::attachmentOf;

class SharedFilesPageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        bots = {test::namedBot("ada", "Ada"), test::namedBot("grace", "Grace")};
        // The sizes sit on unit borders: 1023 is the last size shown in bytes, 1024 the first in
        // KB, and 1'048'576 is 1024 × 1024. Tests refer to these files by position, and appended
        // files begin at index 3, so a change of order here changes what server.files[3] means
        // below.
        server.files = {attachmentOf("f1", "ada", "Report.pdf", 1023, "outgoing"),
                        attachmentOf("f2", "grace", "notes.md", 1024),
                        attachmentOf("f3", "ada", "budget.xlsx", 1'048'576)};
        page = std::make_unique<SharedFilesPage>(surfaces.surfaces());
        page->resize(900, 700);
    }

    // With no filter the page lists the files of all teammates; a value is the id of one bot. Use
    // setInputs() directly when a test needs to change other inputs before the page sees them, or
    // to act while a load is still running.
    void start(std::optional<QString> filter = std::nullopt)
    {
        page->setInputs(server.inputs(bots, std::move(filter)));
        page->show();
        settle();
    }
    void settle()
    {
        // A failed ASSERT in a helper returns from the helper alone, so after a timeout the test
        // body still runs on and may report further failures. The first one is the one to read.
        ASSERT_TRUE(test::processEventsUntil([&] { return !page->isLoading(); }));
        // One more pass of the event loop runs what was posted as the load ended, so labels and
        // rows are read after the page has caught up.
        QCoreApplication::processEvents();
    }
    QString stateTitle() const
    {
        return page->findChild<QLabel *>("account-files-state-title")->text();
    }
    QString stateText() const
    {
        return page->findChild<QLabel *>("account-files-state-text")->text();
    }
    QLineEdit *search() const { return page->findChild<QLineEdit *>("account-files-search"); }
    SharedFilesList *list() const { return page->findChild<SharedFilesList *>(); }
    // Keeps the order of the files, so comparing the result with a list checks order as well as
    // content.
    QStringList ids(const QList<AccountAttachment> &files) const
    {
        QStringList out;
        for (const AccountAttachment &file : files)
            out << file.id;
        return out;
    }
    void waitForCalls(int count)
    {
        // The call log grows from the start of the test, so count is a total and not a number of
        // new calls. Using >= lets the wait end even if further calls arrive in the same turn.
        ASSERT_TRUE(test::processEventsUntil([&] { return server.calls.size() >= count; }));
        QCoreApplication::processEvents();
    }

    QList<BotPtr> bots;
    test::FakeAttachmentCallbacks server;
    test::FakeSharedFilesSurfaces surfaces;
    // Declared last so that it is destroyed first: the page holds callbacks into server and
    // surfaces, which must still exist while it goes.
    std::unique_ptr<SharedFilesPage> page;
};

TEST_F(SharedFilesPageTest, NotConfiguredOffersServerSettings)
{
    // The inputs are built by hand because start() would make its own, and configured has to be
    // false before the page first sees them.
    SharedFilesPageInputs inputs = server.inputs(bots);
    inputs.configured = false;
    page->setInputs(inputs);
    page->show();
    QCoreApplication::processEvents();
    EXPECT_EQ(stateTitle(), QStringLiteral("Connect an Orvo server"));
    EXPECT_EQ(stateText(), QStringLiteral("Chat files are loaded from your Orvo account."));
    auto *button = page->findChild<QPushButton *>("account-files-state-action");
    EXPECT_EQ(button->text(), QStringLiteral("Server settings"));
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(server.settingsOpened, 1);
    // Without a configured server the page must not even try to list files.
    EXPECT_TRUE(server.calls.isEmpty());
}

TEST_F(SharedFilesPageTest, EmptyStatesAndSubtitles)
{
    // Cleared before start(), so the first load itself comes back empty.
    server.files.clear();
    start();
    EXPECT_EQ(stateTitle(), QStringLiteral("No chat files yet"));
    EXPECT_EQ(stateText(), QStringLiteral("Files appear here after a chat message includes them or "
                                          "a teammate shares a file in chat."));
    EXPECT_EQ(page->findChild<QLabel *>("account-files-subtitle")->text(),
              QStringLiteral("Attachments shared in chats across your teammates"));

    // The sentence for an empty list depends on the inputs: no bots at all gives this one, a
    // filter gives the teammate's sentence below, and bots without a filter gave the general one
    // above.
    page->setInputs(server.inputs({}, std::nullopt));
    settle();
    EXPECT_EQ(stateText(), QStringLiteral("There are no active teammates to list chat attachments "
                                          "for. Files stored in shared folders may still exist."));

    // No bot in the list has the id "gone", yet the filter still counts as one teammate and gets
    // that sentence.
    page->setInputs(server.inputs(bots, QStringLiteral("gone")));
    settle();
    EXPECT_EQ(stateText(), QStringLiteral("This teammate has no chat attachments."));

    // Here the id is found among the bots, so the subtitle shows the name "Grace" and not the id
    // "grace".
    page->setInputs(server.inputs(bots, QStringLiteral("grace")));
    settle();
    EXPECT_EQ(page->findChild<QLabel *>("account-files-subtitle")->text(),
              QStringLiteral("Chat attachments from Grace"));
}

TEST_F(SharedFilesPageTest, RowsAreKeyedAndShowTheirTwoLines)
{
    start();
    // A list call is logged as the word, the page cursor and the bot filter, with "-" for one that
    // is absent. The first page of everything is "list - -", the page after two files is "list 2
    // -", and Grace's first page is "list - grace".
    EXPECT_EQ(server.calls, QStringList({"list - -"}));
    SharedFileRow *row = list()->rowFor(
        list()->builtRows().isEmpty() ? QString() : list()->builtRows().first()->inputs().key);
    ASSERT_TRUE(row);
    // The object name joins bot id and attachment id, here "ada" and "f1". Tests depend on this
    // pattern to find a row.
    auto *first = page->findChild<SharedFileRow *>("account-file-ada-f1");
    ASSERT_TRUE(first);
    EXPECT_EQ(first->accessibleName(), QStringLiteral("Report.pdf"));
    EXPECT_EQ(first->accessibleDescription(),
              QString::fromUtf8("Ada  •  Sent by bot  •  PDF  •  1023 B  •  Mar 2, 2026"));
    auto *second = page->findChild<SharedFileRow *>("account-file-grace-f2");
    ASSERT_TRUE(second);
    // f2 was made without a direction and reads "From you", while the "outgoing" f1 reads "Sent by
    // bot". Its 1024 bytes are the first size to be shown as KB.
    EXPECT_TRUE(
        second->accessibleDescription().contains(QString::fromUtf8("From you  •  MD  •  1.0 KB")));
    auto *download = first->findChild<QToolButton *>();
    ASSERT_TRUE(download);
    EXPECT_EQ(download->toolTip(), QStringLiteral("Download Report.pdf"));
    EXPECT_TRUE(page->findChild<QWidget *>("account-file-actions-f1"));
}

TEST_F(SharedFilesPageTest, SearchCoversLoadedPagesAndOffersTheNextOne)
{
    // Two of the three files fit on the first page, which leaves f3 unloaded for the search to
    // miss.
    server.pageSize = 2;
    start();
    EXPECT_EQ(ids(page->visibleAttachments()), QStringList({"f1", "f2"}));
    // A query of spaces alone is no query, so both loaded files stay visible.
    search()->setText(QStringLiteral("   "));
    EXPECT_EQ(page->visibleAttachments().size(), 2);
    // The query is trimmed and compared without regard to case, and the bot's name is searched
    // too: "notes.md" holds no "grace", but its bot is Grace.
    search()->setText(QStringLiteral(" GRACE "));
    EXPECT_EQ(ids(page->visibleAttachments()), QStringList({"f2"}));
    // The one match, budget.xlsx, is on the page still to come. While there is more to load, the
    // empty result says "so far" and its button loads the next page.
    search()->setText(QStringLiteral("xlsx"));
    EXPECT_EQ(stateTitle(), QStringLiteral("No matches in files loaded so far"));
    EXPECT_EQ(stateText(), QStringLiteral("Load another page to search more files."));
    auto *more = page->findChild<QPushButton *>("account-files-state-action");
    EXPECT_EQ(more->text(), QStringLiteral("Load more files"));
    QTest::mouseClick(more, Qt::LeftButton);
    // The query stays in force across the load: three files are loaded, but f3 alone matches
    // "xlsx" and is visible.
    ASSERT_TRUE(test::processEventsUntil([&] { return page->loadedAttachments().size() == 3; }));
    EXPECT_EQ(server.calls.last(), QStringLiteral("list 2 -"));
    EXPECT_EQ(ids(page->visibleAttachments()), QStringList({"f3"}));
    // With the last page loaded, the same lack of matches gets the final wording and advice to
    // clear the search.
    search()->setText(QStringLiteral("nothing"));
    EXPECT_EQ(stateTitle(), QStringLiteral("No matches in loaded files"));
    EXPECT_EQ(stateText(), QStringLiteral("Clear the search to see the files already loaded."));
    QTest::mouseClick(page->findChild<QToolButton *>("account-files-clear-search"), Qt::LeftButton);
    EXPECT_EQ(page->visibleAttachments().size(), 3);
}

// Keystrokes narrow and widen the search over what is loaded; a page loaded while searching is
// searched too, and a bot's new name changes both what matches and what its rows say.
TEST_F(SharedFilesPageTest, TypingNarrowsAndWidensAndFollowsNewPagesAndNames)
{
    server.pageSize = 2;
    // As the fourth file with pages of two, f4 arrives together with f3, so the second page brings
    // one match for "rep" and one file that must stay hidden.
    server.files.append(attachmentOf("f4", "grace", "report-draft.md", 10));
    start();
    // Reads the result straight after setText() with no turn of the event loop between, so the
    // visible files have to be right as soon as the text has changed.
    const auto typed = [&](const char *query) {
        search()->setText(QString::fromUtf8(query));
        return ids(page->visibleAttachments());
    };
    EXPECT_EQ(typed("r"), QStringList({"f1", "f2"})); // "Report", "Grace"
    EXPECT_EQ(typed("re"), QStringList({"f1"}));
    EXPECT_EQ(typed("rep"), QStringList({"f1"}));
    EXPECT_EQ(typed("re"), QStringList({"f1"}));
    EXPECT_EQ(typed(""), QStringList({"f1", "f2"}));
    EXPECT_EQ(typed("rep"), QStringList({"f1"}));
    QTest::mouseClick(list()->loadMoreButton(), Qt::LeftButton);
    ASSERT_TRUE(test::processEventsUntil([&] { return page->loadedAttachments().size() == 4; }));
    // The query is still "rep": f4's "report-draft.md" joins f1, while f3 is loaded but stays out.
    EXPECT_EQ(ids(page->visibleAttachments()), QStringList({"f1", "f4"}));
    EXPECT_EQ(list()->rowCount(), 2);
    EXPECT_EQ(typed("repo"), QStringList({"f1", "f4"}));

    // The query is now "repo". Renaming Grace to Reporter makes f2 match through its bot's name,
    // with no new query and no wait. f1 and f4 matched by file name already.
    page->setInputs(server.inputs(
        {test::namedBot("ada", "Ada"), test::namedBot("grace", "Reporter")}, std::nullopt));
    EXPECT_EQ(ids(page->visibleAttachments()), QStringList({"f1", "f2", "f4"}));
    auto *row = page->findChild<SharedFileRow *>("account-file-grace-f2");
    ASSERT_TRUE(row);
    EXPECT_TRUE(row->accessibleDescription().startsWith(QStringLiteral("Reporter")));
}

TEST_F(SharedFilesPageTest, AFilterChangeMidLoadDropsTheOldResult)
{
    page->setInputs(server.inputs(bots));
    // Makes the first list call wait, so that the filter can change while it is under way. The
    // call for Grace is not held, which is why settle() can finish before the first one is
    // answered.
    server.holdList = Completion<bool>();
    const Completion<bool> hold = *server.holdList;
    page->show();
    waitForCalls(1);
    page->setInputs(server.inputs(bots, QStringLiteral("grace")));
    waitForCalls(2);
    settle();
    // The old call, for all teammates, is answered last. If its result were taken, the three files
    // would replace f2; the short wait gives such a late write time to show.
    hold.complete(true);
    QTest::qWait(10);
    EXPECT_EQ(ids(page->loadedAttachments()), QStringList({"f2"}));
    EXPECT_EQ(server.calls, QStringList({"list - -", "list - grace"}));
}

TEST_F(SharedFilesPageTest, LoadFailuresAndSessionExpiry)
{
    // A 401 does two things: it reports the expired session once, and it still shows the server's
    // sentence in the page.
    server.failList = ControlPlaneException(QStringLiteral("Session gone."), 401);
    start();
    EXPECT_EQ(server.sessionExpired, 1);
    EXPECT_EQ(stateTitle(), QStringLiteral("Could not load files"));
    EXPECT_EQ(stateText(), QStringLiteral("Session gone."));
    // The failure has to be cleared before the click, since the state's button now repeats the
    // load. Success must also take the old error away.
    server.failList.reset();
    QTest::mouseClick(page->findChild<QPushButton *>("account-files-state-action"), Qt::LeftButton);
    ASSERT_TRUE(test::processEventsUntil([&] { return page->loadedAttachments().size() == 3; }));
    EXPECT_EQ(page->error(), std::nullopt);
}

TEST_F(SharedFilesPageTest, OpenChecksTheSizeAndGivesVisibleSiblings)
{
    // The limit is 10 × 1024 × 1024 = 10'485'760 bytes. The first file is one byte over and is
    // refused; the second is exactly on it and opens.
    server.files.append(attachmentOf("big", "ada", "big.pdf", 10'485'761));
    server.files.append(attachmentOf("edge", "ada", "edge.pdf", 10'485'760));
    start();
    test::await(page->open(server.files[3]));
    EXPECT_EQ(surfaces.notices,
              QStringList({"Files must be 10 MB or smaller to open or download."}));
    EXPECT_TRUE(surfaces.viewed.isEmpty());
    // The one call is the listing from start(): the size is checked from the listed data, before
    // any bytes are read.
    EXPECT_EQ(server.calls.size(), 1);

    // Narrows what is visible before opening, because the viewer's siblings are the visible files
    // and not all loaded ones. f2 and f3 drop out, and edge.pdf ends up at index 2.
    search()->setText(QStringLiteral("pdf"));
    test::await(page->open(server.files[4]));
    ASSERT_EQ(surfaces.viewed.size(), 1);
    const DocumentViewerRequest &request = surfaces.viewed.first();
    EXPECT_EQ(request.filename, QStringLiteral("edge.pdf"));
    EXPECT_EQ(request.bytes, QByteArray("bytes of edge"));
    ASSERT_TRUE(request.siblings);
    QStringList names;
    for (const ViewerFile &file : *request.siblings)
        names << file.name;
    EXPECT_EQ(names, QStringList({"Report.pdf", "big.pdf", "edge.pdf"}));
    EXPECT_EQ(request.siblingIndex, 2);
    // A sibling's bytes are fetched when its load() is called, so the viewer can step to a
    // neighbour without the page being asked again.
    EXPECT_EQ(test::await((*request.siblings)[0].load()), QByteArray("bytes of f1"));
    // The sibling over the size limit fails with its own sentence, quietly.
    const auto failure = [&] {
        try {
            test::await((*request.siblings)[1].load());
        } catch (const UserFacingError &error) {
            return error.message();
        }
        return QString();
    }();
    // Had nothing been thrown, the lambda would give an empty string and this would fail. The
    // notice count stays at the one from the first open: a sibling's failure is left to the
    // viewer.
    EXPECT_EQ(failure, QStringLiteral("Could not load big.pdf."));
    EXPECT_EQ(surfaces.notices.size(), 1);
}

TEST_F(SharedFilesPageTest, SaveAsksForASafeNameAndReports)
{
    server.files.append(attachmentOf("odd", "ada", "../evil\nname.txt"));
    start();
    test::await(page->save(server.files[3]));
    // The slash and the line break each become an underscore while the dots stay, so the
    // suggestion is a plain name with no folder in it.
    EXPECT_EQ(surfaces.suggestedNames, QStringList({".._evil_name.txt"}));
    EXPECT_EQ(server.calls.size(), 1); // cancelled: nothing read

    surfaces.savePathAnswer = QStringLiteral("/tmp/out.pdf");
    test::await(page->save(server.files[0]));
    EXPECT_EQ(surfaces.savedPaths, QStringList({"/tmp/out.pdf"}));
    EXPECT_EQ(surfaces.notices.last(), QStringLiteral("Saved Report.pdf."));

    // The reason "disk full" is not passed on; the page gives its own sentence with the file's
    // name.
    surfaces.failSave = QStringLiteral("disk full");
    test::await(page->save(server.files[0]));
    EXPECT_EQ(page->error(), QStringLiteral("Could not save Report.pdf."));
}

TEST_F(SharedFilesPageTest, DeleteConfirmsThenReloadsFromTheFirstPage)
{
    server.pageSize = 2;
    start();
    // Loads the second page first, so that the reload after the delete can be seen to start over
    // without a cursor.
    QTest::mouseClick(page->findChild<QPushButton *>("account-files-load-more"), Qt::LeftButton);
    ASSERT_TRUE(test::processEventsUntil([&] { return page->loadedAttachments().size() == 3; }));
    // The awaited task covers the reload as well, so the calls and the loaded files can be checked
    // with no settle() between.
    test::await(page->deleteAttachment(server.files[0]));
    EXPECT_EQ(surfaces.confirmations, QStringList({"Report.pdf"}));
    EXPECT_EQ(surfaces.notices, QStringList({"Deleted Report.pdf."}));
    EXPECT_EQ(server.calls, QStringList({"list - -", "list 2 -", "delete f1", "list - -"}));
    EXPECT_EQ(ids(page->loadedAttachments()), QStringList({"f2", "f3"}));

    // Declining leaves the log at its four calls: neither a delete nor a reload is sent.
    surfaces.confirmAnswer = false;
    test::await(page->deleteAttachment(server.files[0]));
    EXPECT_EQ(server.calls.size(), 4);

    surfaces.confirmAnswer = true;
    // A 401 raises no notice, whereas the 409 below shows the server's sentence both as a notice
    // and as the page's error.
    server.failDelete = ControlPlaneException(QStringLiteral("Expired."), 401);
    test::await(page->deleteAttachment(server.files[0]));
    EXPECT_EQ(surfaces.notices.size(), 1); // a 401 shows nothing
    server.failDelete = ControlPlaneException(QStringLiteral("Refused."), 409);
    test::await(page->deleteAttachment(server.files[0]));
    EXPECT_EQ(surfaces.notices.last(), QStringLiteral("Refused."));
    EXPECT_EQ(page->error(), QStringLiteral("Refused."));
}

TEST_F(SharedFilesPageTest, ADeleteConfirmedAfterTheFilterChangedSendsNothing)
{
    start();
    // Holds the confirmation open, so the delete stands waiting while the page's inputs change
    // under it.
    surfaces.holdConfirm = Completion<bool>();
    QCoro::Task<> deleting = page->deleteAttachment(server.files[0]);
    // f1 belongs to Ada and is still listed under this filter. The delete is therefore dropped
    // because the filter changed, not because its file has gone from view.
    page->setInputs(server.inputs(bots, QStringLiteral("ada")));
    settle();
    surfaces.holdConfirm->complete(true);
    test::await(std::move(deleting));
    EXPECT_FALSE(server.calls.contains(QStringLiteral("delete f1")));

    // Leaving the page (no longer active) does the same.
    surfaces.holdConfirm = Completion<bool>();
    QCoro::Task<> again = page->deleteAttachment(server.files[0]);
    // The filter stays "ada" as before, so that active is the one input that differs.
    SharedFilesPageInputs away = server.inputs(bots, QStringLiteral("ada"));
    away.active = false;
    page->setInputs(away);
    surfaces.holdConfirm->complete(true);
    test::await(std::move(again));
    EXPECT_FALSE(server.calls.contains(QStringLiteral("delete f1")));
}

TEST_F(SharedFilesPageTest, KnowledgeLabelsSurviveARefreshNotANewFilter)
{
    // The server already has f2 in Knowledge, so the two adds take the two paths: f1 starts
    // indexing, f2 is merely reported as included.
    server.inKnowledge.insert(QStringLiteral("f2"));
    start();
    test::await(page->addToKnowledge(server.files[0]));
    test::await(page->addToKnowledge(server.files[1]));
    EXPECT_EQ(surfaces.notices, QStringList({"Added Report.pdf to Knowledge. Indexing has started.",
                                             "notes.md is already included in Knowledge."}));
    const auto label = [&](const char *key) {
        return page->findChild<SharedFileRow *>(key)->inputs().flags.knowledgeLabel;
    };
    EXPECT_EQ(label("account-file-ada-f1"), QStringLiteral("Already in Knowledge"));
    QTest::mouseClick(page->findChild<QToolButton *>("account-files-refresh"), Qt::LeftButton);
    settle();
    EXPECT_EQ(label("account-file-ada-f1"), QStringLiteral("Already in Knowledge"));
    // f1 is listed under Ada too, so its label going back to "Add to Knowledge" is due to the new
    // filter. A refresh with the same filter, above, kept it.
    page->setInputs(server.inputs(bots, QStringLiteral("ada")));
    settle();
    EXPECT_EQ(label("account-file-ada-f1"), QStringLiteral("Add to Knowledge"));
}

TEST_F(SharedFilesPageTest, AnAttachmentOfAnUnknownBotCannotBeDeletedOrAdded)
{
    // No bot has the id "gone". The row is still listed, with the raw id where the name would be,
    // but deleting ends before a confirmation is asked for.
    server.files.append(attachmentOf("orphan", "gone", "old.csv"));
    start();
    auto *row = page->findChild<SharedFileRow *>("account-file-gone-orphan");
    ASSERT_TRUE(row);
    EXPECT_FALSE(row->inputs().flags.canAddToKnowledge);
    test::await(page->deleteAttachment(server.files[3]));
    EXPECT_TRUE(surfaces.confirmations.isEmpty());
    EXPECT_TRUE(row->accessibleDescription().startsWith(QStringLiteral("gone")));
}

TEST_F(SharedFilesPageTest, OnlyRowsInViewAreWidgets)
{
    server.files.clear();
    for (int i = 0; i < 100; ++i)
        server.files.append(attachmentOf(QStringLiteral("id%1").arg(i), "ada",
                                         QStringLiteral("file %1.pdf").arg(i)));
    start();
    EXPECT_EQ(list()->rowCount(), 100);
    // The list knows 100 rows but builds widgets for those near the view. The bound of 30 leaves
    // room for changes in row height while still catching a list that builds everything.
    const int built = int(list()->builtRows().size());
    EXPECT_GT(built, 0);
    EXPECT_LT(built, 30);
    list()->ensureRowVisible(90);
    QCoreApplication::processEvents();
    EXPECT_TRUE(page->findChild<SharedFileRow *>("account-file-ada-id90"));
    // After a jump to row 90, rows left behind must not pile up as children of the page. The 12
    // extra allow for some rows beyond the first count.
    EXPECT_LE(page->findChildren<SharedFileRow *>().size(), built + 12);
}

} // namespace
} // namespace orvo

namespace orvo {
namespace {

// The page as the demo account shows it; ORVO_UPDATE_DOCS_IMAGES=1 saves docs/shared-files.png.
TEST_F(SharedFilesPageTest, DrawsItsRows)
{
    // Replacing the fixture's bots and files here works because the page gets them in start(), not
    // in SetUp().
    bots = {test::namedBot("nova", "Nova"), test::namedBot("atlas", "Atlas"),
            test::namedBot("juniper", "Juniper")};
    server.files = {
        attachmentOf("a1", "nova", "Launch plan.pdf", 1'388, "outgoing"),
        attachmentOf("a2", "atlas", "Floor plan.png", 19'734, "outgoing"),
        attachmentOf("a3", "juniper", "Hiring pipeline.xlsx", 2'913, "incoming"),
        attachmentOf("a4", "nova", "Pricing options.docx", 1'602, "outgoing"),
        attachmentOf("a5", "atlas", "Vendor quotes.csv", 118, "incoming"),
        attachmentOf("a6", "juniper", "Team offsite.md", 84, "outgoing"),
        attachmentOf("a7", "atlas", "Site survey scans.pdf", 10'485'760, "outgoing"),
        attachmentOf("a8", "nova", "Competitor scan.pdf", 1'404, "incoming"),
    };
    // Seven of the eight files fit on the first page, so the picture is of a list with more to
    // load.
    server.pageSize = 7;
    page->resize(1100, 720);
    start();
    const QImage image = page->grab().toImage();
    const auto *row = page->findChild<SharedFileRow *>("account-file-nova-a1");
    ASSERT_TRUE(row);
    // The badge of the first row is drawn in its own colour, not the page's background.
    const QPoint badge = row->mapTo(page.get(), QPoint(16 + 18, row->height() / 2));
    // Widget positions are in logical pixels and the grabbed image is in device pixels. At a ratio
    // of 2 the badge point x = 34 is read at x = 68.
    EXPECT_NE(image.pixelColor(badge * page->devicePixelRatio()),
              image.pixelColor(QPoint(2, 2) * page->devicePixelRatio()));
    const QString sourceDir = qEnvironmentVariable("ORVO_TEST_SOURCE_DIR");
    // Both variables are needed before anything is written, so an ordinary run leaves the source
    // folder untouched.
    if (qEnvironmentVariable("ORVO_UPDATE_DOCS_IMAGES") == QStringLiteral("1") &&
        !sourceDir.isEmpty()) {
        QDir(sourceDir).mkpath(QStringLiteral("docs"));
        EXPECT_TRUE(image.save(sourceDir + QStringLiteral("/docs/shared-files.png")));
    }
}

} // namespace
} // namespace orvo
