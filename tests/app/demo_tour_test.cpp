// One signed-in visit of the whole demo through the window, as a person takes it in scripts/run:
// every section of the rail and every tab of Nova, a message and its streamed reply, each kind of
// document Nova keeps opened in the viewer and searched, her live desktop, a call with her, an
// event created and moved, a file uploaded and downloaded again, a changed setting, the demo's
// next release, and signing out. Every notice and message box the window shows on the way is
// collected: the demo gives no cause for any beyond the confirmations of the upload and download.
#include "demo_app_host.h"
#include "demo_calendar_probe.h"
#include "demo_call_devices.h"
#include "demo_chat_messages.h"

#include "platform/package_info.h"
#include "services/calendar/account_calendar_controller.h"
#include "ui/design/motion_settings.h"
#include "ui/desktop/desktop_viewer_dialog.h"
#include "ui/files/file_browser.h"
#include "ui/files/file_browser_rows.h"
#include "ui/home/frame/account_footer.h"
#include "ui/home/frame/home_frame.h"
#include "ui/home/home_state.h"
#include "ui/home/updates/client_update_dialog.h"
#include "ui/home/workspace_sections.h"
#include "ui/widgets/calendar/calendar_event_panel.h"
#include "ui/widgets/viewer/document_viewer_dialog.h"
#include "ui/widgets/viewer/image_view.h"
#include "ui/widgets/viewer/viewer_find_bar.h"
#include "ui/widgets/viewer/viewer_shell.h"

#include "support/temp_dir.h"
#include "support/update_signing.h"

#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>

#include <gtest/gtest.h>

#include <memory>

namespace orvo {
namespace {

// One test drives a single application host from sign-in to sign-out, so the steps share state and
// run in a fixed order. The fixture holds a fresh install with its update keys, the demo service,
// the call's devices, a collector of notices and the host. Helpers click widgets by object name,
// then process events until the home's state or the screen has caught up. Steps that write
// something also check the requests the service recorded. The collector tags what it hears with
// the current step's name, and the test ends by comparing that list with the two confirmations it
// allows.
const QString kTourPassword = QStringLiteral("demo-tour-password");
const QString kTourMessage = QStringLiteral("Summarise where the launch plan stands");
const QString kTourEvent = QStringLiteral("Tour debrief");

// An install of version 0.1.0 (build 1) whose package description carries this run's update
// keys, as scripts/run makes one: the demo offers its next release, signed with the private
// halves.
struct TourInstall {
    // The member initialisers below have already run here, so the temporary directory and both key
    // pairs exist. The private halves are written beside the install directory and the public ones
    // go into the package description.
    TourInstall()
    {
        // options() builds these same two paths again for the service, so a file renamed here has
        // to be renamed there too.
        feedKey.writePrivateKeyPem(run.filePath(QStringLiteral("feed.pem")));
        archiveKey.writePrivateKeyPem(run.filePath(QStringLiteral("archive.pem")));
        package = {QStringLiteral("0.1.0"), QStringLiteral("1"), feedKey.publicKeyBase64(),
                   archiveKey.publicKeyBase64()};
        // The file repeats what `package` holds: the host gets the struct and the service gets the
        // directory. Version, build and keys must stay equal in both, or client and service would
        // disagree about what is installed.
        test::writeFile(directory() + QStringLiteral("/package-info.json"),
                        QStringLiteral("{\"version\": \"0.1.0\", \"build\": \"1\", "
                                       "\"update_feed_public_key\": \"%1\", "
                                       "\"update_archive_public_key\": \"%2\"}")
                            .arg(package.updateFeedPublicKey, package.updateArchivePublicKey)
                            .toUtf8());
        test::writeFile(directory() + QStringLiteral("/Orvo"), "#!/bin/sh\n");
    }
    QString directory() const { return run.filePath(QStringLiteral("install")); }
    // The order is feed key, archive key, install directory, and a last field left at its default
    // value.
    test::DemoUpdateOptions options() const
    {
        return {run.filePath(QStringLiteral("feed.pem")),
                run.filePath(QStringLiteral("archive.pem")),
                directory(),
                {}};
    }

    // Declared first and so destroyed last. QTemporaryDir deletes its directory on destruction,
    // which takes the keys and the install with it.
    QTemporaryDir run;
    // Feed and archive have separate pairs, made anew for each TourInstall, so a signature made
    // with one does not verify under the other.
    test::UpdateSigningKey feedKey = test::UpdateSigningKey::generate();
    test::UpdateSigningKey archiveKey = test::UpdateSigningKey::generate();
    PackageInfo package;
};

// What the window tells the user on its own while the tour runs: each transient notice as it is
// shown, and each message box, with the step it came in. The tour itself opens no message box.
class TourNotices : public QObject {
public:
    // A filter on the application object sees the events of the application's widgets without
    // knowing them beforehand. The QApplication must exist before this object is built.
    TourNotices() { QCoreApplication::instance()->installEventFilter(this); }
    ~TourNotices() override { QCoreApplication::instance()->removeEventFilter(this); }

