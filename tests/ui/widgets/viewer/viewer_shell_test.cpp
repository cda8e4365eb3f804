/*
 * Drives a ViewerShell, and in places a bare ViewerSidebar, through key presses and button clicks,
 * and checks what reaches the view, the screen, the preferences and the disk. The fixture builds
 * the shell's inputs around a fake view that reports configured values and logs the calls it gets.
 * Asynchronous work such as loading a sibling or forwarding waits on a gate that the test
 * completes, which fixes the order of events. Tests set the config before they show a shell,
 * because the view copies it when it is created. Preferences and temporary files live in
 * directories that belong to one test.
 */
#include "ui/widgets/viewer/viewer_shell.h"

#include "core/completion.h"
#include "services/viewer/viewer_temp_files.h"
#include "ui/design/theme.h"
#include "ui/widgets/viewer/viewer_find_bar.h"
#include "ui/widgets/viewer/viewer_questions.h"
#include "ui/widgets/viewer/viewer_sidebar.h"
#include "ui/widgets/viewer/viewer_toolbar.h"

#include "support/async.h"
#include "support/temp_dir.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <stdexcept>

namespace orvo {
namespace {

// What the fake view reports about itself. The defaults describe a plain view without tabs, find,
// pages, zoom or paper, so a test switches on just the features it is about.
struct ShellTestConfig {
    int tabs = 0;
    bool find = false;
    std::optional<int> page;
    std::optional<int> pageCount;
    bool pageCountFinal = true;
    bool zoom = false;
    double zoomValue = 1.0;
    double minZoom = 0.5;
    double maxZoom = 4.0;
    std::optional<PaperFormat> paper;
    int matches = 0;
};

// Records every action the shell calls; its values come from the config.
class ShellTestView : public ViewerView {
public:
    // The config is copied, so later changes reach only views created afterwards. The two logs are
    // shared with the fixture and can still be read once the view is gone.
    ShellTestView(ViewerDocument document, ShellTestConfig config, std::shared_ptr<QStringList> log,
                  std::shared_ptr<QStringList> disposed)
        : m_document(std::move(document)), m_config(config), m_log(std::move(log)),
          m_disposed(std::move(disposed))
    {}
    QList<ViewerSidebarTab> sidebarTabs() const override
    {
        QList<ViewerSidebarTab> tabs;
        // The label gets the given parent, so Qt's ownership deletes it with that parent.
        for (int i = 0; i < m_config.tabs; ++i)
            tabs.append(ViewerSidebarTab{QStringLiteral("Tab %1").arg(i), [](QWidget *parent) {
                                             return new QLabel(QStringLiteral("content"), parent);
                                         }});
        return tabs;
    }
    bool supportsFind() const override { return m_config.find; }
    int matchCount() const override { return m_config.matches; }
    // The call is only logged. matchCount() stays at the configured number whatever the query is,
    // so a test that steps through matches sets that number itself.
    void find(const QString &query) override { *m_log << QStringLiteral("find:") + query; }
    void nextMatch() override { *m_log << QStringLiteral("next"); }
    void previousMatch() override { *m_log << QStringLiteral("previous"); }
    QWidget *buildBody(QWidget *parent, ViewerHost &) override
    {
        // The body shows the document's bytes as text, which lets bodyText() tell which file is on
        // screen. The object name is what it searches for.
        auto *body = new QLabel(QString::fromUtf8(m_document.bytes), parent);
        body->setObjectName(QStringLiteral("shell-test-body"));
        return body;
    }
    std::optional<int> page() const override { return m_config.page; }
    std::optional<int> pageCount() const override { return m_config.pageCount; }
    bool pageCountFinal() const override { return m_config.pageCountFinal; }
    void goToPage(int page) override { *m_log << QStringLiteral("page:%1").arg(page); }
    bool supportsZoom() const override { return m_config.zoom; }
    double zoom() const override { return m_config.zoomValue; }
    double minZoom() const override { return m_config.minZoom; }
    double maxZoom() const override { return m_config.maxZoom; }
    // Four fixed decimals make the entries comparable as text: 1.2 is logged as "zoom:1.2000".
    // zoom() keeps its configured value, so a second step would start from the same zoom as the
    // first.
    void setZoom(double zoom) override { *m_log << QStringLiteral("zoom:%1").arg(zoom, 0, 'f', 4); }
    std::optional<PaperFormat> paperFormat() const override { return m_config.paper; }
    PaperMode paperMode() const override { return m_mode; }
    void setPaperMode(PaperMode mode) override
    {
        // The mode is stored before changed() is emitted, so a listener that asks paperMode() in
        // its slot gets the new value.
        m_mode = mode;
        *m_log << QStringLiteral("paper:") + paperModeName(mode);
        emit changed();
    }
    // Logs the file name, so a test can see which document's view was retired and that it happened
    // once.
    void dispose() override { *m_disposed << m_document.filename; }

private:
    ViewerDocument m_document;
    ShellTestConfig m_config;
    std::shared_ptr<QStringList> m_log;
    std::shared_ptr<QStringList> m_disposed;
    PaperMode m_mode = PaperMode::paper;
};

// A file load that a test finishes by hand: true delivers the bytes, false throws as a failed read
// would. The parameters are taken by value because the coroutine outlives the call that started
// it.
QCoro::Task<QByteArray> shellTestLoad(Completion<bool> gate, QByteArray bytes)
{
    const bool ok = co_await gate.wait();
    if (!ok)
        throw std::runtime_error("load failed");
    co_return bytes;
}

// Makes the directory only after the gate opens, which leaves the test room to destroy the shell
// in between. The gate's answer is not looked at.
QCoro::Task<QString> shellTestDirectory(Completion<bool> gate, QString directory)
{
    co_await gate.wait();
    QDir().mkpath(directory);
    co_return directory;
}

// The call is logged before the wait. QCoro tasks start running at once, so the log shows a
// forward that is still unanswered, and a second one would show up as a second entry.
QCoro::Task<bool> shellTestForward(Completion<bool> gate, std::shared_ptr<QStringList> log,
                                   QString name)
{
    *log << QStringLiteral("forward:") + name;
    const bool answer = co_await gate.wait();
    co_return answer;
}

// Finds the open question among the top-level windows, or returns null. Hidden dialogs are passed
// over, so one that was already answered is not mistaken for a new one.
QDialog *shellTestQuestion()
{
    for (QWidget *widget : QApplication::topLevelWidgets())
        if (widget->objectName() == QLatin1String(kViewerQuestionName) && widget->isVisible())
            return static_cast<QDialog *>(widget);
    return nullptr;
}

// Finds a button by its accessible name, or returns null when none is shown, which is how tests
// check that a button is absent. Visibility is judged relative to root, so root itself need not be
// on screen.
QAbstractButton *shellTestButton(const QWidget &root, const QString &name)
{
    for (QAbstractButton *button : root.findChildren<QAbstractButton *>())
        if (button->accessibleName() == name && button->isVisibleTo(&root))
            return button;
    return nullptr;
}

// Holds what one test needs around a shell. GoogleTest makes a new fixture object for each test,
// so the counters, logs and directories start fresh, but within a test that loops over cases they
// carry over and must be cleared by hand.
class ViewerShellTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        design::applyDesignTheme(*qApp, design::buildOrvoDesignTheme());
        ASSERT_TRUE(m_prefsDir.isValid() && m_tempDir.isValid());
        // The path is copied into the lambda, which therefore does not depend on this local
        // variable.
        const QString prefsPath = m_prefsDir.path();
        m_prefs = std::make_unique<FileViewerPrefs>([prefsPath] { return prefsPath; });
        const QString tempPath = m_tempDir.path();
        // This lookup is static and so shared by the whole process, which is why TearDown has to
        // put it back.
        ViewerTempFiles::setSharedDirectoryLookup([tempPath] { return tempPath; });
    }
    void TearDown() override
    {
        // The shell goes first, while the preferences that its inputs point to are still alive.
        m_shell.reset();
        ViewerTempFiles::shared().deleteAll();
        // Restored last: the directory in m_tempDir is removed with the fixture, and a later test
        // in this process must not be sent there.
        ViewerTempFiles::setSharedDirectoryLookup([] { return QDir::tempPath(); });
    }

