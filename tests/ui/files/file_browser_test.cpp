/*
 * Runs a FileBrowser widget against an in-process fake control plane and checks what it shows,
 * what reaches the server and what it asks of its host. The fixture swaps panels, questions,
 * viewer and notices for lambdas that answer from fixture fields and record their calls, so a test
 * sets the fields first, then starts the browser and reads the records. Browser work is
 * asynchronous: run() awaits a task and then settles, and settle() turns the event loop until
 * loading, uploading and folder downloads are over. A test that must look at work midway parks it
 * in the token read through tokenHold, and must not settle until that work is released or
 * replaced.
 */
#include "ui/files/file_browser.h"

#include "core/completion.h"
#include "core/errors.h"
#include "services/control_plane/gateway/control_plane_exception.h"
#include "support/async.h"
#include "support/fake_control_plane.h"
#include "support/file_api_fixture.h"
#include "support/test_bots.h"
#include "ui/design/theme.h"
#include "ui/files/file_browser_rows.h"
#include "ui/home/home_tasks.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

namespace orvo {
namespace {

// Listings of thousands of entries parse on a worker: under a loaded machine with the sanitizers
// that takes seconds, which is not what these tests measure.
constexpr int kSettleMillis = 30'000;

using test::FakeControlPlane;
using test::FileApiFixture;

// Compared byte for byte with what the viewer receives and with what a download writes to disk.
const QByteArray kPdf = "%PDF-1.4 tiny";

// The surface and input lambdas capture the fixture and write into its fields, so records add up
// over the several browsers a single test may build.
class FileBrowserTest : public ::testing::Test {
protected:
    // The browser is built here but gets neither inputs nor a show() until start(), so a test can
    // still add files or change answers before the first load.
    void SetUp() override
    {
        settings = std::make_shared<const ControlPlaneSettings>(
            ControlPlaneSettings{server.baseUrl(), QString::fromUtf8(server.caPem())});
        // Gives the workspace root one folder and two files: a/b/c/deep.txt appears there just as
        // the folder "a". The shared scope holds a single file, so a mix-up of the two scopes
        // shows at once in paths().
        files.addFile("nova", "workspace", "report.pdf", kPdf);
        files.addFile("nova", "workspace", "notes.md", "# Notes");
        files.addFile("nova", "workspace", "a/b/c/deep.txt", "deep");
        files.addFile("nova", "shared", "team.csv", "a,b\n1,2\n");
        browser = std::make_unique<FileBrowser>(surfaces());
        browser->resize(800, 600);
    }

    // Builds a fresh set per call, because a test that replaces its browser needs another one. The
    // new set reads and fills the same fixture fields as the one before.
    FileBrowserSurfaces surfaces()
    {
        // Starting from the standard set keeps the standard behaviour for whatever is not replaced
        // below.
        FileBrowserSurfaces s = FileBrowserSurfaces::standard();
        // An empty saveAnswer plays a cancelled save panel; the suggested name is recorded in
        // either case.
        s.savePath = [this](QWidget *, QString suggested) -> QCoro::Task<std::optional<QString>> {
            suggestions << suggested;
            co_return std::optional<QString>(saveAnswer); // a copy: co_return would move the member
        };
        s.openPath = [this](QWidget *) -> QCoro::Task<std::optional<QString>> {
            co_return std::optional<QString>(openAnswer);
        };
        // localLength overrides the real byte count, so a test can claim a file of 10,485,761
        // bytes without allocating it. Left empty, the length is that of localBytes.
        s.fileLength = [this](QString) -> QCoro::Task<std::int64_t> {
            co_return localLength.value_or(localBytes.size());
        };
        // Path and limit are ignored: whatever file openAnswer names, its content is localBytes.
        // The path therefore matters to a test for its file name alone.
        s.readFile = [this](QString, std::int64_t) -> QCoro::Task<QByteArray> {
            co_return QByteArray(localBytes);
        };
        // Flattens the question to key|title|text|confirm so that one string comparison covers the
        // wording. The trailing bool is not recorded.
        s.ask = [this](QWidget *, QString key, QString title, QString text, QString confirm,
                       bool) -> QCoro::Task<bool> {
            asked << (key + QLatin1Char('|') + title + QLatin1Char('|') + text + QLatin1Char('|') +
                      confirm);
            co_return askAnswer;
        };
        // Returns at once, as if the viewer had been closed immediately, and keeps the request for
        // inspection.
        s.openViewer = [this](QWidget *, DocumentViewerRequest request) -> QCoro::Task<> {
            viewed.append(std::move(request));
            co_return;
        };
        // Each notice adds its text to notices; one with a key also adds key|millis|label to
        // keyedNotices. noticeAction is overwritten every time, so it belongs to the latest notice
        // and is empty if that one came without an action.
        s.notice = [this](QWidget *, QString key, QString text, std::int64_t millis, QString label,
                          std::function<void()> action) {
            notices << text;
            if (!key.isEmpty())
                keyedNotices << (key + QLatin1Char('|') + QString::number(millis) +
                                 QLatin1Char('|') + label);
            noticeAction = std::move(action);
        };
        return s;
    }

    // A complete set for Nova, configured and active. Tests take a copy and change the field they
    // are about, so the rest stays equal between cases.
    FileBrowserInputs inputs()
    {
        FileBrowserInputs in;
        in.bot = nova;
        in.settings = settings;
        // The lambda just starts the member coroutine, whose frame holds the fixture pointer
        // itself. Dropping the lambda while the token read is parked therefore leaves the
        // coroutine intact.
        in.readBearerToken = [this] { return readToken(); };
        in.requestRegistry = registry;
        in.sessionIdentity = session;
        in.onSessionExpired = [this] { ++expired; };
        in.configured = true;
        in.showScopeSelector = true;
        in.active = true;
        // Reads sources at the time of the call, so a test sets them before start() for the first
        // listing to see them.
        in.listKnowledgeSources = [this]() -> QCoro::Task<QList<KnowledgeSourceReference>> {
            co_return QList<KnowledgeSourceReference>(sources);
        };
        // Records name|scope|bot|path|kind, with "-" for a missing bot, and answers with an
        // enabled source. The fixture's own list is not extended.
        in.createKnowledgeSource = [this](QString name, QString scope, std::optional<QString> bot,
                                          QString path,
                                          QString kind) -> QCoro::Task<KnowledgeSourceReference> {
            created << (name + QLatin1Char('|') + scope + QLatin1Char('|') +
                        bot.value_or(QStringLiteral("-")) + QLatin1Char('|') + path +
                        QLatin1Char('|') + kind);
            KnowledgeSourceReference source;
            source.id = QStringLiteral("new");
            source.scope = scope;
            source.botId = bot;
            source.path = path;
            source.targetKind = kind;
            source.enabled = true;
            co_return source;
        };
        // Builds the answer from the first listed source, or from a default one if the list is
        // empty, then sets id and enabled. The list itself stays unchanged, so another listing
        // would still report the source as disabled.
        in.setKnowledgeSourceEnabled =
            [this](QString id, bool enabled) -> QCoro::Task<KnowledgeSourceReference> {
            enabledSources << id;
            KnowledgeSourceReference source = sources.value(0);
            source.id = id;
            source.enabled = enabled;
            co_return source;
        };
        in.onFilesChanged = [this] { ++filesChanged; };
        in.onManageStorage = [this] { ++manageStorage; };
        return in;
    }