    void setStep(const QString &step) { m_step = step; }
    // The entry reads "step: text", for example "upload: Uploaded tour-notes.txt.". The end of the
    // test compares whole entries, so renaming a step also changes what its confirmation must look
    // like.
    void add(const QString &text) { m_seen << m_step + QStringLiteral(": ") + text; }
    QStringList seen() const { return m_seen; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // The text is read at the moment of showing; a label that changes its text while it stays
        // visible is not recorded again.
        if (event->type() == QEvent::Show) {
            // An object without the property yields an invalid QVariant, which reads as false. The
            // cast to QLabel is unchecked, so the property may be set on labels only.
            if (watched->property("orvoTransientNotice").toBool())
                add(static_cast<QLabel *>(watched)->text());
            else if (auto *box = qobject_cast<QMessageBox *>(watched)) {
                // The text is recorded before the box is answered. The zero timer fires once
                // control is back in an event loop, which includes the box's own, and the box as
                // its context cancels it if the box is deleted first.
                add(box->text());
                // Answered at once: a box waiting for a click would hold the tour until it
                // timed out, and the failure is told at the end.
                QTimer::singleShot(0, box, &QMessageBox::reject);
            }
        }
        // The base class returns false, so the event still reaches its widget: the filter watches
        // and swallows nothing.
        return QObject::eventFilter(watched, event);
    }

private:
    QString m_step;
    QStringList m_seen;
};

// A failed ASSERT returns only from the function it stands in. Helpers that assert therefore
// return void, hand results back through references, and are called inside ASSERT_NO_FATAL_FAILURE
// so that a failure also stops the caller.
class DemoTour : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The setting belongs to a shared instance and outlives the fixture, which is why
        // TearDown() switches it off again for the tests that follow.
        design::MotionSettings::instance().setReducedMotion(true);
        // The context takes plain pointers to fixture members. They are set before signIn() calls
        // start(), and the members must outlive the host.
        host = std::make_unique<test::DemoAppHost>();
        host->context.voiceDevices = &call.devices;
        host->context.packageInfo = &install.package;
    }
    void TearDown() override
    {
        // A failed assertion can end the tour with a dialog still open, so dialogs are closed
        // while the host exists. The host then goes before the service, devices and package it was
        // given.
        test::closeShownDialogs();
        host.reset();
        design::MotionSettings::instance().setReducedMotion(false);
    }

    // Dereferences home() unchecked, so it is for use after signIn() has asserted that the home
    // exists.
    OrvoHomeState &state() const { return *host->home()->state(); }
    void step(const char *name) { notices.setStep(QString::fromLatin1(name)); }

    // Lets the shown page finish what it loads, so that a failure it would tell is told while it
    // is on screen (a notice over a page that is gone is not shown).
    static void settle() { test::demoAppSettle(250, 4000); }

    // Chooses an entry of the rail's account menu.
    void chooseAccountMenu(const char *key)
    {
        auto *footer = host->window.findChild<OrvoAccountFooter *>();
        ASSERT_TRUE(footer);
        // The menu may not exist until the click has been handled, so both the pointer and its
        // visibility are polled.
        QTest::mouseClick(footer, Qt::LeftButton);
        QMenu *menu = nullptr;
        ASSERT_TRUE(test::processEventsUntil(
            [&] { return (menu = footer->menu()) && menu->isVisible(); }, 10000));
        // The entry is found by object name, not by its label, and triggered directly instead of
        // being clicked. The popup is closed first so that it is not in the way of the page or
        // dialog the action brings up.
        auto *action = menu->findChild<QAction *>(QString::fromLatin1(key));
        ASSERT_TRUE(action) << key;
        menu->close();
        action->trigger();
    }

    void openSection(OrvoSection section, const QString &button)
    {
        // Adds the button's name to failures reported from here on, including those inside the
        // nested helpers.
        SCOPED_TRACE(button.toStdString());
        ASSERT_NO_FATAL_FAILURE(host->click(button));
        ASSERT_NO_FATAL_FAILURE(awaitSection(section));
    }
    void awaitSection(OrvoSection section)
    {
        HomeFrame *frame = host->home()->frame();
        ASSERT_TRUE(test::processEventsUntil(
            [&] {
                // The page is looked up on every poll because it can be null until the section is
                // built. For bots the active section alone is enough, and the caller goes on to
                // choose a row or a tab.
                QWidget *page = frame->sectionPage(section);
                return state().selection.activeSection == section &&
                       (section == OrvoSection::bots || (page && page->isVisible()));
            },
            15000));
        settle();
    }