    // Builds the inputs most tests start from. Siblings, forwarding, sharing and saving are left
    // unset, and tests add them to the returned value.
    ViewerShellInputs inputs(const QString &name, QByteArray bytes)
    {
        ViewerShellInputs in;
        in.filename = name;
        in.bytes = std::move(bytes);
        in.prefs = m_prefs.get();
        // The config is read when the view is created, not when the inputs are made. A view
        // created by a step to a sibling therefore gets the config as it stands at that moment.
        in.createView = [this](const ViewerDocument &document) {
            return std::make_unique<ShellTestView>(document, config, log, disposed);
        };
        in.openWithDefaultApp = [this](const QString &path) {
            // The path is recorded before the possible throw, so opened lists attempts, including
            // those that fail.
            opened << path;
            if (!launcherAnswers)
                throw std::runtime_error("no app");
        };
        return in;
    }

    // Replaces the current shell with a new one, shown and active. References returned by earlier
    // calls dangle from here on. The new shell is constructed before the assignment destroys the
    // old one, so the two exist together for a moment.
    ViewerShell &show(ViewerShellInputs in)
    {
        m_shell = std::make_unique<ViewerShell>(std::move(in));
        // closeRequested is only counted. The shell stays open, so a test can go on after it.
        QObject::connect(m_shell.get(), &ViewerShell::closeRequested, [this] { ++closes; });
        m_shell->resize(1000, 700);
        m_shell->show();
        m_shell->activateWindow();
        // Keyboard focus needs an active window. Without this wait, key() could find no focus
        // widget and send every key to the shell itself.
        EXPECT_TRUE(QTest::qWaitForWindowActive(m_shell.get()));
        QApplication::processEvents();
        return *m_shell;
    }

    // Sends the key to the widget that has the focus, as a real key press would go, and to the
    // shell when nothing has it. Whether the find field is focused thus decides what a key does.
    void key(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QWidget *target = QApplication::focusWidget() ? QApplication::focusWidget() : m_shell.get();
        QTest::keyClick(target, key, modifiers);
    }

    // The condition is never true, so events are processed for the whole time. Used to give an
    // unwanted effect its chance to happen before a test checks that it did not.
    void settle(int millis = 50)
    {
        test::processEventsUntil([] { return false; }, millis);
    }

    // Gives an empty string when there is no body, so it can be polled while one view replaces
    // another.
    QString bodyText() const
    {
        auto *body = m_shell->findChild<QLabel *>(QStringLiteral("shell-test-body"));
        return body ? body->text() : QString();
    }

    ShellTestConfig config;
    std::shared_ptr<QStringList> log = std::make_shared<QStringList>();
    std::shared_ptr<QStringList> disposed = std::make_shared<QStringList>();
    QStringList opened;
    bool launcherAnswers = true;
    int closes = 0;
    QTemporaryDir m_prefsDir;
    QTemporaryDir m_tempDir;
    // The shell's inputs hold this as a raw pointer, so a test that replaces the preferences must
    // reset m_shell first.
    std::unique_ptr<FileViewerPrefs> m_prefs;
    // Declared last and so destroyed first, before the preferences and directories it uses.
    std::unique_ptr<ViewerShell> m_shell;
};

// What a shown shell offers: its keyed and named widgets that are shown, with their enabled state.
QStringList shellTestShownNames(const QWidget &root)
{
    QStringList names;
    for (const QWidget *widget : root.findChildren<QWidget *>()) {
        const QString name =
            widget->objectName().isEmpty() ? widget->accessibleName() : widget->objectName();
        // Hidden widgets are left out and disabled ones marked, so a greyed "Next file" is listed
        // as "Next file (disabled)". Two shells compare equal only if both visibility and enabled
        // state agree.
        if (!name.isEmpty() && widget->isVisibleTo(&root))
            names << name + (widget->isEnabled() ? QString() : QStringLiteral(" (disabled)"));
    }
    // findChildren follows the object tree, whose order depends on when the parts were made.
    // Sorting leaves just the set of names to compare.
    names.sort();
    return names;
}