    // A coroutine of the fixture, not of a lambda: the browser may drop its inputs meanwhile.
    QCoro::Task<std::optional<QString>> readToken()
    {
        // With a hold set, the read stops here until the test completes it. This is how tests
        // freeze a load, an archive or the opening of a client at a known point.
        if (tokenHold) {
            // A copy, because a test may reset tokenHold while this read waits. Copies share their
            // completion, so completing one of them wakes this wait.
            const Completion<bool> hold = *tokenHold;
            co_await hold.wait();
        }
        // The token is read after the wait, so the caller gets the value it has at release.
        co_return std::optional<QString>(token);
    }

    // Inputs go in before show(), and the first load is over on return. Do not call this with
    // tokenHold set: the load would stay parked and settle() would time out.
    void start(FileBrowserInputs in)
    {
        browser->setInputs(std::move(in));
        browser->show();
        settle();
    }
    void start() { start(inputs()); }
    void settle()
    {
        // ASSERT_TRUE leaves settle() alone, not the calling test, which runs on with the failure
        // recorded. A held folder download keeps the count above zero, so such tests turn the
        // event loop themselves.
        ASSERT_TRUE(test::processEventsUntil(
            [&] {
                const FileBrowserState &s = browser->state();
                return !s.isLoading() && !s.isLoadingMore() && !s.isKnowledgeLoading() &&
                       !s.isUploading() && s.folderDownloadsRunning() == 0;
            },
            kSettleMillis));
        // One more turn handles events posted by the last step, after the state already counted as
        // idle.
        QCoreApplication::processEvents();
    }
    FileBrowserState &state() const { return browser->state(); }
    QString title() const
    {
        return browser->findChild<QLabel *>("file-browser-state-title")->text();
    }
    QString text() const { return browser->findChild<QLabel *>("file-browser-state-text")->text(); }
    // Looks a row up by its object name, file-row-<scope>-<path>. The list builds rows for a
    // screenful, so null can also mean that the entry is scrolled out of view.
    FileBrowserRow *row(const QString &key) const
    {
        return browser->findChild<FileBrowserRow *>(key);
    }
    // Needs a listing on screen. A missing path records a failure and yields a default entry, so
    // the test continues and later checks may fail as a result.
    RemoteFileEntry entry(const QString &path) const
    {
        for (const RemoteFileEntry &e : state().listing()->entries) {
            if (e.path == path)
                return e;
        }
        ADD_FAILURE() << "no entry " << path.toStdString();
        return {};
    }
    // Gives an empty list both for an empty folder and for no listing; tests that must tell them
    // apart check listing() as well.
    QStringList paths() const
    {
        QStringList out;
        if (state().listing())
            for (const RemoteFileEntry &e : state().listing()->entries)
                out << e.path;
        return out;
    }
    // Awaiting the task is not enough, since a reload it started may still be running; settling
    // afterwards makes the state stable for the checks that follow.
    void run(QCoro::Task<> task)
    {
        test::await(std::move(task));
        settle();
    }

    // Must come before files, which is constructed with a reference to it; members are initialised
    // in the order of declaration.
    FakeControlPlane server;
    FileApiFixture files{server};
    std::shared_ptr<const ControlPlaneSettings> settings;
    std::shared_ptr<SessionRequestRegistry> registry = std::make_shared<SessionRequestRegistry>();
    std::shared_ptr<const void> session = std::make_shared<int>(1);
    BotPtr nova = test::namedBot("nova", "Nova");
    std::optional<QString> token = QStringLiteral("token-1");
    // Empty means token reads return at once. When set, reads begun from then on wait for its
    // completion.
    std::optional<Completion<bool>> tokenHold;
    QList<KnowledgeSourceReference> sources;
    QStringList created;
    QStringList enabledSources;
    int expired = 0;
    int filesChanged = 0;
    int manageStorage = 0;