    FileBrowser *novasFiles() const
    {
        // Gives null while the browser is not visible, since qobject_cast passes null through.
        // Callers poll it or assert on it.
        return qobject_cast<FileBrowser *>(host->visible(QStringLiteral("bot-files-nova")));
    }
    // Opens Nova's Files tab and waits until its first listing is in.
    void openNovasFiles(FileBrowser *&browser)
    {
        ASSERT_NO_FATAL_FAILURE(host->click(QStringLiteral("workspace-tab-files")));
        ASSERT_TRUE(test::processEventsUntil(
            [&] {
                // The loading flag is checked as well as the listing, so that a listing about to
                // be replaced does not end the wait.
                browser = novasFiles();
                return browser && browser->state().listing() && !browser->state().isLoading();
            },
            30000));
    }
    void openFolder(const QString &path)
    {
        FileBrowser *browser = novasFiles();
        ASSERT_TRUE(browser);
        // Rows are named by the full path from the top, so the parent folder must already be on
        // show. To reach "Reports/2026/March", "Reports" and "Reports/2026" are opened first.
        ASSERT_NO_FATAL_FAILURE(host->click(QStringLiteral("file-row-workspace-") + path));
        ASSERT_TRUE(test::processEventsUntil(
            [&] { return browser->state().path() == path && !browser->state().isLoading(); },
            20000))
            << path.toStdString();
    }

    // Opens the file of the shown folder in the viewer and finds `word` with the viewer's find
    // (a picture has no find: it is shown).
    void viewAndFind(const QString &path, const QString &word)
    {
        SCOPED_TRACE(path.toStdString());
        ASSERT_NO_FATAL_FAILURE(host->click(QStringLiteral("file-row-workspace-") + path));
        // Takes the part after the last slash: "Reports/2026/March/Usage chart.png" gives "Usage
        // chart.png", and "Notes.md" stays as it is.
        const QString name = path.section(QLatin1Char('/'), -1);
        // A QPointer turns null when the dialog is deleted, which the last wait of this method
        // counts as closed.
        QPointer<DocumentViewerDialog> dialog;
        ViewerShell *shell = nullptr;
        ASSERT_TRUE(test::processEventsUntil(
            [&] {
                dialog = qobject_cast<DocumentViewerDialog *>(
                    test::shownTopLevel(QStringLiteral("document-viewer")));
                shell = dialog ? dialog->shell() : nullptr;
                // The filename must match too, so a viewer that still holds another document does
                // not pass for this one.
                if (!shell || shell->filename() != name || !shell->view())
                    return false;
                // Any state but decoding ends the wait. A picture that cannot be decoded therefore
                // fails at the check below at once, not after thirty seconds.
                if (auto *image = qobject_cast<ImageView *>(shell->view()))
                    return image->state() != ImageView::State::decoding;
                return shell->view()->supportsFind();
            },
            30000));
        // `word` is not used on this path, so the caller passes an empty string for a picture.
        if (auto *image = qobject_cast<ImageView *>(shell->view())) {
            EXPECT_EQ(image->state(), ImageView::State::shown);
            EXPECT_FALSE(image->image().size().isEmpty());
        } else {
            // The find bar is asserted without processing further events, so it has to open while
            // the key press is being handled.
            QTest::keyClick(shell, Qt::Key_F, Qt::ControlModifier);
            ASSERT_TRUE(shell->findOpen());
            QTest::keyClicks(shell->findBar()->field(), word);
            // Matches may arrive some time after the typing, so they are polled. If none come, the
            // failure shows the word and the bar's own count text.
            EXPECT_TRUE(test::processEventsUntil(
                [&] { return shell->view() && shell->view()->matchCount() > 0; }, 20000))
                << word.toStdString() << ": " << shell->findBar()->countText().toStdString();
            // This Escape closes the find bar and the next one closes the viewer. Without it, the
            // second key press would be spent on the bar and the dialog would stay open.
            QTest::keyClick(shell, Qt::Key_Escape);
            EXPECT_FALSE(shell->findOpen());
        }
        QTest::keyClick(shell, Qt::Key_Escape);
        ASSERT_TRUE(test::processEventsUntil([&] { return !dialog || !dialog->isVisible(); }));
    }

    QFileDialog *shownPanel(const QString &key) const
    {
        // An empty key accepts the first visible panel whatever its name. Null means none is up
        // yet, which keeps a polling caller waiting.
        for (auto *panel : host->window.findChildren<QFileDialog *>())
            if (panel->isVisible() && (key.isEmpty() || panel->objectName() == key))
                return panel;
        return nullptr;
    }