// A shell built part by part (as the viewer's opener builds it, a turn per part) and shown
// without its toolbar first shows, once whole, what a shell built at once shows, with the view's
// changes during the build; the toolbar's place is kept while it is hidden, so the page does not
// move when it comes.
TEST_F(ViewerShellTest, AShellBuiltInPartsEndsAsAShellBuiltWhole)
{
    // Switches on the sidebar, find, pages, zoom and paper together, so the comparison covers the
    // controls of all of them.
    config.tabs = 1;
    config.find = true;
    config.page = 2;
    config.pageCount = 5;
    config.zoom = true;
    config.paper = PaperFormat::word;
    show(inputs(QStringLiteral("a.docx"), "A"));
    settle();
    // The names are plain strings, so the list outlives the shell that is destroyed next.
    const QStringList whole = shellTestShownNames(*m_shell);
    m_shell.reset();

    ViewerShell parts(inputs(QStringLiteral("a.docx"), "A"), nullptr, ViewerShellBuild::inParts);
    parts.resize(1000, 700);
    EXPECT_FALSE(parts.isBuilt());
    EXPECT_EQ(parts.toolbar(), nullptr);
    ASSERT_TRUE(parts.view());
    // The view exists before the toolbar does, so a change it reports now must be taken without a
    // toolbar to update.
    emit parts.view()->changed();
    EXPECT_TRUE(parts.buildNextPart());
    ASSERT_TRUE(parts.toolbar());
    // The same signal halfway through the build, with a toolbar but with a part still to come.
    emit parts.view()->changed();
    // The answer tells whether to call again: true, true, then false with the third call, after
    // which the shell counts as built. A fourth call is allowed and answers false too.
    EXPECT_TRUE(parts.buildNextPart());
    EXPECT_FALSE(parts.buildNextPart());
    EXPECT_TRUE(parts.isBuilt());
    EXPECT_FALSE(parts.buildNextPart());

    parts.showWithoutToolbar();
    settle();
    EXPECT_FALSE(parts.toolbar()->isVisible());
    auto *body = parts.findChild<QLabel *>(QStringLiteral("shell-test-body"));
    ASSERT_TRUE(body);
    // The body's position inside the shell. A y above 0 shows that room is kept over it, and the
    // same point must come back once the toolbar is visible.
    const QPoint placeWithoutToolbar = body->mapTo(&parts, QPoint(0, 0));
    EXPECT_GT(placeWithoutToolbar.y(), 0);
    parts.showToolbar();
    settle();
    EXPECT_TRUE(parts.toolbar()->isVisible());
    EXPECT_EQ(body->mapTo(&parts, QPoint(0, 0)), placeWithoutToolbar);
    EXPECT_EQ(shellTestShownNames(parts), whole);
}

// New inputs for a shell still being built finish building it first.
TEST_F(ViewerShellTest, NewInputsForAShellBeingBuiltFinishIt)
{
    ViewerShell parts(inputs(QStringLiteral("a.txt"), "A"), nullptr, ViewerShellBuild::inParts);
    EXPECT_TRUE(parts.buildNextPart());
    // Only one part is built here, yet the new inputs need a toolbar for their title, so setInputs
    // has to complete the build before it returns.
    parts.setInputs(inputs(QStringLiteral("b.txt"), "B"));
    EXPECT_TRUE(parts.isBuilt());
    ASSERT_TRUE(parts.toolbar());
    EXPECT_EQ(parts.toolbar()->inputs().title, QStringLiteral("b.txt"));
    // The view for a.txt was made by the constructor and is disposed once, when the view for b.txt
    // takes its place.
    EXPECT_EQ(*disposed, QStringList{QStringLiteral("a.txt")});
}