    QStringList suggestions;
    std::optional<QString> saveAnswer;
    std::optional<QString> openAnswer;
    QByteArray localBytes;
    std::optional<std::int64_t> localLength;
    bool askAnswer = true;
    QStringList asked;
    QList<DocumentViewerRequest> viewed;
    QStringList notices;
    QStringList keyedNotices;
    std::function<void()> noticeAction;
    QTemporaryDir dir;
    // Declared last and so destroyed first, while the server, the fields and the temporary
    // directory that its lambdas refer to still exist.
    std::unique_ptr<FileBrowser> browser;
};

// Each case changes one thing in otherwise complete inputs and compares title and text of the
// state shown in place of rows.
TEST_F(FileBrowserTest, BodyStatesInOrder)
{
    struct Case {
        const char *name;
        std::function<void(FileBrowserInputs &)> change;
        const char *title;
        const char *text;
    };
    // Ada has no files in the fake, so her folders load as empty rather than fail. The id "no
    // such/bot" contains a space and a slash and ends in the load error state with its own text.
    const std::vector<Case> cases = {
        {"no bot", [](FileBrowserInputs &in) { in.bot.reset(); }, "Choose a teammate",
         "Select a bot chat to browse its private workspace or shared files."},
        {"not configured", [](FileBrowserInputs &in) { in.configured = false; },
         "Connect an Orvo server",
         "Files are loaded from the bot’s computer. No example files are shown here."},
        {"bad bot id", [](FileBrowserInputs &in) { in.bot = test::namedBot("no such/bot", "X"); },
         "Could not load this folder", "This teammate ID is invalid."},
        {"empty workspace", [](FileBrowserInputs &in) { in.bot = test::namedBot("ada", "Ada"); },
         "This folder is empty", "Files here are private to Ada."},
        {"empty shared",
         [](FileBrowserInputs &in) {
             in.bot = test::namedBot("ada", "Ada");
             in.initialScope = FileScope::shared;
         },
         "This folder is empty",
         "This shared folder is visible to bot computers with shared access."},
    };
    for (const Case &c : cases) {
        // A new browser per case keeps the state of the previous case from leaking into this one.
        browser = std::make_unique<FileBrowser>(surfaces());
        browser->resize(800, 600);
        FileBrowserInputs in = inputs();
        c.change(in);
        start(in);
        EXPECT_EQ(title(), QString::fromUtf8(c.title)) << c.name;
        EXPECT_EQ(text(), QString::fromUtf8(c.text)) << c.name;
    }
}

// Checks both ways of ending without a client: a token that is blank, here three spaces, and a
// session that closes while the token is being read.
TEST_F(FileBrowserTest, TheClientNeedsAnOpenSessionAndAToken)
{
    token = QStringLiteral("   ");
    start();
    EXPECT_EQ(text(), QStringLiteral("Connect an Orvo server before browsing files."));

    // A registry closed while the token is read ends the call before a client is made.
    token = QStringLiteral("token-1");
    tokenHold = Completion<bool>();
    // QCoro tasks run from the call on, so this one is already waiting in readToken() when the
    // registry closes below.
    QCoro::Task<std::shared_ptr<FileBrowserState::ServiceLease>> opening =
        state().openFileService();
    // The registry must close before the hold completes; the other way round the call could finish
    // with the session still open.
    registry->closeAll();
    tokenHold->complete(true);
    // The await rethrows what the task threw. Checking the message as well keeps a failure for
    // some other reason from passing as the expected one.
    try {
        test::await(std::move(opening));
        ADD_FAILURE() << "a client was made for a closed session";
    } catch (const ControlPlaneException &error) {
        EXPECT_EQ(error.message(), QStringLiteral("Your Orvo session has ended. Sign in again."));
    }
}

// Covers the order of rows, their descriptions and which buttons a row offers, with sizes on both
// sides of the download limit.
TEST_F(FileBrowserTest, RowsListFoldersFirstWithTheirSubtitles)
{
    // The limit is 10 * 1024 * 1024 = 10,485,760 bytes. big.bin is one byte over and limit.bin
    // exactly on it, yet both read "10.0 MB", so the description and the download button have to
    // tell them apart. half.txt has 1536 / 1024 = 1.5 KB.
    files.addFile("nova", "workspace", "big.bin", QByteArray(10'485'761, 'x'));
    files.addFile("nova", "workspace", "limit.bin", QByteArray(10'485'760, 'x'));
    files.addFile("nova", "workspace", "half.txt", QByteArray(1536, 'x'));
    start();
    // The folder comes first, then the files by name.
    EXPECT_EQ(paths(),
              QStringList({"a", "big.bin", "half.txt", "limit.bin", "notes.md", "report.pdf"}));
    FileBrowserRow *folder = row("file-row-workspace-a");
    ASSERT_TRUE(folder);
    EXPECT_EQ(folder->accessibleDescription(), QStringLiteral("Folder"));
    EXPECT_FALSE(folder->deleteButton()->isVisible());
    FileBrowserRow *big = row("file-row-workspace-big.bin");
    ASSERT_TRUE(big);
    EXPECT_EQ(big->accessibleDescription(),
              QStringLiteral("10.0 MB · Too large to download (10 MB limit)"));
    EXPECT_FALSE(big->downloadButton()->isEnabled());
    EXPECT_EQ(row("file-row-workspace-limit.bin")->accessibleDescription(),
              QStringLiteral("10.0 MB · 2026-03-02"));
    EXPECT_TRUE(row("file-row-workspace-limit.bin")->downloadButton()->isEnabled());
    EXPECT_EQ(row("file-row-workspace-half.txt")->accessibleDescription(),
              QStringLiteral("1.5 KB · 2026-03-02"));
    FileBrowserRow *pdf = row("file-row-workspace-report.pdf");
    EXPECT_EQ(pdf->downloadButton()->toolTip(), QStringLiteral("Download report.pdf"));
    EXPECT_EQ(pdf->deleteButton()->toolTip(), QStringLiteral("Delete report.pdf"));
    EXPECT_TRUE(browser->findChild<QWidget *>("file-actions-workspace-report.pdf"));
    EXPECT_TRUE(browser->findChild<QWidget *>("bot-file-scope-selector"));
    EXPECT_EQ(browser->findChild<QLabel *>("file-browser-scope-info")->text(),
              QStringLiteral("Private to Nova"));

    // Calls the state directly, past the disabled button, to show that the limit is also checked
    // there: a notice appears and the viewer is not asked for.
    run(state().openEntry(big->inputs().entry));
    EXPECT_EQ(notices.last(), QStringLiteral("Files must be 10 MB or smaller to download."));
    EXPECT_TRUE(viewed.isEmpty());
}

// Walks back up by crumb and by button, from a/b/c to the root.
TEST_F(FileBrowserTest, CrumbsAndUpWalkTheFolders)
{
    FileBrowserInputs in = inputs();
    in.initialPath = QStringLiteral("a/b/c");
    start(in);
    auto *crumbs = browser->findChild<FileBrowserCrumbs *>();
    ASSERT_TRUE(crumbs);
    EXPECT_EQ(crumbs->labels(), QStringList({"Workspace", "a", "b", "c"}));
    EXPECT_EQ(paths(), QStringList({"a/b/c/deep.txt"}));
    // Crumb 0 is the scope's root, so crumb 2 is "b" and leads to a/b. From there Up gives a, and
    // crumb 0 gives the empty path.
    QTest::mouseClick(crumbs->crumb(2), Qt::LeftButton);
    settle();
    EXPECT_EQ(state().path(), QStringLiteral("a/b"));
    QTest::mouseClick(crumbs->upButton(), Qt::LeftButton);
    settle();
    EXPECT_EQ(state().path(), QStringLiteral("a"));
    QTest::mouseClick(crumbs->crumb(0), Qt::LeftButton);
    settle();
    EXPECT_EQ(state().path(), QString());
    // The root has no parent, so Up is disabled there.
    EXPECT_FALSE(crumbs->upButton()->isEnabled());
}

// The fallback to the top folder belongs to the initial path alone. A later load of a missing
// folder reports an error and leaves the listing as it was.
TEST_F(FileBrowserTest, AMissingFirstFolderFallsBackOnce)
{
    FileBrowserInputs in = inputs();
    in.initialPath = QStringLiteral("gone");
    start(in);
    EXPECT_EQ(notices, QStringList({"That folder is no longer there. Showing the top folder."}));
    EXPECT_EQ(state().path(), QString());
    ASSERT_TRUE(state().listing());
    run(state().load(QStringLiteral("gone")));
    const QString fallback =
        QStringLiteral("That folder is no longer there. Showing the top folder.");
    EXPECT_EQ(notices.count(fallback), 1);
    ASSERT_TRUE(state().error().has_value());
    EXPECT_EQ(notices.last(), *state().error()); // with a listing on screen, a notice says it
    EXPECT_EQ(state().path(), QString());        // the listing stays
    // Another missing folder never falls back.
    browser = std::make_unique<FileBrowser>(surfaces());
    in.initialPath = QString();
    start(in);
    run(state().load(QStringLiteral("elsewhere")));
    // Still 1, not 0: notices are kept by the fixture across both browsers, and the one counted
    // came from the first.
    EXPECT_EQ(notices.count(fallback), 1);
}

// Covers both owners of the scope: with the selector shown the browser switches by itself, without
// it the browser hands the choice to its host.
TEST_F(FileBrowserTest, ScopeSwitchInTheTabAndInTheSection)
{
    start();
    state().changeScope(FileScope::shared);
    // Checked before any event is processed: the old listing goes at the moment of the switch, so
    // workspace rows do not stand under the shared scope while the new load runs.
    EXPECT_FALSE(state().listing().has_value());
    settle();
    EXPECT_EQ(state().scope(), FileScope::shared);
    EXPECT_EQ(paths(), QStringList({"team.csv"}));
    EXPECT_EQ(browser->findChild<QLabel *>("file-browser-scope-info")->text(),
              QStringLiteral("Shared with other bot computers"));

    QList<FileScope> handed;
    FileBrowserInputs in = inputs();
    in.showScopeSelector = false;
    in.showHeader = true;
    in.onScopeChanged = [&](FileScope scope) { handed << scope; };
    browser = std::make_unique<FileBrowser>(surfaces());
    start(in);
    // Counted after start(), so the requests of the first load are not mistaken for a reaction to
    // changeScope().
    const int requests = int(server.requests().size());
    state().changeScope(FileScope::shared);
    EXPECT_EQ(handed, QList<FileScope>({FileScope::shared}));
    // The browser stays in the workspace and sends nothing; the switch reaches the host through
    // onScopeChanged instead.
    EXPECT_EQ(state().scope(), FileScope::workspace);
    EXPECT_EQ(int(server.requests().size()), requests);
    EXPECT_TRUE(browser->findChild<QWidget *>("workspace-topbar")->isVisible());
}

// A load begun for one bot must not change the view after the browser has moved to another bot.
TEST_F(FileBrowserTest, LateAnswersChangeNothing)
{
    start();
    tokenHold = Completion<bool>();
    // Detached, because awaiting it here would block: the load is parked on the token until the
    // hold completes further down.
    home_tasks::detach(state().load(QStringLiteral("a")), "test load");
    const Completion<bool> hold = *tokenHold;
    // Cleared so that the loads for Ada read their token without waiting and settle() can finish.
    // The copy above still releases the old load.
    tokenHold.reset();
    FileBrowserInputs other = inputs();
    other.bot = test::namedBot("ada", "Ada");
    browser->setInputs(other);
    settle();
    hold.complete(true);
    // Gives the released load time to run on; without the wait the checks could pass simply
    // because its answer had not arrived yet.
    QTest::qWait(50);
    settle();
    EXPECT_EQ(state().path(), QString());
    EXPECT_TRUE(paths().isEmpty());

    // Becoming active again reloads the folder shown, not the first one.
    FileBrowserInputs back = inputs();
    back.initialPath = QStringLiteral("a/b");
    browser->setInputs(back);
    settle();
    EXPECT_EQ(state().path(), QStringLiteral("a/b"));
    // Moves away from the initial path a/b, so the folder shown after reactivation tells the two
    // apart: "a" means the current path was kept.
    run(state().load(QStringLiteral("a")));
    back.active = false;
    browser->setInputs(back);
    back.active = true;
    browser->setInputs(back);
    settle();
    EXPECT_EQ(state().path(), QStringLiteral("a"));
}

// Neighbours are the files of the listing without its folders, and each loads its bytes when
// asked.
TEST_F(FileBrowserTest, ViewingGivesTheFolderFilesAsNeighbours)
{
    start();
    run(state().openEntry(entry("report.pdf")));
    ASSERT_EQ(viewed.size(), 1);
    const DocumentViewerRequest &request = viewed.first();
    EXPECT_EQ(request.bytes, kPdf);
    ASSERT_TRUE(request.siblings);
    QStringList names;
    for (const ViewerFile &file : *request.siblings)
        names << file.name;
    EXPECT_EQ(names, QStringList({"notes.md", "report.pdf"}));
    // The folder "a" is left out, so report.pdf has index 1 here although it is third in the
    // listing.
    EXPECT_EQ(request.siblingIndex, 1);
    ASSERT_TRUE(request.chatContext);
    EXPECT_EQ(request.chatContext->scope, QStringLiteral("workspace"));
    EXPECT_EQ(request.chatContext->path, QStringLiteral("report.pdf"));
    EXPECT_EQ(test::await((*request.siblings)[0].load()), QByteArray("# Notes"));

    FileBrowserInputs away = inputs();
    away.active = false;
    // Going inactive cuts the neighbours off. Their load functions are still held by the request
    // but now throw instead of fetching.
    browser->setInputs(away);
    try {
        test::await((*request.siblings)[0].load());
        ADD_FAILURE() << "a neighbour loaded after the browser moved on";
    } catch (const UserFacingError &error) {
        EXPECT_EQ(error.message(), QStringLiteral("The folder is no longer open."));
    }
}

// Covers a cancelled panel, a single file and a folder, which is saved as an archive under the
// folder's name plus .zip.
TEST_F(FileBrowserTest, DownloadWritesTheChosenPathAndSaysSo)
{
    start();
    run(state().download(entry("report.pdf")));
    EXPECT_EQ(suggestions, QStringList({"report.pdf"}));
    EXPECT_TRUE(notices.isEmpty()); // a cancelled panel does nothing

    saveAnswer = dir.filePath(QStringLiteral("saved.pdf"));
    run(state().download(entry("report.pdf")));
    QFile saved(*saveAnswer);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_EQ(saved.readAll(), kPdf);
    EXPECT_EQ(notices.last(), QStringLiteral("Saved report.pdf."));

    saveAnswer = dir.filePath(QStringLiteral("a.zip"));
    run(state().download(entry("a")));
    EXPECT_EQ(suggestions.last(), QStringLiteral("a.zip"));
    EXPECT_EQ(notices.last(), QStringLiteral("Saved a.zip."));
    EXPECT_TRUE(QFile::exists(*saveAnswer));
    // The exact directory listing also proves that no visible working file is left next to the two
    // results.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList({"a.zip", "saved.pdf"}));
}

// Parks an archive in the token read to look at it while it runs, then destroys the browser under
// it.
TEST_F(FileBrowserTest, FolderArchiveShowsProgressAndClosingCancelsIt)
{
    start();
    saveAnswer = dir.filePath(QStringLiteral("a.zip"));
    tokenHold = Completion<bool>();
    home_tasks::detach(state().download(entry("a")), "test archive");
    // Waits for the count instead of calling settle(), which would wait for this same count to
    // return to zero.
    ASSERT_TRUE(test::processEventsUntil([&] { return state().folderDownloadsRunning() == 1; }));
    QCoreApplication::processEvents();
    FileBrowserRow *folder = row("file-row-workspace-a");
    ASSERT_TRUE(folder);
    EXPECT_TRUE(folder->archiveRing()->isVisibleTo(folder));
    EXPECT_EQ(folder->archiveRing()->toolTip(), QStringLiteral("Preparing zip…"));
    EXPECT_FALSE(state().overflowFlags(entry("a")).canDownload);
    // A second archive of the same folder is refused silently.
    test::await(state().download(entry("a")));
    // Still one suggestion: the refused call returned before a second save panel was opened.
    EXPECT_EQ(suggestions.size(), 1);

    // The browser goes before the hold completes, so the download resumes without it. The token
    // coroutine belongs to the fixture and is still valid then.
    browser.reset();
    tokenHold->complete(true);
    QTest::qWait(50);
    // Hidden files are included, so a dot-named partial file would be noticed as well.
    EXPECT_TRUE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).isEmpty());
}

