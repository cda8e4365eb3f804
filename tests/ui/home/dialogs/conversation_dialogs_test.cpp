/*
 * Operates the group creator, the delete confirmation and the forward chooser with simulated
 * clicks and checks their texts, their look and the value that result() delivers. Widgets are
 * found by object name, so these names are part of what the tests hold fixed. Tests that need an
 * answer open the dialog, click and then await result(); those about text or colour build the
 * dialog on the stack and inspect or grab it. Declining gives nullopt, or false for the delete
 * confirmation.
 */
#include "ui/design/palette.h"
#include "ui/design/theme.h"
#include "ui/home/dialogs/delete_conversation_dialog.h"
#include "ui/home/dialogs/forward_target_dialog.h"
#include "ui/home/dialogs/group_creator_dialog.h"

#include "support/async.h"
#include "support/shown_text.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace orvo {
namespace {

BotPtr dialogsBot(const QString &id, const QString &name, const QString &description = {})
{
    auto bot = std::make_shared<Bot>();
    bot->id = id;
    bot->name = name;
    bot->description = description;
    return bot;
}

class ConversationDialogsTest : public ::testing::Test {
protected:
    // The colour checks depend on the theme, so it is applied before each test builds a dialog.
    void SetUp() override { design::applyDesignTheme(*qApp, design::buildOrvoDesignTheme()); }

    // Finds a descendant by type and object name. A missing one is reported with its key, which a
    // bare null pointer would not tell.
    template <typename T> static T *keyed(QWidget *root, const QString &key)
    {
        T *found = root->findChild<T *>(key);
        EXPECT_TRUE(found) << key.toStdString();
        return found;
    }

    static void clickOutside(QWidget *popup)
    {
        // The position is relative to the popup, so (-20, -20) lies above and to the left of its
        // corner.
        QTest::mouseClick(popup, Qt::LeftButton, {}, QPoint(-20, -20));
    }