TEST_F(ViewerShellTest, PageKeysStepWithinTheReachablePages)
{
    struct Case {
        const char *name;
        int page;
        bool final;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        // The whole log expected after the key. An empty list means that the key must not reach
        // the view.
        QStringList calls;
    };
    // The document has 12 pages in each case. On page 12, Right asks for page 13 while the count
    // is not final, since more pages may follow, and does nothing once it is final.
    const Case cases[] = {
        {"past a count still growing", 12, false, Qt::Key_Right, Qt::NoModifier, {"page:13"}},
        {"at a final count", 12, true, Qt::Key_Right, Qt::NoModifier, {}},
        {"back", 5, true, Qt::Key_Left, Qt::NoModifier, {"page:4"}},
        {"at the first page", 1, true, Qt::Key_Left, Qt::NoModifier, {}},
        {"space", 5, true, Qt::Key_Space, Qt::NoModifier, {"page:6"}},
        {"shift space", 5, true, Qt::Key_Space, Qt::ShiftModifier, {"page:4"}},
        {"page down", 5, true, Qt::Key_PageDown, Qt::NoModifier, {"page:6"}},
        {"page up", 5, true, Qt::Key_PageUp, Qt::NoModifier, {"page:4"}},
        {"shift right is left alone", 5, true, Qt::Key_Right, Qt::ShiftModifier, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        log->clear();
        // Resets the fields the previous case set. The shell is shown anew for each case because
        // its view copied the config.
        config = {};
        config.page = c.page;
        config.pageCount = 12;
        config.pageCountFinal = c.final;
        show(inputs(QStringLiteral("a.pdf"), "A"));
        key(c.key, c.modifiers);
        EXPECT_EQ(*log, c.calls);
    }
}

TEST_F(ViewerShellTest, ZoomKeysStepByAFifthAndCallOnlyForAChange)
{
    struct Case {
        const char *name;
        double zoom;
        Qt::Key key;
        QStringList calls;
    };
    // Steps multiply or divide by 1.2 and are then held between 0.5 and 4.0, the config's
    // defaults: 3.9 times 1.2 is 4.68 and becomes 4.0, while 0.55 divided by 1.2 is about 0.46 and
    // becomes 0.5. Where the result equals the current zoom, as at either limit, the view is not
    // called.
    const Case cases[] = {
        {"reset at 100 %", 1.0, Qt::Key_0, {}},
        {"reset", 2.0, Qt::Key_0, {"zoom:1.0000"}},
        {"in at the maximum", 4.0, Qt::Key_Equal, {}},
        {"in", 1.0, Qt::Key_Equal, {"zoom:1.2000"}},
        {"plus", 1.0, Qt::Key_Plus, {"zoom:1.2000"}},
        {"in, clamped", 3.9, Qt::Key_Equal, {"zoom:4.0000"}},
        {"out", 1.2, Qt::Key_Minus, {"zoom:1.0000"}},
        {"out, clamped", 0.55, Qt::Key_Minus, {"zoom:0.5000"}},
        {"out at the minimum", 0.5, Qt::Key_Minus, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        log->clear();
        config = {};
        config.zoom = true;
        config.zoomValue = c.zoom;
        show(inputs(QStringLiteral("a.png"), "A"));
        key(c.key, Qt::ControlModifier);
        EXPECT_EQ(*log, c.calls);
    }
    log->clear();
    // The rest of the config stays from the last case. Only the support for zoom is gone, and with
    // it the call.
    config.zoom = false;
    show(inputs(QStringLiteral("a.txt"), "A"));
    key(Qt::Key_Equal, Qt::ControlModifier);
    EXPECT_TRUE(log->isEmpty());
}

TEST_F(ViewerShellTest, FindBarOpensSelectedStepsOnEnterAndEscapeClosesItFirst)
{
    config.find = true;
    config.matches = 3;
    ViewerShell &shell = show(inputs(QStringLiteral("notes.txt"), "text"));
    key(Qt::Key_F, Qt::ControlModifier);
    // Focus arrives through the event loop, so the test waits for it before it types.
    ASSERT_TRUE(test::processEventsUntil([&] { return shell.findBar()->field()->hasFocus(); }));
    EXPECT_TRUE(shell.findBar()->isVisible());
    QTest::keyClicks(shell.findBar()->field(), QStringLiteral("ab"));
    // The search runs on each keystroke, not on Enter, so two letters give two queries.
    EXPECT_EQ(*log, (QStringList{"find:a", "find:ab"}));

    // Reopening selects the query, so typing replaces it.
    shell.setFocus();
    key(Qt::Key_F, Qt::ControlModifier);
    ASSERT_TRUE(test::processEventsUntil([&] { return shell.findBar()->field()->hasFocus(); }));
    EXPECT_EQ(shell.findBar()->field()->selectedText(), QStringLiteral("ab"));

    log->clear();
    // The focus is in the find field, so these keys go there. Enter moves to the next match and
    // Shift+Enter to the previous one.
    key(Qt::Key_Return);
    key(Qt::Key_Return);
    key(Qt::Key_Return, Qt::ShiftModifier);
    EXPECT_EQ(*log, (QStringList{"next", "next", "previous"}));

    log->clear();
    // The first Escape belongs to the find bar: it hides the bar, clears the text, sends the view
    // an empty query to drop its matches and gives the focus back to the shell. No close is
    // requested yet.
    key(Qt::Key_Escape);
    EXPECT_FALSE(shell.findOpen());
    EXPECT_FALSE(shell.findBar()->isVisible());
    EXPECT_EQ(*log, QStringList{"find:"});
    EXPECT_TRUE(shell.findBar()->field()->text().isEmpty());
    EXPECT_EQ(closes, 0);
    EXPECT_TRUE(shell.hasFocus());

    log->clear();
    // With the bar closed, Enter no longer steps through matches, and Escape now asks to close the
    // viewer.
    key(Qt::Key_Return);
    EXPECT_TRUE(log->isEmpty());
    key(Qt::Key_Escape);
    EXPECT_EQ(closes, 1);
}

TEST_F(ViewerShellTest, FindKeysDoNothingForAViewWithoutFind)
{
    ViewerShell &shell = show(inputs(QStringLiteral("a.png"), "A"));
    key(Qt::Key_F, Qt::ControlModifier);
    settle();
    EXPECT_FALSE(shell.findOpen());
    // The bar exists even for a view without find, so it must stay hidden, and the toolbar must
    // not offer the button.
    EXPECT_FALSE(shell.findBar()->isVisible());
    EXPECT_FALSE(shellTestButton(shell, QStringLiteral("Find")));
}

TEST_F(ViewerShellTest, SiblingsStepOneAtATimeAndLateBytesAreDropped)
{
    QList<Completion<bool>> gates{Completion<bool>(), Completion<bool>(), Completion<bool>()};
    ViewerShellInputs in = inputs(QStringLiteral("b.png"), "B");
    QList<ViewerFile> files;
    const QStringList names{"a.png", "b.png", "c.png"};
    for (int i = 0; i < 3; ++i) {
        // Copies of a Completion share one state, so completing gates[i] later releases the load
        // that captured this copy.
        const Completion<bool> gate = gates[i];
        // The content is the capital first letter, "a.png" holding "A", so the body's text names
        // the file.
        const QByteArray bytes = names[i].left(1).toUpper().toUtf8();
        files.append(ViewerFile{names[i], [gate, bytes] { return shellTestLoad(gate, bytes); },
                                ChatContextRef::file(names[i])});
    }
    in.siblings = files;
    in.siblingIndex = 1;
    ViewerShell &shell = show(std::move(in));
    EXPECT_EQ(bodyText(), QStringLiteral("B"));
    EXPECT_TRUE(shellTestButton(shell, QStringLiteral("Next file"))->isEnabled());

    // The view has no pages, so a plain arrow steps through the files. The step goes from index 1
    // to 2 and waits on gates[2].
    key(Qt::Key_Right);
    EXPECT_TRUE(shell.siblingLoading());
    EXPECT_FALSE(shellTestButton(shell, QStringLiteral("Next file"))->isEnabled());
    EXPECT_FALSE(shellTestButton(shell, QStringLiteral("Previous file"))->isEnabled());
    EXPECT_TRUE(shell.findChild<QWidget *>(QStringLiteral("viewer-sibling-loading"))->isVisible());
    // Steps made during a load are ignored. Had either key started loading a.png, opening gates[0]
    // would bring "A" on screen, but "B" stays until the load under way lands.
    key(Qt::Key_Left, Qt::AltModifier);
    key(Qt::Key_Left);
    gates[0].complete(true);
    settle();
    EXPECT_EQ(bodyText(), QStringLiteral("B"));
    gates[2].complete(true);
    ASSERT_TRUE(test::processEventsUntil([&] { return bodyText() == QStringLiteral("C"); }));
    EXPECT_FALSE(shell.siblingLoading());
    EXPECT_EQ(shell.siblingIndex(), 2);
    EXPECT_EQ(shell.filename(), QStringLiteral("c.png"));
    // The old view is kept until the new bytes are there, then disposed once.
    EXPECT_EQ(*disposed, QStringList{QStringLiteral("b.png")});
    // Index 2 is the last file, so the button stays disabled and another Right starts no load.
    EXPECT_FALSE(shellTestButton(shell, QStringLiteral("Next file"))->isEnabled());
    key(Qt::Key_Right);
    EXPECT_FALSE(shell.siblingLoading());
}

TEST_F(ViewerShellTest, NewInputsDuringASiblingLoadWin)
{
    Completion<bool> gate;
    ViewerShellInputs in = inputs(QStringLiteral("a.png"), "A");
    // The first entry needs no loader, because the shown file's bytes came with the inputs and the
    // test does not step back to it.
    in.siblings = QList<ViewerFile>{
        ViewerFile{QStringLiteral("a.png"), {}, {}},
        ViewerFile{QStringLiteral("b.png"), [gate] { return shellTestLoad(gate, "B"); }, {}}};
    in.siblingIndex = 0;
    ViewerShell &shell = show(std::move(in));
    key(Qt::Key_Right, Qt::AltModifier);
    EXPECT_TRUE(shell.siblingLoading());
    // New inputs end the wait at once. The bytes "B" that arrive after the gate opens belong to a
    // step that no longer counts and must not replace "NEW".
    shell.setInputs(inputs(QStringLiteral("new.png"), "NEW"));
    EXPECT_FALSE(shell.siblingLoading());
    gate.complete(true);
    settle();
    EXPECT_EQ(bodyText(), QStringLiteral("NEW"));
    EXPECT_EQ(shell.filename(), QStringLiteral("new.png"));
}

TEST_F(ViewerShellTest, AFailingSiblingSaysSoAndKeepsTheShownFile)
{
    Completion<bool> gate;
    ViewerShellInputs in = inputs(QStringLiteral("a.png"), "A");
    in.siblings = QList<ViewerFile>{
        ViewerFile{QStringLiteral("a.png"), {}, {}},
        ViewerFile{QStringLiteral("broken.png"), [gate] { return shellTestLoad(gate, "X"); }, {}}};
    in.siblingIndex = 0;
    ViewerShell &shell = show(std::move(in));
    key(Qt::Key_Right);
    // A false gate makes the loader throw. The shell has to turn that into a message, end the
    // loading state and leave the shown view alone.
    gate.complete(false);
    ASSERT_TRUE(test::processEventsUntil([&] { return !shell.siblingLoading(); }));
    EXPECT_EQ(shell.lastMessage(), QStringLiteral("Could not open broken.png."));
    EXPECT_EQ(bodyText(), QStringLiteral("A"));
    // lastMessage() is only the shell's record, so the label the user sees is checked as well.
    auto *notice = shell.window()->findChild<QLabel *>(QStringLiteral("transient-notice"));
    ASSERT_TRUE(notice);
    EXPECT_EQ(notice->text(), QStringLiteral("Could not open broken.png."));
}

TEST_F(ViewerShellTest, ArrowsWithoutPagesOrSiblingsDoNothing)
{
    // The default config has no page and these inputs no siblings, so an arrow has nothing to step
    // through.
    ViewerShell &shell = show(inputs(QStringLiteral("a.png"), "A"));
    key(Qt::Key_Right);
    key(Qt::Key_Left, Qt::AltModifier);
    EXPECT_FALSE(shell.siblingLoading());
    EXPECT_TRUE(log->isEmpty());
}

TEST_F(ViewerShellTest, AStepResetsTheTabAndFindButKeepsTheSidebar)
{
    config.tabs = 2;
    config.find = true;
    Completion<bool> gate;
    ViewerShellInputs in = inputs(QStringLiteral("a.txt"), "A");
    in.siblings = QList<ViewerFile>{
        ViewerFile{QStringLiteral("a.txt"), {}, {}},
        ViewerFile{QStringLiteral("b.txt"), [gate] { return shellTestLoad(gate, "B"); }, {}}};
    in.siblingIndex = 0;
    ViewerShell &shell = show(std::move(in));
    ASSERT_TRUE(shell.sidebar()->isVisible());
    shell.findChild<QPushButton *>(QStringLiteral("viewer-sidebar-segment-1"))->click();
    EXPECT_EQ(shell.sidebarTab(), 1);
    EXPECT_TRUE(shell.findChild<QWidget *>(QStringLiteral("viewer-sidebar-tab-1")));
    auto *strip = shell.findChild<QWidget *>(QStringLiteral("viewer-sidebar-resize"));
    // Dragging from x 2 to x 42 adds 40 to the starting width of 220, which gives 260.
    QTest::mousePress(strip, Qt::LeftButton, {}, QPoint(2, 50));
    QTest::mouseMove(strip, QPoint(42, 50));
    QTest::mouseRelease(strip, Qt::LeftButton, {}, QPoint(42, 50));
    EXPECT_EQ(shell.sidebarWidth(), 260);
    shell.openFind();
    QTest::keyClicks(shell.findBar()->field(), QStringLiteral("q"));

    // Takes the focus out of the find field, so that Alt+Right goes to the shell instead of the
    // text cursor.
    shell.setFocus();
    key(Qt::Key_Right, Qt::AltModifier);
    gate.complete(true);
    ASSERT_TRUE(test::processEventsUntil([&] { return bodyText() == QStringLiteral("B"); }));
    // The tab and the query belong to the file that was left, so they start over. Whether the
    // sidebar is open and how wide it is belong to the viewer and last across the step.
    EXPECT_EQ(shell.sidebarTab(), 0);
    EXPECT_FALSE(shell.findOpen());
    EXPECT_TRUE(shell.findBar()->field()->text().isEmpty());
    EXPECT_TRUE(shell.sidebarOpen());
    EXPECT_EQ(shell.sidebarWidth(), 260);
    // Checks the real widget too, since the width the shell remembers could differ from the one
    // laid out.
    EXPECT_EQ(shell.sidebar()->width(), 260);
    EXPECT_EQ(shell.sidebar()->shownIndex(), 0);
}

TEST_F(ViewerShellTest, SidebarDragsStopAtTheirBoundsAndBadIndexesShowTheLastTab)
{
    struct Case {
        int drag;
        int width;
    };
    // Drags start from a width of 220 and the result is held between 160 and 420: 220 - 500
    // becomes 160 and 220 + 500 becomes 420. A drag of -60 lands exactly on the lower bound, and
    // 100 gives 320 untouched.
    const Case cases[] = {{-500, 160}, {500, 420}, {-60, 160}, {100, 320}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.drag);
        ViewerSidebar sidebar;
        int reported = 0;
        ViewerSidebarInputs side;
        side.tabs = {ViewerSidebarTab{QStringLiteral("Only"), {}}};
        side.onResize = [&reported](int width) { reported = width; };
        sidebar.setInputs(side, true);
        sidebar.resize(220, 400);
        sidebar.show();
        auto *strip = sidebar.findChild<QWidget *>(QStringLiteral("viewer-sidebar-resize"));
        // Only the distance from the press counts. Starting at x 600 keeps the position positive
        // even for the drag of -500.
        QTest::mousePress(strip, Qt::LeftButton, {}, QPoint(600, 50));
        QTest::mouseMove(strip, QPoint(600 + c.drag, 50));
        EXPECT_EQ(reported, c.width);
        // With a single tab there is nothing to choose between, so the row of segments is hidden.
        EXPECT_FALSE(sidebar.findChild<QWidget *>(QStringLiteral("viewer-sidebar-segments"))
                         ->isVisibleTo(&sidebar));
    }
    ViewerSidebar sidebar;
    ViewerSidebarInputs side;
    side.tabs = {ViewerSidebarTab{QStringLiteral("One"), {}},
                 ViewerSidebarTab{QStringLiteral("Two"), {}}};
    // Past the end of two tabs, so the sidebar falls back to index 1. The page and the checked
    // segment must both follow the corrected index.
    side.selectedIndex = 7;
    sidebar.setInputs(side, true);
    EXPECT_EQ(sidebar.shownIndex(), 1);
    EXPECT_TRUE(sidebar.findChild<QWidget *>(QStringLiteral("viewer-sidebar-tab-1")));
    EXPECT_TRUE(
        sidebar.findChild<QPushButton *>(QStringLiteral("viewer-sidebar-segment-1"))->isChecked());
}

TEST_F(ViewerShellTest, SegmentLabelsFitAtTheDefaultWidthAndAreCutWhenNarrow)
{
    // The default width and the widest one a drag allows. Both labels must appear in full at
    // either.
    for (const int width : {220, 420}) {
        SCOPED_TRACE(width);
        ViewerSidebar sidebar;
        ViewerSidebarInputs side;
        side.tabs = {ViewerSidebarTab{QStringLiteral("Thumbnails"), {}},
                     ViewerSidebarTab{QStringLiteral("Outline"), {}}};
        side.width = width;
        sidebar.setInputs(side, true);
        sidebar.resize(width, 400);
        sidebar.show();
        settle(20);
        for (int i = 0; i < 2; ++i) {
            auto *segment = sidebar.findChild<QPushButton *>(
                QStringLiteral("viewer-sidebar-segment-%1").arg(i));
            ASSERT_TRUE(segment);
            EXPECT_EQ(segment->text(), side.tabs[i].label);
            // The accessible name carries the label as well, so a screen reader does not depend on
            // the text drawn on the button.
            EXPECT_EQ(segment->accessibleName(), side.tabs[i].label);
        }
    }
    // Far too narrow for the label: cut with an ellipsis, never clipped mid-letter.
    ViewerSidebar sidebar;
    ViewerSidebarInputs side;
    side.tabs = {ViewerSidebarTab{QStringLiteral("Thumbnails of every page"), {}},
                 ViewerSidebarTab{QStringLiteral("Outline"), {}}};
    sidebar.setInputs(side, true);
    // No width was set, so this is the default that ViewerSidebarInputs brings along.
    sidebar.resize(side.width, 400);
    sidebar.show();
    // Labels are fitted to the width they get in the layout, so the layout needs a moment before
    // the text is read.
    settle(20);
    auto *segment = sidebar.findChild<QPushButton *>(QStringLiteral("viewer-sidebar-segment-0"));
    ASSERT_TRUE(segment);
    // U+2026 is the single ellipsis character, not three dots.
    EXPECT_TRUE(segment->text().endsWith(QChar(0x2026))) << segment->text().toStdString();
}

TEST_F(ViewerShellTest, TheSidebarKeyWithoutTabsStoresNothing)
{
    ViewerShell &shell = show(inputs(QStringLiteral("a.png"), "A"));
    key(Qt::Key_S, Qt::ControlModifier | Qt::AltModifier);
    // Preferences are written asynchronously, so a wrong write gets time to create its file before
    // the check.
    settle(200);
    EXPECT_TRUE(shell.sidebarOpen());
    EXPECT_FALSE(
        QFile::exists(m_prefsDir.filePath(QString::fromLatin1(FileViewerPrefs::kFileName))));

    // Takes effect with the next view. The same key now has a sidebar to toggle.
    config.tabs = 1;
    ViewerShell &tabbed = show(inputs(QStringLiteral("b.txt"), "B"));
    key(Qt::Key_S, Qt::ControlModifier | Qt::AltModifier);
    EXPECT_FALSE(tabbed.sidebarOpen());
    EXPECT_FALSE(tabbed.sidebar()->isVisible());
    // Reads through the same preferences object the shell was given, so the closed state must have
    // been handed on to it and not just kept in the shell.
    EXPECT_FALSE(test::await(m_prefs->sidebarOpen()));
}

TEST_F(ViewerShellTest, ThePaperModeFollowsTheStoreTheThemeAndTheUsersToggle)
{
    config.paper = PaperFormat::word;
    ViewerShell &shell = show(inputs(QStringLiteral("a.docx"), "A"));
    // Nothing is stored yet, so the dark theme decides. The mode is applied only after the stored
    // value has been looked up, hence the wait.
    ASSERT_TRUE(
        test::processEventsUntil([&] { return log->contains(QStringLiteral("paper:dark")); }));
    EXPECT_EQ(shell.view()->paperMode(), PaperMode::dark);

    // A stored mode wins over the theme.
    {
        // A separate object on the same directory, so the stored mode can reach the shell only
        // through the file.
        FileViewerPrefs writer([dir = m_prefsDir.path()] { return dir; });
        test::await(writer.setPaperMode(PaperFormat::sheet, PaperMode::paper));
    }
    m_shell.reset();
    const QString dir = m_prefsDir.path();
    // A new object with no earlier values in memory, which makes the next shell read the file.
    m_prefs = std::make_unique<FileViewerPrefs>([dir] { return dir; });
    log->clear();
    config.paper = PaperFormat::sheet;
    ViewerShell &stored = show(inputs(QStringLiteral("b.xlsx"), "B"));
    // Long enough for the read to land. Going dark for a moment and then back would also be wrong,
    // so the log is checked besides the mode.
    settle(300);
    EXPECT_EQ(stored.view()->paperMode(), PaperMode::paper);
    EXPECT_FALSE(log->contains(QStringLiteral("paper:dark")));

    // The user's toggle before the read lands is kept.
    m_shell.reset();
    m_prefs = std::make_unique<FileViewerPrefs>([dir] { return dir; });
    log->clear();
    // Built without show(), which would process events. The click therefore comes before the
    // stored mode, still paper for sheets, has been read.
    m_shell = std::make_unique<ViewerShell>(inputs(QStringLiteral("c.xlsx"), "C"));
    m_shell->findChild<ViewerToolButton *>(QStringLiteral("viewer-paper-toggle"))->click();
    EXPECT_EQ(m_shell->view()->paperMode(), PaperMode::dark);
    // The read lands during this wait and must not undo the click. A single entry in the log shows
    // that the mode was not set a second time.
    settle(300);
    EXPECT_EQ(m_shell->view()->paperMode(), PaperMode::dark);
    EXPECT_EQ(*log, QStringList{"paper:dark"});
    // The choice is stored for the sheet format and replaces the paper mode written above.
    EXPECT_EQ(test::await(m_prefs->paperMode(PaperFormat::sheet)), PaperMode::dark);
}

TEST_F(ViewerShellTest, OpeningInTheDefaultAppCopiesPrivatelyAndAsksForRiskyTypes)
{
    struct Case {
        const char *name;
        bool launches;
        const char *message;
    };
    // Both names must end as report.pdf: the second loses its directory part and the control
    // character, so a file name cannot lead out of the copy's own directory.
    const Case cases[] = {
        {"report.pdf", true, ""},
        {"../\x01report.pdf", true, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        opened.clear();
        ViewerShell &shell = show(inputs(QString::fromLatin1(c.name), "PDF BYTES"));
        shellTestButton(shell, QStringLiteral("Open in default app"))->click();
        ASSERT_TRUE(test::processEventsUntil([&] { return !opened.isEmpty(); }));
        const QFileInfo copy(opened.first());
        EXPECT_EQ(copy.fileName(), QStringLiteral("report.pdf"));
        EXPECT_TRUE(copy.dir().dirName().startsWith(QStringLiteral("orvo-open-")));
        // The copy's directory lies directly in the temporary directory and not somewhere below
        // it.
        EXPECT_EQ(copy.dir().absolutePath(), QFileInfo(m_tempDir.path()).absoluteFilePath() +
                                                 QLatin1Char('/') + copy.dir().dirName());
        // Only the owner may read, write or enter the directory, so other accounts on the machine
        // cannot reach the copy.
        const QFile::Permissions mode = QFileInfo(copy.dir().absolutePath()).permissions();
        EXPECT_TRUE(mode.testFlags(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        EXPECT_FALSE(mode & (QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup |
                             QFile::ReadOther | QFile::WriteOther | QFile::ExeOther));
        EXPECT_EQ(test::readFile(copy.filePath()), QByteArray("PDF BYTES"));
        // Tracking is what lets deleteAll() remove the copy later. Either spelling of the path is
        // accepted.
        EXPECT_TRUE(ViewerTempFiles::shared().tracked().contains(copy.dir().absolutePath()) ||
                    ViewerTempFiles::shared().tracked().contains(copy.dir().path()));
    }

    opened.clear();
    ViewerShell &shell = show(inputs(QStringLiteral("install.command"), "#!/bin/sh"));
    int directories = 0;
    const QString tempPath = m_tempDir.path();
    // A .command file can run as a script, so the shell asks before it copies or launches.
    shellTestButton(shell, QStringLiteral("Open in default app"))->click();
    ASSERT_TRUE(test::processEventsUntil([] { return shellTestQuestion() != nullptr; }));
    QDialog *question = shellTestQuestion();
    EXPECT_EQ(question->windowTitle(), QStringLiteral("Open in default app?"));
    EXPECT_EQ(question->findChild<QLabel *>(QStringLiteral("viewer-question-body"))->text(),
              QStringLiteral("This is a Terminal script (.command). Opening it can run commands "
                             "on your Mac. Open anyway?"));
    EXPECT_EQ(question->findChild<QPushButton *>(QStringLiteral("viewer-question-accept"))->text(),
              QStringLiteral("Open anyway"));
    question->findChild<QPushButton *>(QStringLiteral("viewer-question-cancel"))->click();
    // Gives a launch that ignored the refusal time to show up.
    settle(200);
    EXPECT_TRUE(opened.isEmpty());
    for (const QString &entry : QDir(tempPath).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        directories += entry.startsWith(QStringLiteral("orvo-open-")) ? 1 : 0;
    // Both directories come from the two cases above. Declining the question must not leave a
    // third one.
    EXPECT_EQ(directories, 2);
}

TEST_F(ViewerShellTest, ALauncherThatOpensNothingIsReported)
{
    // Makes the fake launcher throw, which the shell has to catch and report as a message.
    launcherAnswers = false;
    ViewerShell &shell = show(inputs(QStringLiteral("report.pdf"), "PDF"));
    shell.openInDefaultApp();
    ASSERT_TRUE(test::processEventsUntil([&] { return !shell.lastMessage().isEmpty(); }));
    EXPECT_EQ(shell.lastMessage(), QStringLiteral("Could not open the file in its default app."));
}

TEST_F(ViewerShellTest, ClosingTheViewerWhileTheCopyIsPreparedOpensNothing)
{
    Completion<bool> gate;
    const QString directory = m_tempDir.filePath(QStringLiteral("orvo-open-test"));
    ViewerShellInputs in = inputs(QStringLiteral("report.pdf"), "PDF");
    // Replaces the default way of making the directory, so the test decides when it is ready.
    in.createOpenTempDirectory = [gate, directory] { return shellTestDirectory(gate, directory); };
    show(std::move(in));
    m_shell->openInDefaultApp();
    // The shell is destroyed while the directory is still pending. When the gate opens afterwards,
    // nothing may be launched and no directory may be left behind.
    m_shell.reset();
    gate.complete(true);
    settle(200);
    EXPECT_TRUE(opened.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(directory));
}

TEST_F(ViewerShellTest, SavingWritesWhereTheUserChose)
{
    struct Case {
        const char *name;
        std::optional<QString> location;
        const char *message;
    };
    const QString target = m_tempDir.filePath(QStringLiteral("saved.pdf"));
    // A missing location means that the user cancelled, which is not an error and gives no
    // message. The last path lies in a directory that does not exist, so the write fails.
    const Case cases[] = {
        {"saved", target, ""},
        {"cancelled", std::nullopt, ""},
        {"unwritable", m_tempDir.filePath(QStringLiteral("missing/dir/saved.pdf")),
         "Could not save the file."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ViewerShellInputs in = inputs(QStringLiteral("plan.pdf"), "PLAN");
        QString suggested;
        in.saveLocation = [&suggested, location = c.location](QWidget *, const QString &name) {
            suggested = name;
            return location;
        };
        ViewerShell &shell = show(std::move(in));
        shellTestButton(shell, QStringLiteral("Save"))->click();
        settle(300);
        // The dialog is offered the file's own name, whatever the user then chooses.
        EXPECT_EQ(suggested, QStringLiteral("plan.pdf"));
        // Only a chosen location with no expected error yields "Saved to" and the path. A
        // cancelled save expects an empty message.
        const QString expected = c.location && *c.message == 0
                                     ? QStringLiteral("Saved to ") + *c.location
                                     : QString::fromLatin1(c.message);
        EXPECT_EQ(shell.lastMessage(), expected);
    }
    EXPECT_EQ(test::readFile(target), QByteArray("PLAN"));
}

TEST_F(ViewerShellTest, SharingShowsACopyOrSaysItCouldNot)
{
    struct Case {
        const char *name;
        bool answer;
        const char *message;
    };
    const Case cases[] = {{"shown", true, ""}, {"refused", false, "Could not share the file."}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QStringList shared;
        // U+202E reverses the direction of the text after it and can disguise a file's ending. It
        // must be gone from the copy's name, which leaves budget.xls.
        ViewerShellInputs in = inputs(QString::fromUtf16(u"budget\u202E.xls"), "XLS");
        in.share = [&shared, answer = c.answer](QString path) -> QCoro::Task<bool> {
            shared << path;
            // The answer is passed as a parameter and so copied into the coroutine, which does not
            // need the closure afterwards.
            return [](bool value) -> QCoro::Task<bool> { co_return value; }(answer);
        };
        ViewerShell &shell = show(std::move(in));
        shellTestButton(shell, QStringLiteral("Share"))->click();
        ASSERT_TRUE(test::processEventsUntil([&] { return !shared.isEmpty(); }));
        // The path is recorded before the answer is given, so the shell needs another moment to
        // act on the answer.
        settle();
        EXPECT_EQ(QFileInfo(shared.first()).fileName(), QStringLiteral("budget.xls"));
        EXPECT_TRUE(
            QFileInfo(shared.first()).dir().dirName().startsWith(QStringLiteral("orvo-share-")));
        EXPECT_EQ(test::readFile(shared.first()), QByteArray("XLS"));
        EXPECT_EQ(shell.lastMessage(), QString::fromLatin1(c.message));
    }
}

TEST_F(ViewerShellTest, ForwardingRunsOnceAndClosesOnlyWhenTheFileWent)
{
    struct Case {
        const char *name;
        bool answer;
        int closes;
        const char *message;
    };
    const Case cases[] = {{"forwarded", true, 1, ""},
                          {"refused", false, 0, "Could not forward the file."}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The counter and the log belong to the fixture and would carry over from the previous
        // case.
        closes = 0;
        log->clear();
        Completion<bool> gate;
        ViewerShellInputs in = inputs(QStringLiteral("plan.pdf"), "PLAN");
        in.onForward = [this, gate](QString name, QByteArray) {
            return shellTestForward(gate, log, name);
        };
        ViewerShell &shell = show(std::move(in));
        shellTestButton(shell, QStringLiteral("Forward"))->click();
        // Set as soon as the click returns, before the handler has answered, so there is no gap in
        // which a second click could start another forward.
        EXPECT_TRUE(shell.forwarding());
        // While it runs, the button is found under its busy name and is disabled.
        QAbstractButton *busy = shellTestButton(shell, QString::fromUtf8("Forwarding…"));
        ASSERT_TRUE(busy);
        EXPECT_FALSE(busy->isEnabled());
        // A second call during the first returns without calling the handler. Otherwise the log
        // would hold two entries, and this wait would hang on the gate that is still closed.
        test::await(shell.forward());
        EXPECT_EQ(*log, QStringList{"forward:plan.pdf"});
        gate.complete(c.answer);
        ASSERT_TRUE(test::processEventsUntil([&] { return !shell.forwarding(); }));
        // Only a true answer asks the viewer to close. After a refusal it stays open and shows the
        // message.
        EXPECT_EQ(closes, c.closes);
        EXPECT_EQ(shell.lastMessage(), QString::fromLatin1(c.message));
    }
    // These inputs have no forward handler, so the button is not offered at all.
    ViewerShell &shell = show(inputs(QStringLiteral("plan.pdf"), "PLAN"));
    EXPECT_FALSE(shellTestButton(shell, QStringLiteral("Forward")));
}

} // namespace
} // namespace orvo