// Goes through the outcomes of an upload in turn. The steps build on each other, since files
// stored, counters and the last answers carry over.
TEST_F(FileBrowserTest, UploadNamesConflictsAndStorage)
{
    start();
    localBytes = "hello";
    // The backslash counts as a separator too, so the uploaded name is a.txt and not the whole
    // path.
    openAnswer = QStringLiteral("C:\\dir\\a.txt");
    run(state().upload());
    EXPECT_TRUE(files.hasFile("nova", "workspace", "a.txt"));
    EXPECT_EQ(notices.last(), QStringLiteral("Uploaded a.txt."));
    EXPECT_EQ(filesChanged, 1);
    EXPECT_TRUE(paths().contains("a.txt"));

    // The name "a" meets the existing folder and is refused with a notice; a replace question is
    // asked just for files.
    openAnswer = QStringLiteral("/tmp/a");
    run(state().upload());
    EXPECT_EQ(notices.last(), QStringLiteral("A folder with that name already exists."));

    openAnswer = QStringLiteral("/tmp/notes.md");
    // The first attempt answers no, the second yes. The recorded upload carries true beside its
    // name, and the stored bytes are the new ones.
    askAnswer = false;
    run(state().upload());
    EXPECT_EQ(asked.last(), QString::fromUtf8("replace-file|Replace this file?|A file named "
                                              "“notes.md” already exists in this folder.|Replace"));
    askAnswer = true;
    run(state().upload());
    EXPECT_EQ(files.uploads().last(), (QPair<QString, bool>("notes.md", true)));
    EXPECT_EQ(files.fileBytes("nova", "workspace", "notes.md"), QByteArray("hello"));

    // What remains after the last separator is ".." in the first path and a single blank in the
    // second; both are refused as names.
    for (const char *bad : {"/tmp/..", "C:\\dir\\ "}) {
        openAnswer = QString::fromUtf8(bad);
        run(state().upload());
        EXPECT_EQ(state().error(), QStringLiteral("This file name is invalid.")) << bad;
    }
    openAnswer = QStringLiteral("/tmp/huge.bin");
    // One byte over 10,485,760. localBytes is still "hello", so it is the reported length that
    // decides.
    localLength = 10'485'761;
    run(state().upload());
    EXPECT_EQ(state().error(), QStringLiteral("Files must be 10 MB or smaller."));
    // Without the reset the next upload would be refused for its size and not reach the quota.
    localLength.reset();

    // The count is taken before the attempt, and one more afterwards shows that the request
    // reached the server, so the refusal came from there and not from a local check.
    const int uploads = int(files.uploads().size());
    files.setQuota(10);
    openAnswer = QStringLiteral("/tmp/new.txt");
    run(state().upload());
    EXPECT_EQ(int(files.uploads().size()), uploads + 1);
    // The notice has a key, stays for 8000 ms and offers a button; calling its action below must
    // reach onManageStorage.
    EXPECT_EQ(keyedNotices.last(), QStringLiteral("file-storage-full|8000|Manage storage"));
    EXPECT_EQ(notices.last(), QStringLiteral("Your storage is full."));
    ASSERT_TRUE(noticeAction);
    noticeAction();
    EXPECT_EQ(manageStorage, 1);
    EXPECT_EQ(filesChanged, 3);
}