    void signIn();
    void everySectionAndTab();
    void messageAndStreamedReply();
    void everyDocumentType();
    void liveDesktop();
    void callWithNova();
    void createAndMoveAnEvent();
    void uploadAndDownload();
    void changeASetting();
    void demoUpdate();
    void signOut();

    // Declaration order matters: the service is built from install.options(), so the install and
    // its key files must come first. Destruction runs the other way round, from the host back to
    // the install.
    TourInstall install;
    test::DemoAppService service{kTourPassword, install.options()};
    test::DemoCallDevices call;
    TourNotices notices;
    std::unique_ptr<test::DemoAppHost> host;
};

void DemoTour::signIn()
{
    step("sign-in");
    ASSERT_NO_FATAL_FAILURE(host->start());
    ASSERT_NO_FATAL_FAILURE(host->signIn(service.credentials));
    ASSERT_TRUE(host->home());
    ASSERT_NO_FATAL_FAILURE(host->clickBotRow(QStringLiteral("nova")));
    ASSERT_TRUE(test::processEventsUntil(
        [&] {
            // Nova's conversation must be selected and agent runs available before the tour goes
            // on, since the chat step sends a message that starts a run.
            return state().selection.selectedConversationId == QStringLiteral("conv-nova") &&
                   state().session.agentRunsAvailable;
        },
        30000));
}

void DemoTour::everySectionAndTab()
{
    step("sections");
    const std::pair<OrvoSection, const char *> rail[] = {
        {OrvoSection::home, "home"},
        {OrvoSection::files, "files"},
        {OrvoSection::contacts, "contacts"},
        {OrvoSection::calendar, "calendar"},
        {OrvoSection::scheduledTasks, "scheduledTasks"},
        {OrvoSection::activity, "activity"},
        {OrvoSection::bots, "bots"},
    };
    // The names complete the object names of the rail's buttons. Settings and account are reached
    // by other controls and so are handled after the loop.
    for (const auto &[section, name] : rail)
        ASSERT_NO_FATAL_FAILURE(
            openSection(section, QStringLiteral("rail-section-") + QString::fromLatin1(name)));
    ASSERT_NO_FATAL_FAILURE(
        openSection(OrvoSection::settings, QStringLiteral("settings-rail-button")));
    ASSERT_NO_FATAL_FAILURE(chooseAccountMenu("account-menu-profile"));
    ASSERT_NO_FATAL_FAILURE(awaitSection(OrvoSection::account));

    step("tabs");
    // The loop and the account menu have led away from the bots section, so Nova has to be chosen
    // again before her tabs can be clicked.
    ASSERT_NO_FATAL_FAILURE(openSection(OrvoSection::bots, QStringLiteral("rail-section-bots")));
    ASSERT_NO_FATAL_FAILURE(host->clickBotRow(QStringLiteral("nova")));
    // Each tab, and what it shows once open.
    const struct {
        // Chat is last in the table because messageAndStreamedReply() types into the composer
        // without opening a tab itself.
        BotWorkspaceTab tab;
        const char *button;
        const char *shown;
    } tabs[] = {
        {BotWorkspaceTab::files, "workspace-tab-files", "bot-files-nova"},
        {BotWorkspaceTab::email, "workspace-tab-email", "email-nova"},
        {BotWorkspaceTab::calls, "workspace-tab-calls", "calls-nova"},
        {BotWorkspaceTab::texts, "workspace-tab-texts", "texts-nova"},
        {BotWorkspaceTab::chat, "workspace-tab-chat", "chat-composer-field"},
    };
    for (const auto &[tab, button, shown] : tabs) {
        SCOPED_TRACE(button);
        ASSERT_NO_FATAL_FAILURE(host->click(QString::fromLatin1(button)));
        ASSERT_TRUE(test::processEventsUntil(
            [&] {
                // Both are needed: the state can name the new tab before its content is on screen.
                return state().selection.botTab == tab && host->visible(QString::fromLatin1(shown));
            },
            15000));
        settle();
    }
}