    // Listed as a, b, c, so an answer in another order can only come from the order of the ticks.
    const QList<BotPtr> threeBots{
        dialogsBot(QStringLiteral("bot-a"), QStringLiteral("Ada"),
                   QStringLiteral("Keeps the books and files the receipts every week.")),
        dialogsBot(QStringLiteral("bot-b"), QStringLiteral("Bea"), QStringLiteral("Researcher")),
        dialogsBot(QStringLiteral("bot-c"), QStringLiteral("Cy"), QStringLiteral("Writer")),
    };
};

TEST_F(ConversationDialogsTest, TheGroupCreatorReturnsTheIdsInTheOrderTheyWereLastTicked)
{
    // WA_DeleteOnClose destroys the dialog after it closes; the QPointer then turns null and does
    // not dangle.
    QPointer<GroupCreatorDialog> dialog = new GroupCreatorDialog({threeBots});
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
    EXPECT_EQ(keyed<QLabel>(dialog, "group-creator-title")->text(),
              QStringLiteral("Start a group chat"));
    EXPECT_EQ(keyed<QLabel>(dialog, "group-creator-text")->text(),
              QStringLiteral("Choose teammates for this room. You\u2019ll select the recipient "
                             "for each message."));
    // Uses findChild() directly because the note should be missing here, which keyed() would
    // report as a failure.
    EXPECT_FALSE(dialog->findChild<QLabel *>("group-creator-note"));
    auto *create = keyed<QPushButton>(dialog, "group-creator-create");
    EXPECT_EQ(create->text(), QStringLiteral("Create group"));

    auto tick = [&](const char *id) {
        // A click anywhere on the row toggles it, as on its check box.
        QTest::mouseClick(keyed<QWidget>(dialog, QStringLiteral("group-creator-row-") + id),
                          Qt::LeftButton, {}, QPoint(4, 4));
    };
    tick("bot-a");
    // One tick is too few; the button needs at least two.
    EXPECT_FALSE(create->isEnabled());
    tick("bot-b");
    EXPECT_TRUE(create->isEnabled());
    tick("bot-c");
    // Unticks bot-a. The other two remain, so the button stays enabled.
    tick("bot-a");
    EXPECT_TRUE(create->isEnabled());
    EXPECT_FALSE(keyed<QCheckBox>(dialog, "group-creator-check-bot-a")->isChecked());
    // Ticking bot-a again puts it at the end: a, b, c becomes b, c and then b, c, a.
    tick("bot-a");
    EXPECT_TRUE(keyed<QCheckBox>(dialog, "group-creator-check-bot-a")->isChecked());
    QTest::mouseClick(create, Qt::LeftButton);
    // The close only schedules the deletion, so the dialog still exists when result() is called
    // straight after the click.
    EXPECT_EQ(test::await(dialog->result()), (QStringList{"bot-b", "bot-c", "bot-a"}));
}

TEST_F(ConversationDialogsTest, WithOneBotTheCreatorExplainsAndNeverEnablesCreate)
{
    QPointer<GroupCreatorDialog> dialog = new GroupCreatorDialog({{threeBots.first()}});
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
    auto *note = keyed<QLabel>(dialog, "group-creator-note");
    EXPECT_EQ(note->text(), QStringLiteral("Add at least two teammates to start a group."));
    EXPECT_EQ(note->palette().color(QPalette::WindowText), design::color(design::Role::accent));
    // Ticking the only bot gives one member, still below the two a group needs.
    keyed<QCheckBox>(dialog, "group-creator-check-bot-a")->click();
    EXPECT_FALSE(keyed<QPushButton>(dialog, "group-creator-create")->isEnabled());
    QTest::mouseClick(keyed<QPushButton>(dialog, "group-creator-cancel"), Qt::LeftButton);
    // Cancelling gives no value at all, which differs from an empty list of ids.
    EXPECT_EQ(test::await(dialog->result()), std::nullopt);
}

TEST_F(ConversationDialogsTest, TappingOutsideDismissesEachDialogWithItsNoAnswer)
{
    QPointer<GroupCreatorDialog> creator = new GroupCreatorDialog({threeBots});
    creator->setAttribute(Qt::WA_DeleteOnClose);
    creator->open();
    // Two ticks make a group that could be created, so the nullopt below shows that dismissing
    // drops the choice and does not return it.
    keyed<QCheckBox>(creator, "group-creator-check-bot-a")->click();
    keyed<QCheckBox>(creator, "group-creator-check-bot-b")->click();
    clickOutside(creator);
    EXPECT_EQ(test::await(creator->result()), std::nullopt);

    QPointer<DeleteConversationDialog> confirm = new DeleteConversationDialog({true, {}});
    confirm->setAttribute(Qt::WA_DeleteOnClose);
    confirm->open();
    clickOutside(confirm);
    // This dialog has just two answers, so a click outside counts as Cancel.
    EXPECT_FALSE(test::await(confirm->result()));

    QPointer<ForwardTargetDialog> chooser = new ForwardTargetDialog({threeBots});
    chooser->setAttribute(Qt::WA_DeleteOnClose);
    chooser->open();
    clickOutside(chooser);
    EXPECT_EQ(test::await(chooser->result()), std::nullopt);
}

TEST_F(ConversationDialogsTest, TheDeleteConfirmationSaysWhatGoesWithTheChat)
{
    struct Case {
        const char *name;
        bool group;
        std::optional<QString> teammate;
        QString title, text, confirm;
    };
    const QString directText = QStringLiteral(
        "This deletes the teammate, its remote computer, and this chat from Orvo. This action "
        "cannot be undone.");
    // The group text promises that teammates and computers stay, the direct one that they go.
    // Without a teammate's name only the title changes, to the general "teammate"; text and button
    // are the same.
    const Case cases[] = {
        {"group", true, std::nullopt, QStringLiteral("Delete this group chat?"),
         QStringLiteral("This removes the group conversation and its local history. The "
                        "teammates and their computers will stay."),
         QStringLiteral("Delete group chat")},
        {"direct", false, QStringLiteral("Ada"), QStringLiteral("Delete Ada and computer?"),
         directText, QStringLiteral("Delete teammate + computer")},
        {"direct without teammate", false, std::nullopt,
         QStringLiteral("Delete teammate and computer?"), directText,
         QStringLiteral("Delete teammate + computer")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The click closes the dialog, so each answer needs a new one. The flag chooses the button
        // and is also the expected result.
        for (const bool confirmIt : {true, false}) {
            QPointer<DeleteConversationDialog> dialog =
                new DeleteConversationDialog({c.group, c.teammate});
            dialog->setAttribute(Qt::WA_DeleteOnClose);
            dialog->open();
            EXPECT_EQ(keyed<QLabel>(dialog, "delete-conversation-title")->text(), c.title);
            EXPECT_EQ(keyed<QLabel>(dialog, "delete-conversation-text")->text(), c.text);
            auto *confirm = keyed<QPushButton>(dialog, "delete-conversation-confirm");
            EXPECT_EQ(confirm->text(), c.confirm);
            EXPECT_EQ(keyed<QPushButton>(dialog, "delete-conversation-cancel")->text(),
                      QStringLiteral("Cancel"));
            QTest::mouseClick(confirmIt ? confirm
                                        : keyed<QPushButton>(dialog, "delete-conversation-cancel"),
                              Qt::LeftButton);
            EXPECT_EQ(test::await(dialog->result()), confirmIt);
        }
    }
}

// Names and descriptions come from the server: markup in them is shown as typed.
TEST_F(ConversationDialogsTest, ServerTextIsShownAsPlainText)
{
    // Never shown: the labels must already hold their texts after construction.
    GroupCreatorDialog creator(
        {{dialogsBot(QStringLiteral("bot-x"), test::kMarkupName, test::kMarkupName),
          threeBots[1]}});
    EXPECT_EQ(test::shownText(keyed<QLabel>(&creator, "group-creator-name-bot-x")),
              test::kMarkupName);
    auto *description = keyed<QLabel>(&creator, "group-creator-description-bot-x");
    EXPECT_EQ(test::shownText(description), test::kMarkupName);
    // Checked apart from the label, because Qt decides for itself whether a tool tip is rich text,
    // whatever the label's own format is.
    EXPECT_EQ(test::shownToolTip(description->toolTip()), test::kMarkupName);

    DeleteConversationDialog confirmation({false, test::kMarkupName});
    // Here the name stands inside a fixed sentence, and its markup must still come out as typed.
    EXPECT_EQ(test::shownText(keyed<QLabel>(&confirmation, "delete-conversation-title")),
              QStringLiteral("Delete ") + test::kMarkupName + QStringLiteral(" and computer?"));
}

TEST_F(ConversationDialogsTest, TheConfirmButtonIsFilledInDarkRed)
{
    DeleteConversationDialog dialog({false, QStringLiteral("Ada")});
    dialog.resize(dialog.sizeHint());
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    auto *confirm = keyed<QPushButton>(&dialog, "delete-conversation-confirm");
    const QImage image = confirm->grab().toImage();
    // Taken at half the width but only three pixels from the top, to stay clear of the button's
    // label. The value is opaque, with red 9F, green 3E and blue 35.
    EXPECT_EQ(image.pixelColor(image.width() / 2, 3).rgba(), 0xFF9F3E35u);
}

TEST_F(ConversationDialogsTest, TheForwardChooserAnswersTheChosenId)
{
    QPointer<ForwardTargetDialog> dialog = new ForwardTargetDialog({threeBots});
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Forward to"));
    // Clicking a target is already the answer; there is no second button to confirm it.
    QTest::mouseClick(keyed<QPushButton>(dialog, "forward-target-bot-b"), Qt::LeftButton);
    EXPECT_EQ(test::await(dialog->result()), QStringLiteral("bot-b"));
}

// The picture in the README is this grab; ORVO_UPDATE_DOCS_IMAGES=1 with ORVO_TEST_SOURCE_DIR set
// to the checkout writes it into its docs/.
TEST_F(ConversationDialogsTest, GrabOfTheGroupCreator)
{
    GroupCreatorDialog dialog({threeBots});
    dialog.setWindowFlags(Qt::Dialog); // a plain window, so the grab holds only the dialog
    // Two ticks, so the picture shows ticked and unticked rows together with an enabled create
    // button.
    keyed<QCheckBox>(&dialog, "group-creator-check-bot-a")->click();
    keyed<QCheckBox>(&dialog, "group-creator-check-bot-c")->click();
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    QCoreApplication::processEvents();
    const QImage image = dialog.grab().toImage();
    // A lower bound, since the grab is measured in device pixels and grows with the screen's
    // scale.
    EXPECT_GE(image.width(), 370);
    EXPECT_EQ(image.pixelColor(2, 2).rgba(), design::argb(design::Role::surface));
    const QString sourceDir = qEnvironmentVariable("ORVO_TEST_SOURCE_DIR");
    // Both variables are needed, so an ordinary test run writes no file.
    if (qEnvironmentVariable("ORVO_UPDATE_DOCS_IMAGES") == QStringLiteral("1") &&
        !sourceDir.isEmpty()) {
        // QImage::save() does not create missing directories, so docs has to exist first.
        QDir(sourceDir).mkpath(QStringLiteral("docs"));
        EXPECT_TRUE(image.save(sourceDir + QStringLiteral("/docs/group-creator.png")));
    }
}

} // namespace
} // namespace orvo