// The question names the pool the file would vanish from, and a deletion is followed by a reload,
// since the row is gone afterwards.
TEST_F(FileBrowserTest, DeleteAsksWithThePoolAndReloads)
{
    start();
    askAnswer = false;
    run(state().deleteEntry(entry("notes.md")));
    EXPECT_EQ(asked.last(),
              QString::fromUtf8("delete-file|Delete file permanently?|Permanently delete "
                                "“notes.md” from Nova’s private workspace? This cannot be "
                                "undone.|Delete"));
    // A declined question must release the pending mark, otherwise the entry would stay blocked
    // for another try.
    EXPECT_FALSE(state().isDeletePending(entry("notes.md")));
    EXPECT_TRUE(files.hasFile("nova", "workspace", "notes.md"));

    askAnswer = true;
    run(state().deleteEntry(entry("notes.md")));
    EXPECT_FALSE(files.hasFile("nova", "workspace", "notes.md"));
    EXPECT_EQ(notices.last(), QStringLiteral("Deleted notes.md."));
    EXPECT_FALSE(paths().contains("notes.md"));

    state().changeScope(FileScope::shared);
    // changeScope() has dropped the listing, and entry() needs one, so the shared folder must be
    // loaded first.
    settle();
    askAnswer = false;
    run(state().deleteEntry(entry("team.csv")));
    // Compares the end of the question, where the shared scope adds its warning about other bot
    // computers.
    EXPECT_TRUE(asked.last().endsWith(QString::fromUtf8(
        "from the shared folder? This cannot be undone. Other bot computers using the shared "
        "folder will lose access too.|Delete")));
}