void DemoTour::messageAndStreamedReply()
{
    step("chat");
    OrvoHome *home = host->home();
    QWidget *field = nullptr;
    ASSERT_TRUE(test::processEventsUntil(
        [&] {
            // A disabled field would drop the keys, and without agent runs the message would get
            // no reply.
            field = host->visible(QStringLiteral("chat-composer-field"));
            return field && field->isEnabled() && state().session.agentRunsAvailable;
        },
        15000));
    field->setFocus();
    QTest::keyClicks(field, kTourMessage);
    QTest::keyClick(field, Qt::Key_Return);

    // The run's events come in as the service records them: the run is seen working before its
    // reply arrives, and ends once the reply is there.
    bool workedBeforeTheReply = false;
    ChatMessagePtr reply;
    ASSERT_TRUE(test::processEventsUntil(
        [&] {
            // The conversation is fetched again on each poll, so messages added since the last one
            // are seen.
            const ConversationPtr conversation =
                test::demoConversationIn(home, QStringLiteral("conv-nova"));
            const ChatMessagePtr sent = test::demoUserMessageFor(conversation, kTourMessage);
            if (!sent)
                return false;
            // The run's id is the second colon-separated field of the sent message's id. If that
            // id begins "run:42:", the field is "42" and the reply is looked up as
            // "run:42:assistant".
            const QString runId = sent->id.section(QLatin1Char(':'), 1, 1);
            reply =
                test::demoMessageIn(conversation, QStringLiteral("run:%1:assistant").arg(runId));
            const AgentRun run = state().runs.runs.value(runId);
            // The flag is set only by a poll that finds the run active and no reply yet, and it
            // then stays set. A reply that arrived together with the run would leave it false and
            // fail the check below.
            if (!reply && run.isActive())
                workedBeforeTheReply = true;
            return reply && run.status == AgentRunStatus::completed;
        },
        60000));
    EXPECT_TRUE(workedBeforeTheReply);
    // The reply opens with a quotation mark and the sent text, which ties it to this message and
    // shows that its beginning arrived whole.
    EXPECT_TRUE(reply->content.startsWith(QStringLiteral("“") + kTourMessage))
        << reply->content.toStdString();
    // A reply in the state does not yet mean a row in the window, so the row is awaited
    // separately.
    EXPECT_TRUE(test::processEventsUntil(
        [&] { return host->visible(QStringLiteral("chat-message-row-") + reply->id) != nullptr; }));
    // Conversation notices are read from the state because TourNotices records only marked labels
    // and message boxes as they are shown.
    EXPECT_TRUE(
        state().conversations.conversationNotices.value(QStringLiteral("conv-nova")).isEmpty())
        << state()
               .conversations.conversationNotices.value(QStringLiteral("conv-nova"))
               .toStdString();
}

void DemoTour::everyDocumentType()
{
    step("documents");
    FileBrowser *browser = nullptr;
    ASSERT_NO_FATAL_FAILURE(openNovasFiles(browser));
    // Notes.md lies at the top level, so it is opened before the browser moves into Reports.
    ASSERT_NO_FATAL_FAILURE(viewAndFind(QStringLiteral("Notes.md"), QStringLiteral("Decided")));
    ASSERT_NO_FATAL_FAILURE(openFolder(QStringLiteral("Reports")));
    // Each path is paired with a word the document must contain; viewAndFind() fails if the search
    // has no match.
    const std::pair<const char *, const char *> reports[] = {
        {"Reports/Launch plan.docx", "Owners"}, {"Reports/Pricing model.xlsx", "Pricing"},
        {"Reports/Board update.pptx", "Board"}, {"Reports/Q3 summary.pdf", "summary"},
        {"Reports/forecast.py", "growth"},
    };
    for (const auto &[path, word] : reports)
        ASSERT_NO_FATAL_FAILURE(viewAndFind(QString::fromUtf8(path), QString::fromUtf8(word)));
    ASSERT_NO_FATAL_FAILURE(openFolder(QStringLiteral("Reports/2026")));
    ASSERT_NO_FATAL_FAILURE(openFolder(QStringLiteral("Reports/2026/March")));
    ASSERT_NO_FATAL_FAILURE(viewAndFind(QStringLiteral("Reports/2026/March/Survey results.csv"),
                                        QStringLiteral("Dana")));
    ASSERT_NO_FATAL_FAILURE(
        viewAndFind(QStringLiteral("Reports/2026/March/Usage chart.png"), QString()));
}

void DemoTour::liveDesktop()
{
    step("desktop");
    ASSERT_TRUE(test::processEventsUntil(
        [&] {
            // The desktop has to be reported available before the button is clicked. Until then
            // value() may return a default entry, and the wait goes on.
            return state().computers.computers.value(QStringLiteral("nova")).desktopAvailable();
        },
        20000));
    ASSERT_NO_FATAL_FAILURE(host->click(QStringLiteral("workspace-action-computer")));
    DesktopViewerDialog *dialog =
        test::waitForShown<DesktopViewerDialog>(QStringLiteral("desktop-viewer"));
    ASSERT_TRUE(dialog);
    ASSERT_TRUE(test::processEventsUntil([&] { return dialog->state().frameReady(); }, 30000))
        << dialog->state().connectionError().value_or(QString()).toStdString();
    auto *done = dialog->findChild<QPushButton *>(QStringLiteral("desktop-viewer-done"));
    ASSERT_TRUE(done);
    QTest::mouseClick(done, Qt::LeftButton);
    // Pressing Done only starts the closing. The wait lasts until Nova's entry has left the
    // pending computer actions, and the dialog must be gone by then.
    ASSERT_TRUE(test::processEventsUntil(
        [&] { return !state().computers.computerActions.contains(QStringLiteral("nova")); },
        20000));
    EXPECT_FALSE(test::shownTopLevel(QStringLiteral("desktop-viewer")));
}

