// The signed-in demo home as assistive technology reads it: every control it can reach has a
// name, in every section, account page and bot tab, the dialogs and menus their buttons open,
// the chat and the document viewer; list and grid rows read their text, and each message row on
// screen reads the text it shows.
#include "demo_app_host.h"
#include "demo_control_walk.h"

#include "models/chat/chat_text.h"
#include "services/store/app_store.h"
#include "ui/chat/timeline/timeline_row_widget.h"
#include "ui/home/home_state.h"
#include "ui/widgets/viewer/viewer_shell.h"

#include <QAccessible>
#include <QKeyEvent>

#include <gtest/gtest.h>

namespace orvo {
namespace {

const QString kDemoAccessibilityPassword = QStringLiteral("demo-accessibility-password");

// Where an element sits, by the object names around it, for the failure message.
QString demoAccessiblePlace(QAccessibleInterface *node)
{
    QStringList names;
    for (QObject *object = node->object(); object; object = object->parent())
        names.prepend(object->objectName().isEmpty()
                          ? QString::fromLatin1(object->metaObject()->className())
                          : object->objectName());
    return QStringLiteral("%1 at %2 (tooltip \"%3\")")
        .arg(qAccessibleRoleString(node->role()), names.join(QLatin1Char('/')),
             node->text(QAccessible::Help));
}

// The shown elements of `node`'s tree that a user operates but that have no name.
void demoUnnamedElements(QAccessibleInterface *node, QStringList *unnamed, int depth = 0)
{
    if (!node || !node->isValid() || depth > 100 || node->state().invisible)
        return;
    // What a user operates, and the rows of lists, trees and grids, which read their text.
    static const QList<QAccessible::Role> operated = {
        QAccessible::PushButton,   QAccessible::CheckBox, QAccessible::RadioButton,
        QAccessible::EditableText, QAccessible::Slider,   QAccessible::ListItem,
        QAccessible::ComboBox,     QAccessible::SpinBox,  QAccessible::ButtonDropDown,
        QAccessible::ButtonMenu,   QAccessible::PageTab,  QAccessible::MenuItem,
        QAccessible::Row,          QAccessible::Cell,     QAccessible::TreeItem,
        QAccessible::Link,
    };
    if (operated.contains(node->role()) && node->text(QAccessible::Name).trimmed().isEmpty())
        unnamed->append(demoAccessiblePlace(node));
    for (int i = 0; i < node->childCount(); ++i)
        demoUnnamedElements(node->child(i), unnamed, depth + 1);
}

TEST(DemoAccessibility, EveryShownControlHasANameAndEveryMessageRowReadsItsText)
{
    test::DemoAppService service(kDemoAccessibilityPassword);
    test::DemoAppHost host;
    ASSERT_NO_FATAL_FAILURE(host.start());
    ASSERT_NO_FATAL_FAILURE(host.signIn(service.credentials));
    OrvoHomeState *state = host.home()->state();
    ASSERT_NO_FATAL_FAILURE(host.clickBotRow(QStringLiteral("nova")));
    ASSERT_TRUE(test::processEventsUntil(
        [&] {
            const ConversationPtr nova =
                state->inputs().store->conversationById(QStringLiteral("conv-nova"));
            return state->selection.selectedConversationId == QStringLiteral("conv-nova") &&
                   nova && nova->messages.size() >= 3 &&
                   host.visible(QStringLiteral("chat-composer-field")) != nullptr;
        },
        30000));
    test::demoAppSettle();

    QStringList unnamed;
    demoUnnamedElements(QAccessible::queryAccessibleInterface(&host.window), &unnamed);
    EXPECT_TRUE(unnamed.isEmpty()) << unnamed.join(QLatin1Char('\n')).toStdString();

    int rowsRead = 0;
    for (TimelineRowWidget *row : host.window.findChildren<TimelineRowWidget *>()) {
        if (!row->isVisible() || !row->message() || row->message()->content.isEmpty())
            continue;
        QAccessibleInterface *read = QAccessible::queryAccessibleInterface(row);
        ASSERT_TRUE(read);
        QString shown;
        for (const ChatContentSpan &span : chatContentSpans(row->message()->content))
            shown += span.text;
        EXPECT_FALSE(read->text(QAccessible::Name).isEmpty()) << row->messageId().toStdString();
        ASSERT_TRUE(read->textInterface()) << row->messageId().toStdString();
        EXPECT_TRUE(read->textInterface()
                        ->text(0, read->textInterface()->characterCount())
                        .contains(shown))
            << row->messageId().toStdString() << ": " << shown.toStdString();
        ++rowsRead;
    }
    EXPECT_GE(rowsRead, 3);
}

// The unnamed elements of a shown window, each with where it was found.
QStringList demoUnnamedIn(QWidget *window, const QString &where)
{
    QStringList unnamed;
    demoUnnamedElements(QAccessible::queryAccessibleInterface(window), &unnamed);
    for (QString &place : unnamed)
        place.prepend(where + QStringLiteral(": "));
    return unnamed;
}

// Waits for the viewer to show its document, reads it, then closes it.
void demoReadViewer(const QString &what, QStringList *unnamed)
{
    QWidget *viewer = nullptr;
    ASSERT_TRUE(test::processEventsUntil(
        [&] {
            viewer = test::shownTopLevel(QStringLiteral("document-viewer"));
            auto *shell = viewer ? viewer->findChild<ViewerShell *>() : nullptr;
            return shell && shell->view();
        },
        30000))
        << what.toStdString();
    test::demoAppSettle(500, 15000);
    unnamed->append(demoUnnamedIn(viewer, what));
    const QPointer<QWidget> shown(viewer);
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(viewer->findChild<QWidget *>(QStringLiteral("viewer-shell")), &escape);
    ASSERT_TRUE(test::processEventsUntil([&] { return !shown || !shown->isVisible(); }, 10000))
        << what.toStdString();
    // The home lets go of a closed viewer a moment after it closed.
    test::demoAppSettle();
}

// The places and the dialogs their buttons open, one group of places per run.
class DemoAccessibilityPlaces : public testing::TestWithParam<test::DemoPlaces> {};

TEST_P(DemoAccessibilityPlaces, EveryControlAndRowOfThePlacesAndTheirDialogsHasAName)
{
    test::DemoAppService service(kDemoAccessibilityPassword);
    test::DemoAppHost host;
    ASSERT_NO_FATAL_FAILURE(test::signIntoDemoHome(service, host));

    // Each dialog and menu a button of the home opens is read once it has loaded.
    QStringList unnamed;
    QSet<QString> dialogsRead;
    test::DemoControlWalk walk(service, host);
    QString here;
    walk.setOnWindowOpened([&](QWidget *opened) {
        // A dialog can close and go while it loads (the update offer, once its check ends).
        const QPointer<QWidget> window(opened);
        test::demoAppSettle(200, 5000);
        if (window && window->isVisible()) {
            const QString name = test::windowName(window);
            dialogsRead.insert(name);
            unnamed.append(demoUnnamedIn(window, here + QStringLiteral(" › ") + name));
        }
    });
    test::visitDemoPlaces(host, GetParam(),
                          [&](const QString &where, const std::function<void()> &back) {
                              here = where;
                              unnamed.append(demoUnnamedIn(&host.window, where));
                              walk.walkHere(where, back);
                          });
    EXPECT_GE(dialogsRead.size(), 2) << QStringList(dialogsRead.begin(), dialogsRead.end())
                                            .join(QLatin1Char(' '))
                                            .toStdString();
    unnamed.removeDuplicates();
    EXPECT_TRUE(unnamed.isEmpty()) << unnamed.join(QLatin1Char('\n')).toStdString();
}

// Each group a suite of its own, so that each runs as a test entry of its own.
INSTANTIATE_TEST_SUITE_P(Sections, DemoAccessibilityPlaces,
                         testing::Values(test::DemoPlaces::sections));
INSTANTIATE_TEST_SUITE_P(CalendarSection, DemoAccessibilityPlaces,
                         testing::Values(test::DemoPlaces::calendarSection));
INSTANTIATE_TEST_SUITE_P(SettingsSection, DemoAccessibilityPlaces,
                         testing::Values(test::DemoPlaces::settingsSection));
INSTANTIATE_TEST_SUITE_P(AccountPages, DemoAccessibilityPlaces,
                         testing::Values(test::DemoPlaces::accountPages));
INSTANTIATE_TEST_SUITE_P(BotTabs, DemoAccessibilityPlaces,
                         testing::Values(test::DemoPlaces::bots));

TEST(DemoAccessibility, EveryDocumentViewerNamesItsControlsAndRows)
{
    test::DemoAppService service(kDemoAccessibilityPassword);
    test::DemoAppHost host;
    ASSERT_NO_FATAL_FAILURE(test::signIntoDemoHome(service, host));
    OrvoHomeState *state = host.home()->state();
    QStringList unnamed;

    // A document of each kind from Nova's workspace.
    state->changeActiveSection(OrvoSection::bots);
    ASSERT_NO_FATAL_FAILURE(host.clickBotRow(QStringLiteral("nova")));
    ASSERT_TRUE(test::processEventsUntil(
        [&] { return state->selection.selectedBotId == QStringLiteral("nova"); }, 15000));
    state->changeBotTab(BotWorkspaceTab::files);
    for (const char *file : {"Q3 summary.pdf", "Launch plan.docx", "Pricing model.xlsx",
                             "Board update.pptx", "2026/March/Customer interviews.md",
                             "2026/March/Usage chart.png"}) {
        const QString path = QStringLiteral("Reports/") + QString::fromUtf8(file);
        const QString folder = path.section(QLatin1Char('/'), 0, -2);
        if (!host.visible(QStringLiteral("file-row-workspace-") + path)) {
            const QString top = QStringLiteral("file-row-workspace-Reports");
            if (!host.visible(top)) {
                ASSERT_NO_FATAL_FAILURE(host.click(QStringLiteral("file-crumb-0")));
            }
            ASSERT_NO_FATAL_FAILURE(host.click(top));
            QString at = QStringLiteral("Reports");
            for (const QString &step : folder.split(QLatin1Char('/')).mid(1)) {
                at += QLatin1Char('/') + step;
                ASSERT_NO_FATAL_FAILURE(host.click(QStringLiteral("file-row-workspace-") + at));
            }
        }
        ASSERT_NO_FATAL_FAILURE(host.click(QStringLiteral("file-row-workspace-") + path));
        ASSERT_NO_FATAL_FAILURE(demoReadViewer(path, &unnamed));
    }
    unnamed.removeDuplicates();
    EXPECT_TRUE(unnamed.isEmpty()) << unnamed.join(QLatin1Char('\n')).toStdString();
}

} // namespace
} // namespace orvo