// Builds a source whose id is "s-" plus its path, for example s-a/b/c/deep.txt, so a test can tell
// from the id which source was touched. reference defaults to "path", the kind that takes part in
// matching.
KnowledgeSourceReference knowledgeSource(const char *scope, std::optional<QString> bot,
                                         const char *path, const char *kind, bool enabled,
                                         const char *reference = "path")
{
    KnowledgeSourceReference source;
    source.id = QStringLiteral("s-") + QString::fromUtf8(path);
    source.scope = QString::fromUtf8(scope);
    source.botId = std::move(bot);
    source.path = QString::fromUtf8(path);
    source.targetKind = QString::fromUtf8(kind);
    source.enabled = enabled;
    source.referenceKind = QString::fromUtf8(reference);
    return source;
}

// The label for a/b/c/deep.txt depends on whether an enabled path source of the same scope and bot
// covers it, either as the file itself or as a folder above it.
TEST_F(FileBrowserTest, KnowledgeMatchesByPoolAndPath)
{
    struct Case {
        const char *name;
        KnowledgeSourceReference source;
        const char *label;
    };
    const QString novaId = QStringLiteral("nova");
    // The folder a/b/c/de is a textual prefix of a/b/c/deep.txt but not its parent, so matching
    // has to respect whole path segments. An empty path stands for the root and covers the whole
    // pool, but just that of its own scope and bot.
    const std::vector<Case> cases = {
        {"enabled folder covering", knowledgeSource("workspace", novaId, "a/b", "folder", true),
         "Already in Knowledge"},
        {"empty path covers the pool", knowledgeSource("workspace", novaId, "", "folder", true),
         "Already in Knowledge"},
        {"folder of a prefix that is no parent",
         knowledgeSource("workspace", novaId, "a/b/c/de", "folder", true), "Add to Knowledge"},
        {"enabled file", knowledgeSource("workspace", novaId, "a/b/c/deep.txt", "file", true),
         "Already in Knowledge"},
        {"disabled file", knowledgeSource("workspace", novaId, "a/b/c/deep.txt", "file", false),
         "Add to Knowledge"},
        {"another bot", knowledgeSource("workspace", QStringLiteral("ada"), "", "folder", true),
         "Add to Knowledge"},
        {"shared pool", knowledgeSource("shared", std::nullopt, "", "folder", true),
         "Add to Knowledge"},
        {"attachment", knowledgeSource("workspace", novaId, "", "folder", true, "attachment"),
         "Add to Knowledge"},
    };
    for (const Case &c : cases) {
        // Set before the browser starts, since the sources are fetched during its first load.
        sources = {c.source};
        browser = std::make_unique<FileBrowser>(surfaces());
        FileBrowserInputs in = inputs();
        in.initialPath = QStringLiteral("a/b/c");
        start(in);
        EXPECT_EQ(state().knowledgeActionLabel(entry("a/b/c/deep.txt")), QString::fromUtf8(c.label))
            << c.name;
    }

    // A disabled file source is enabled again, not created anew.
    sources = {knowledgeSource("workspace", novaId, "a/b/c/deep.txt", "file", false)};
    browser = std::make_unique<FileBrowser>(surfaces());
    FileBrowserInputs in = inputs();
    in.initialPath = QStringLiteral("a/b/c");
    start(in);
    run(state().addToKnowledge(entry("a/b/c/deep.txt")));
    // The id comes from the listed source, and an empty created list shows that no second source
    // for the same path was made.
    EXPECT_EQ(enabledSources, QStringList({"s-a/b/c/deep.txt"}));
    EXPECT_TRUE(created.isEmpty());
    EXPECT_EQ(notices.last(), QStringLiteral("Added deep.txt to Knowledge. Indexing has started."));
    EXPECT_EQ(state().knowledgeActionLabel(entry("a/b/c/deep.txt")),
              QStringLiteral("Already in Knowledge"));

    // A new source takes the first 80 code points of the name and the whole path.
    const QString longName = QString(79, QLatin1Char('n')) + QString::fromUtf8("😀tail.md");
    // The name is 79 letters, an emoji and "tail.md". The emoji is one code point but two UTF-16
    // units, so the first 80 code points take 81 units; a cut after 80 units would split the pair.
    files.addFile("nova", "workspace", longName, "x");
    sources.clear();
    browser = std::make_unique<FileBrowser>(surfaces());
    start();
    run(state().addToKnowledge(entry(longName)));
    ASSERT_EQ(created.size(), 1);
    EXPECT_EQ(created.first(), QString(79, QLatin1Char('n')) + QString::fromUtf8("😀") +
                                   QStringLiteral("|workspace|nova|") + longName +
                                   QStringLiteral("|file"));
}