void DemoTour::callWithNova()
{
    step("call");
    ASSERT_NO_FATAL_FAILURE(host->click(QStringLiteral("workspace-action-call")));
    ASSERT_TRUE(test::processEventsUntil([&] { return host->callListening(); }, 60000));
    // Nova's greeting plays.
    EXPECT_TRUE(test::processEventsUntil(
        [&] { return call.heard->buffers.load() > 20 && call.heard->peak.load() > 0.05; }, 20000))
        << "buffers " << call.heard->buffers.load() << ", peak " << call.heard->peak.load();
    ASSERT_NO_FATAL_FAILURE(host->click(QStringLiteral("call-card-end")));
    // The end is taken from the service's side, so the step proves more than that the card was
    // clicked.
    ASSERT_TRUE(test::processEventsUntil([&] { return service.endedAVoiceSession(); }, 20000));
    settle();
}

void DemoTour::createAndMoveAnEvent()
{
    step("calendar");
    ASSERT_NO_FATAL_FAILURE(
        openSection(OrvoSection::calendar, QStringLiteral("rail-section-calendar")));
    auto *page = host->window.findChild<AccountCalendarPage *>();
    ASSERT_TRUE(page);
    CalendarTimeGrid *grid = nullptr;
    ASSERT_TRUE(test::processEventsUntil(
        [&] { return (grid = test::demoCalendarGrid(*page)) && !page->displayed().isEmpty(); },
        20000));

    // A double-click on empty time in the afternoon of the week's last day, a title and a click
    // outside.
    QWidget *content = grid->bodyContent();
    const int hour = int(grid->inputs().hourHeight);
    // The x position is 20 pixels inside the right edge, in the last day's column. With an hour
    // height of 48, y is 48 * 14 + 12 = 684, which is 14.25 hours down the grid and so a quarter
    // past two.
    QTest::mouseDClick(content, Qt::LeftButton, Qt::NoModifier,
                       QPoint(content->width() - 20, hour * 14 + hour / 4));
    CalendarEventPanel *panel = nullptr;
    ASSERT_TRUE(test::processEventsUntil(
        [&] { return (panel = openCalendarEventPanel(&host->window)) != nullptr; }, 10000));
    auto *title = panel->findChild<QLineEdit *>(QStringLiteral("calendar-panel-title"));
    ASSERT_TRUE(title);
    title->setFocus();
    QTest::keyClicks(title, kTourEvent);
    auto *outside = panel->findChild<QWidget *>(QStringLiteral("calendar-panel-outside"));
    ASSERT_TRUE(outside);
    // The click outside is what saves the event: no save button is pressed, and the POST awaited
    // next follows from it.
    QTest::mouseClick(outside, Qt::LeftButton, Qt::NoModifier, QPoint(outside->width() - 20, 20));
    ASSERT_TRUE(test::processEventsUntil(
        [&] { return !test::demoCalendarWrites(service.server, "POST").isEmpty(); }, 15000));
    EXPECT_EQ(test::demoRequestBody(test::demoCalendarWrites(service.server, "POST").first())
                  .value("title", std::string()),
              kTourEvent.toStdString());

    // The created event, dragged an hour later.
    CalendarEventRef created;
    std::optional<CalendarGridElement> block;
    ASSERT_TRUE(test::processEventsUntil(
        [&] {
            // Event and grid are read anew on each poll. The draft's placeholder id and an open
            // panel both keep the wait going, so the drag starts on the saved event with nothing
            // above it.
            created = test::demoCalendarEventTitled(*page, kTourEvent);
            grid = test::demoCalendarGrid(*page);
            if (!created || created->id == QStringLiteral("__draft__") || !grid ||
                page->panelOpen())
                return false;
            block = grid->element(QStringLiteral("calendar-block-slot-") +
                                  AccountCalendarController::eventKey(*created));
            return block.has_value();
        },
        15000));
    content = grid->bodyContent();
    // The block's rectangle comes in global coordinates, while the mouse events need a position
    // inside the body widget. The centre is used to stay clear of the block's edges.
    const QPoint from = content->mapFromGlobal(grid->globalRect(*block).center());
    QTest::mousePress(content, Qt::LeftButton, Qt::NoModifier, from);
    // The pointer moves in four steps, as a hand would: with an hour height of 48 the offsets are
    // 12, 24, 36 and 48. The release repeats the last offset.
    for (int quarter = 1; quarter <= 4; ++quarter)
        QTest::mouseMove(content, from + QPoint(0, hour * quarter / 4));
    QTest::mouseRelease(content, Qt::LeftButton, Qt::NoModifier, from + QPoint(0, hour));
    ASSERT_TRUE(test::processEventsUntil(
        [&] { return !test::demoCalendarWrites(service.server, "PATCH").isEmpty(); }, 15000));
    const Json moved =
        test::demoRequestBody(test::demoCalendarWrites(service.server, "PATCH").first());
    const std::optional<Instant> newStart =
        Instant::parseIso8601(QString::fromStdString(moved.value("start", std::string())));
    ASSERT_TRUE(newStart) << moved.dump();
    // One hour is 3,600,000 ms. Comparing with the start read before the drag makes the check
    // independent of the time the double-click landed on.
    EXPECT_EQ(newStart->millis() - created->startsAt().millis(), 3'600'000);
    settle();
}

void DemoTour::uploadAndDownload()
{
    step("upload");
    ASSERT_NO_FATAL_FAILURE(openSection(OrvoSection::bots, QStringLiteral("rail-section-bots")));
    FileBrowser *browser = nullptr;
    ASSERT_NO_FATAL_FAILURE(openNovasFiles(browser));
    const QTemporaryDir dir;
    const QString source = dir.filePath(QStringLiteral("tour-notes.txt"));
    const QByteArray bytes = "What the tour saw, one line a step.\n";
    test::writeFile(source, bytes);
    ASSERT_NO_FATAL_FAILURE(host->click(QStringLiteral("file-browser-upload")));
    QFileDialog *panel = nullptr;
    ASSERT_TRUE(test::processEventsUntil(
        [&] { return (panel = shownPanel(QStringLiteral("file-browser-open-panel"))); }, 10000));
    // accept() is protected in QFileDialog, so it is invoked by name through the meta-object, as
    // the slot it is.
    panel->selectFile(source);
    QMetaObject::invokeMethod(panel, "accept");
    // The file goes to the folder the browser shows, which an earlier step may have changed. At
    // the top level the path is "tour-notes.txt"; in "Reports" it is "Reports/tour-notes.txt",
    // with no leading slash in either case.
    const QString folder = browser->state().path();
    const QString uploaded = (folder.isEmpty() ? QString() : folder + QLatin1Char('/')) +
                             QStringLiteral("tour-notes.txt");
    FileBrowserRow *row = nullptr;
    ASSERT_TRUE(test::processEventsUntil(
        [&] {
            row = qobject_cast<FileBrowserRow *>(
                host->visible(QStringLiteral("file-row-workspace-") + uploaded));
            return row && !browser->state().isUploading();
        },
        20000))
        << uploaded.toStdString();
    EXPECT_EQ(row->inputs().entry.size, bytes.size());

    // The step is renamed before the click so that the confirmation of the download is recorded
    // under "download".
    step("download");
    QTest::mouseClick(row->downloadButton(), Qt::LeftButton);
    ASSERT_TRUE(test::processEventsUntil(
        [&] {
            // Any visible panel will do except the upload's, which may still be on screen and
            // would otherwise be mistaken for the save panel.
            panel = shownPanel({});
            return panel && panel->objectName() != QStringLiteral("file-browser-open-panel");
        },
        10000));
    const QString target = dir.filePath(QStringLiteral("downloaded.txt"));
    panel->selectFile(target);
    QMetaObject::invokeMethod(panel, "accept");
    // The file can exist before all of it is written, so the wait compares the whole content. The
    // target has another name than the source, so the bytes cannot come from the original file.
    ASSERT_TRUE(test::processEventsUntil(
        [&] { return QFile::exists(target) && test::readFile(target) == bytes; }, 20000));
    settle();
}

void DemoTour::changeASetting()
{
    step("settings");
    ASSERT_NO_FATAL_FAILURE(
        openSection(OrvoSection::settings, QStringLiteral("settings-rail-button")));
    ASSERT_NO_FATAL_FAILURE(host->click(QStringLiteral("settings-section-voice")));
    QComboBox *voice = nullptr;
    ASSERT_TRUE(test::processEventsUntil(
        [&] {
            voice = qobject_cast<QComboBox *>(
                host->visible(QStringLiteral("settings-preferred-voice")));
            // At least two voices are needed, as the step has to choose one that is not current.
            return voice && voice->count() > 1 && voice->isEnabled();
        },
        30000));
    // Takes the last voice, or the first if the last is current: of five voices, index 4 is
    // chosen, or index 0 when 4 is already set.
    const int other = voice->currentIndex() == voice->count() - 1 ? 0 : voice->count() - 1;
    const QString chosen = voice->itemData(other).toString();
    voice->setCurrentIndex(other);
    // setCurrentIndex() does not emit activated(), which Qt keeps for a choice made by the user,
    // so the signal is emitted by hand.
    emit voice->activated(other);
    ASSERT_NO_FATAL_FAILURE(host->click(QStringLiteral("settings-save-voice")));
    ASSERT_TRUE(test::processEventsUntil(
        [&] {
            // The wait passes only when a request other than a GET carried the chosen voice to the
            // service. Seeing the new value in the box would not show that it was saved.
            for (const test::RecordedRequest &request : service.server.requests())
                if (request.method != "GET" && request.path == "/v1/account/voice-preference" &&
                    request.body.contains(chosen.toUtf8()))
                    return true;
            return false;
        },
        15000))
        << chosen.toStdString();
    settle();
}