// The list is meant to hold widgets for what is visible, not for its whole length; the checks
// compare both numbers.
TEST_F(FileBrowserTest, AListOfTenThousandBuildsAScreenful)
{
    // Zero padding to five digits makes name order equal number order, so row 9000 is f09000.txt.
    for (int i = 0; i < 10'000; ++i)
        files.addFile("nova", "shared", QStringLiteral("bulk/f%1.txt").arg(i, 5, 10, QChar('0')),
                      "x");
    FileBrowserInputs in = inputs();
    in.initialScope = FileScope::shared;
    in.initialPath = QStringLiteral("bulk");
    start(in);
    ASSERT_TRUE(state().listing());
    ASSERT_EQ(state().listing()->entries.size(), 10'000);
    EXPECT_EQ(browser->list()->rowCount(), 10'000);
    // The exact number depends on window and row height, so the test sets a generous upper limit.
    EXPECT_LT(browser->list()->builtRows().size(), 40);
    browser->list()->ensureRowVisible(9'000);
    QCoreApplication::processEvents();
    EXPECT_TRUE(row("file-row-shared-bulk/f09000.txt"));
    // Counts the row widgets that exist under the browser, not just those in builtRows();
    // scrolling far must not leave the earlier ones piling up.
    EXPECT_LT(browser->findChildren<FileBrowserRow *>().size(), 60);
}

// A hundred thousand entries: in one page the reply passes the 10 MB a reply may have and the
// folder says so; over pages through "Load more" all of them arrive while the event loop keeps
// turning, and only a screenful of rows exists wherever the list is scrolled.
TEST_F(FileBrowserTest, AListOfAHundredThousandStaysWindowed)
{
    // Six digits keep the names in number order up to f099999, so an index can be turned into a
    // row name below.
    for (int i = 0; i < 100'000; ++i)
        files.addFile("nova", "shared", QStringLiteral("huge/f%1.txt").arg(i, 6, 10, QChar('0')),
                      "x");
    FileBrowserInputs in = inputs();
    in.initialScope = FileScope::shared;
    in.initialPath = QStringLiteral("huge");
    // Pages of this size take a while to build, send and read under the sanitizers.
    const auto idle = [&] {
        // Waits up to two minutes for the file loads alone, where settle() allows 30 seconds.
        ASSERT_TRUE(test::processEventsUntil(
            [&] { return !state().isLoading() && !state().isLoadingMore(); }, 120'000));
    };
    // Done by hand instead of through start(), which would apply the shorter limit of settle().
    browser->setInputs(std::move(in));
    browser->show();
    idle();
    EXPECT_EQ(title(), QStringLiteral("Could not load this folder"));
    EXPECT_EQ(text(), QString::fromUtf8("The server response exceeds Orvo’s 10 MB limit."));

    // 100,000 entries make four pages of 25,000. The refresh brings the first, and the loop below
    // clicks for the other three.
    files.setPageSize(25'000);
    int turns = 0;
    // The timer fires only while the event loop turns, so its count shows that reading the pages
    // did not block the interface throughout.
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++turns; });
    ticker.start(1);
    run(state().refreshFilesAndKnowledge());
    for (int page = 1; page < 4; ++page) {
        // A cursor must be left before each click, and none may be left after the fourth page.
        ASSERT_TRUE(state().listing() && state().listing()->nextCursor) << page;
        browser->list()->loadMoreButton()->click();
        idle();
    }
    ticker.stop();
    EXPECT_GT(turns, 1);
    ASSERT_EQ(state().listing()->entries.size(), 100'000);
    EXPECT_FALSE(state().listing()->nextCursor);
    EXPECT_EQ(browser->list()->rowCount(), 100'000);
    EXPECT_LT(browser->list()->builtRows().size(), 40);
    // Jumps to the middle, to the last row and back to the first, so the window of rows is rebuilt
    // in both directions and at both ends.
    for (const int index : {50'000, 99'999, 0}) {
        browser->list()->ensureRowVisible(index);
        QCoreApplication::processEvents();
        EXPECT_TRUE(
            row(QStringLiteral("file-row-shared-huge/f%1.txt").arg(index, 6, 10, QChar('0'))))
            << index;
    }
    EXPECT_LT(browser->findChildren<FileBrowserRow *>().size(), 60);
}

// Tab goes down the screen: the scope selector (its checked segment; arrows choose within it),
// the strip's actions, the crumbs, then each row with its buttons, also after the rows were
// reused for other entries while scrolling.
TEST_F(FileBrowserTest, TabWalksTheStripTheCrumbsAndTheRowsInOrder)
{
    // Together with the folder c from SetUp the listing has 301 rows. c is row 0, so file number n
    // stands at row n + 1.
    for (int i = 0; i < 300; ++i)
        files.addFile("nova", "workspace", QStringLiteral("a/b/f%1.txt").arg(i, 3, 10, QChar('0')),
                      "x");
    FileBrowserInputs in = inputs();
    in.initialPath = QStringLiteral("a/b");
    start(in);
    QApplication::setActiveWindow(browser.get());
    // Focus widgets and Tab need an active window, so the test stops here if the platform does not
    // grant one.
    ASSERT_TRUE(QTest::qWaitForWindowActive(browser.get()));
    // Notes the accessible name of the focused widget, then presses Tab on it, steps times in all.
    // If nothing has focus it notes "(none)" and sends the key to the browser, so a gap in the
    // chain shows in the result.
    const auto walk = [&](QWidget *from, int steps) {
        from->setFocus(Qt::TabFocusReason);
        QStringList names;
        for (int i = 0; i < steps; ++i) {
            QWidget *focused = QApplication::focusWidget();
            names << (focused ? focused->accessibleName() : QStringLiteral("(none)"));
            QTest::keyClick(focused ? focused : browser.get(), Qt::Key_Tab);
        }
        return names;
    };
    QWidget *selector = browser->findChild<QWidget *>(QStringLiteral("bot-file-scope-selector"));
    ASSERT_TRUE(selector);
    // "Workspace" comes twice: first the scope segment, then the root crumb. The folder row c
    // offers no Delete, so its stops are the row, Download and the menu button.
    EXPECT_EQ(walk(selector->findChildren<QToolButton *>().first(), 12),
              QStringList({"Workspace", "Refresh files", "Upload files", "Up one folder",
                           "Workspace", "a", "b", "c", "Download c", "More file actions",
                           "f000.txt", "Download f000.txt"}));

    // Far down the list every row was reused at least once.
    browser->list()->ensureRowVisible(250);
    // Row 250 is f249.txt, because the folder c takes row 0. The event turn lets the list build
    // the rows before one is looked up.
    QCoreApplication::processEvents();
    FileBrowserRow *far = row(QStringLiteral("file-row-workspace-a/b/f249.txt"));
    ASSERT_TRUE(far);
    // A file row has four stops: the row, Download, Delete and the menu button. Nine steps cover
    // two rows and the start of the third.
    EXPECT_EQ(walk(far, 9), QStringList({"f249.txt", "Download f249.txt", "Delete f249.txt",
                                         "More file actions", "f250.txt", "Download f250.txt",
                                         "Delete f250.txt", "More file actions", "f251.txt"}));
    // The arrows move between rows, bringing the next one into view.
    row(QStringLiteral("file-row-workspace-a/b/f251.txt"))->setFocus(Qt::TabFocusReason);
    // Sent to whatever has focus, which the line before has just made the row of f251.txt.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Up);
    EXPECT_EQ(QApplication::focusWidget()->objectName(),
              QStringLiteral("file-row-workspace-a/b/f250.txt"));
}

// A name with a direction control character must be visible as such in the list and must not reach
// the save panel unchanged.
TEST_F(FileBrowserTest, HostileNamesShowVisiblyAndSaveSafely)
{
    // U+202E turns the text after it right to left, so this .exe would read like "evilexe.txt" on
    // screen.
    const QString hostile = QString::fromUtf8("evil\u202Etxt.exe");
    files.addFile("nova", "workspace", hostile, "x");
    start();
    // The object name keeps the raw file name, so the entry can still be addressed; the
    // replacement character appears in the displayed name.
    FileBrowserRow *shown = row(QStringLiteral("file-row-workspace-") + hostile);
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->accessibleName(), QString::fromUtf8("evil\uFFFDtxt.exe"));
    // saveAnswer is empty, so the panel counts as cancelled and just the suggested name is of
    // interest.
    run(state().download(entry(hostile)));
    ASSERT_EQ(suggestions.size(), 1);
    EXPECT_FALSE(suggestions.first().contains(QChar(0x202E)));
}

} // namespace
} // namespace orvo

namespace orvo {
namespace {

// Nova's Files tab in a folder, a folder's archive being prepared and a file's menu open;
// ORVO_UPDATE_DOCS_IMAGES=1 saves it as docs/file-browser.png.
TEST_F(FileBrowserTest, DrawsAFolderWithAnArchiveAndAMenu)
{
    // As the program shows it: with the application's theme.
    design::applyDesignTheme(*qApp, design::buildOrvoDesignTheme());
    // Sizes are spread so that the rows show different units.
    files.addFile("nova", "workspace", "Reports/Q3 summary.pdf", QByteArray(48'213, 'p'));
    files.addFile("nova", "workspace", "Reports/Launch plan.docx", QByteArray(12'908, 'd'));
    files.addFile("nova", "workspace", "Reports/Pricing model.xlsx", QByteArray(9'771, 'x'));
    files.addFile("nova", "workspace", "Reports/Board update.pptx", QByteArray(220'114, 's'));
    files.addFile("nova", "workspace", "Reports/Usage chart.png", QByteArray(31'502, 'i'));
    // 12 * 1024 * 1024 bytes, over the 10 MB limit, so the picture includes a file that is too
    // large to download.
    files.addFile("nova", "workspace", "Reports/Full scans.pdf", QByteArray(12'582'912, 'f'));
    // The longer paths make the folders 2026 and Archive appear among the files.
    files.addFile("nova", "workspace", "Reports/2026/March/Survey results.csv", "a,b\n");
    files.addFile("nova", "workspace", "Reports/Archive/Old campaign.zip", "zip");
    FileBrowserInputs in = inputs();
    in.initialPath = QStringLiteral("Reports");
    browser->resize(900, 620);
    start(in);
    saveAnswer = dir.filePath(QStringLiteral("2026.zip"));
    // Set after start(), so the folder itself loads normally and just the archive is held while
    // the picture is taken.
    tokenHold = Completion<bool>();
    home_tasks::detach(state().download(entry("Reports/2026")), "test archive");
    ASSERT_TRUE(test::processEventsUntil([&] { return state().folderDownloadsRunning() == 1; }));
    FileBrowserRow *pdf = row("file-row-workspace-Reports/Q3 summary.pdf");
    ASSERT_TRUE(pdf);
    // Puts the row into its hovered state without a mouse, so it is drawn that way in the picture.
    state().setHoveredPath(pdf->inputs().entry.path);
    QCoreApplication::processEvents();
    // A global point on the row's lower edge, 40 pixels in from the right, at which the menu is
    // asked to open.
    const QPoint at = pdf->mapToGlobal(QPoint(pdf->width() - 40, pdf->height()));
    // Detached so that the test can go on and grab the menu while it is open.
    home_tasks::detach(state().showFileActions(pdf->inputs().entry, at), "test menu");
    QWidget *menu = nullptr;
    // The menu is a top-level window and not a child of the browser, so it is searched for among
    // the application's windows.
    ASSERT_TRUE(test::processEventsUntil([&] {
        for (QWidget *top : QApplication::topLevelWidgets())
            if (top->objectName() == QStringLiteral("file-action-menu") && top->isVisible())
                menu = top;
        return menu != nullptr;
    }));
    QTest::qWait(200); // the menu's and the ring's first frames
    QImage image = browser->grab().toImage();
    {
        // grab() draws the browser and its children and leaves the separate menu window out, so
        // the menu is painted in at its place. The block ends the painter before the image is used
        // again.
        QPainter painter(&image);
        const QPoint local = browser->mapFromGlobal(menu->mapToGlobal(QPoint(0, 0)));
        painter.drawPixmap(local * browser->devicePixelRatio(), menu->grab());
    }
    EXPECT_EQ(row("file-row-workspace-Reports/2026")->archiveRing()->toolTip(),
              QStringLiteral("Preparing zip…"));
    // Closes the menu before the test releases the archive and ends.
    QTest::keyClick(menu, Qt::Key_Escape);
    const QString sourceDir = qEnvironmentVariable("ORVO_TEST_SOURCE_DIR");
    // Both variables are needed for writing. Without them the drawing above still runs and just
    // the saving is skipped.
    if (qEnvironmentVariable("ORVO_UPDATE_DOCS_IMAGES") == QStringLiteral("1") &&
        !sourceDir.isEmpty()) {
        QDir(sourceDir).mkpath(QStringLiteral("docs"));
        EXPECT_TRUE(image.save(sourceDir + QStringLiteral("/docs/file-browser.png")));
    }
    // The hold must complete before settle(), which otherwise waits in vain for the running
    // archive until its time limit.
    tokenHold->complete(true);
    settle();
}

} // namespace
} // namespace orvo