void DemoTour::demoUpdate()
{
    step("update");
    // The home's own check finds the release and says so on the rail.
    EXPECT_TRUE(test::processEventsUntil(
        [&] { return host->visible(QStringLiteral("client-update-available")) != nullptr; },
        30000));
    ASSERT_NO_FATAL_FAILURE(chooseAccountMenu("account-menu-updates"));
    ClientUpdateDialog *dialog = nullptr;
    ASSERT_TRUE(test::processEventsUntil(
        [&] {
            dialog = qobject_cast<ClientUpdateDialog *>(
                test::shownTopLevel(QStringLiteral("client-update-dialog")));
            // Loading and checking are passing phases. Any other ends the wait, so a failed check
            // is reported next together with the dialog's own detail text.
            return dialog && dialog->phase() != ClientUpdateDialog::Phase::loading &&
                   dialog->phase() != ClientUpdateDialog::Phase::checking;
        },
        30000));
    // Offered, or already downloaded by the home's own check where an installer takes it.
    ASSERT_TRUE(dialog->phase() == ClientUpdateDialog::Phase::available ||
                dialog->phase() == ClientUpdateDialog::Phase::ready)
        << dialog->findChild<QLabel *>(QStringLiteral("client-update-status-detail"))
               ->text()
               .toStdString();
    auto *release = dialog->findChild<QLabel *>(QStringLiteral("client-update-release-title"));
    ASSERT_TRUE(release);
    // The install is 0.1.0, so the release on offer has to be 0.1.1.
    EXPECT_TRUE(release->text().contains(QStringLiteral("0.1.1"))) << release->text().toStdString();
    // The dialog may be deleted once it is rejected, so it is followed through a QPointer; deleted
    // and hidden both count as closed.
    const QPointer<ClientUpdateDialog> gone(dialog);
    dialog->reject();
    ASSERT_TRUE(test::processEventsUntil([&] { return !gone || !gone->isVisible(); }));
}

void DemoTour::signOut()
{
    step("sign-out");
    ASSERT_NO_FATAL_FAILURE(chooseAccountMenu("account-menu-logout"));
    ASSERT_TRUE(test::processEventsUntil(
        [&] { return host->visible(QStringLiteral("sign-in-username")) != nullptr; }, 15000));
    EXPECT_FALSE(host->visible(QStringLiteral("home-frame")));
    // Exactly one logout request is expected, so a missing one and a repeated one both fail.
    EXPECT_EQ(service.server.requestsTo("POST", "/v1/auth/logout").size(), 1);
}

TEST_F(DemoTour, EverySectionDocumentAndDeviceOfTheDemoWithoutAFailureShown)
{
    // The order is part of the test. Sign-in creates the home the rest reads, the tabs end on chat
    // for the message, and Nova's workspace must still be open for the desktop and the call.
    ASSERT_NO_FATAL_FAILURE(signIn());
    ASSERT_NO_FATAL_FAILURE(everySectionAndTab());
    ASSERT_NO_FATAL_FAILURE(messageAndStreamedReply());
    ASSERT_NO_FATAL_FAILURE(everyDocumentType());
    ASSERT_NO_FATAL_FAILURE(liveDesktop());
    ASSERT_NO_FATAL_FAILURE(callWithNova());
    ASSERT_NO_FATAL_FAILURE(createAndMoveAnEvent());
    ASSERT_NO_FATAL_FAILURE(uploadAndDownload());
    ASSERT_NO_FATAL_FAILURE(changeASetting());
    ASSERT_NO_FATAL_FAILURE(demoUpdate());
    ASSERT_NO_FATAL_FAILURE(signOut());
    // Only the confirmations of the steps that ask for one.
    const QStringList confirmations = {QStringLiteral("upload: Uploaded tour-notes.txt."),
                                       QStringLiteral("download: Saved tour-notes.txt.")};
    QStringList unexpected;
    // This looks only for entries that are not on the list. A missing or repeated confirmation
    // passes here, as the steps check the upload and the download by their results.
    for (const QString &notice : notices.seen())
        if (!confirmations.contains(notice))
            unexpected << notice;
    EXPECT_TRUE(unexpected.isEmpty()) << unexpected.join(u'\n').toStdString();
}

} // namespace
} // namespace orvo
