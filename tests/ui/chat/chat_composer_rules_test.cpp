/*
 * Pins the rules the composer takes its texts and states from: attachment sizes and limits, the
 * send button, the placeholder and the computer button. The functions are called directly with
 * plain values, so no widget or event loop is involved. Most tests walk a table and print the
 * row's label or value when a check fails.
 */
#include "ui/chat/chat_composer_rules.h"
#include "ui/chat/chat_panel_inputs.h"

#include "support/test_bots.h"

#include <gtest/gtest.h>

namespace orvo {
namespace {

TEST(ChatComposerRules, AttachmentSizeText)
{
    struct Case {
        qint64 bytes;
        const char *text;
    };
    // The values sit on both sides of each unit change. The unit is picked from the byte count
    // before rounding: 1'048'575 is still below 1 MiB, so it is shown in KB, and 1023.999 rounds
    // to 1024.0 KB.
    for (const Case &c :
         {Case{0, "0 B"}, Case{1023, "1023 B"}, Case{1024, "1.0 KB"}, Case{1'048'575, "1024.0 KB"},
          Case{1'048'576, "1.0 MB"}, Case{10'485'760, "10.0 MB"}})
        EXPECT_EQ(formatAttachmentSize(c.bytes), QString::fromUtf8(c.text)) << c.bytes;
}

TEST(ChatComposerRules, FilesOutsideTheLimitsAreRejected)
{
    const QByteArray one(1, 'x');
    struct Case {
        const char *what;
        int pending;
        QList<ChatChosenFile> files;
        int accepted;
        bool rejected;
    };
    // Ten valid one-byte files, so in the first row the count alone can cause a rejection.
    QList<ChatChosenFile> ten;
    for (int i = 0; i < 10; ++i)
        ten.append({QStringLiteral("f%1.txt").arg(i), one});
    // The count limit of 8 includes the files already pending: with 3 pending, 5 of the 10 chosen
    // are taken and the rest set the rejected flag. Both other limits are inclusive: 10'485'760
    // bytes (10 × 1024 × 1024) and 255 UTF-16 units pass, one more of either fails. Empty files
    // and empty names are refused.
    const QList<Case> cases{
        {"3 pending, 10 chosen", 3, ten, 5, true},
        {"8 pending", 8, {{QStringLiteral("a"), one}}, 0, true},
        {"empty file", 0, {{QStringLiteral("a"), QByteArray()}}, 0, true},
        {"exactly 10 MiB", 0, {{QStringLiteral("a"), QByteArray(10'485'760, 'x')}}, 1, false},
        {"one byte over", 0, {{QStringLiteral("a"), QByteArray(10'485'761, 'x')}}, 0, true},
        {"255-unit name", 0, {{QString(255, QLatin1Char('n')), one}}, 1, false},
        {"256-unit name", 0, {{QString(256, QLatin1Char('n')), one}}, 0, true},
        {"empty name", 0, {{QString(), one}}, 0, true},
        // A bad file is skipped and the batch goes on.
        {"bad then good", 0, {{QString(), one}, {QStringLiteral("b"), one}}, 1, true},
    };
    for (const Case &c : cases) {
        const ChatAcceptedFiles taken = acceptChatFiles(c.pending, c.files);
        EXPECT_EQ(taken.accepted.size(), c.accepted) << c.what;
        EXPECT_EQ(taken.rejected, c.rejected) << c.what;
    }
}

TEST(ChatComposerRules, SendButtonModeAndTooltip)
{
    struct Case {
        const char *what;
        bool runActive, runActiveHere, sendingHere, sendingElsewhere, needsReview, available;
        bool content;
        ChatSendMode mode;
        const char *tooltip;
        bool dark;
    };
    // A run in this chat gives stop while the composer is empty and send once it has content,
    // since a new message may wait behind the run. Sending here or elsewhere, a pending review and
    // missing agent runs each disable the button with a tooltip of their own. The dark look goes
    // with stop and with sending here, not with the other disabled states.
    const QList<Case> cases{
        {"run here, empty", true, true, false, false, false, true, false, ChatSendMode::stop,
         "Stop response", true},
        {"run here, typed", true, true, false, false, false, true, true, ChatSendMode::send,
         "Send message (it runs after the current task)", false},
        {"sending here", false, false, true, false, false, true, true, ChatSendMode::disabled,
         "Sending message", true},
        {"needs review", false, false, false, false, true, true, true, ChatSendMode::disabled,
         "Review the previous run before sending", false},
        {"elsewhere", false, false, false, true, false, true, true, ChatSendMode::disabled,
         "Another chat is in progress", false},
        {"idle", false, false, false, false, false, true, true, ChatSendMode::send, "Send message",
         false},
        {"no runs", false, false, false, false, false, false, true, ChatSendMode::disabled,
         "Agent runs are not available yet", false},
        // A run of another chat does not turn this button into stop.
        {"run elsewhere, empty", true, false, false, false, false, true, false, ChatSendMode::send,
         "Send message", false},
    };
    // Fresh inputs for each row keep the flags of one case from leaking into the next.
    for (const Case &c : cases) {
        ChatPanelInputs inputs;
        inputs.runActive = c.runActive;
        inputs.runActiveHere = c.runActiveHere;
        inputs.sendingHere = c.sendingHere;
        inputs.sendingElsewhere = c.sendingElsewhere;
        inputs.needsReview = c.needsReview;
        inputs.agentRunsAvailable = c.available;
        const ChatSendButton button = chatSendButton(inputs, c.content);
        EXPECT_EQ(button.mode, c.mode) << c.what;
        EXPECT_EQ(button.tooltip, QString::fromUtf8(c.tooltip)) << c.what;
        EXPECT_EQ(button.dark, c.dark) << c.what;
    }
}

TEST(ChatComposerRules, PlaceholderFollowsRecipientAndOtherSends)
{
    ChatPanelInputs inputs;
    EXPECT_EQ(composerPlaceholder(inputs), QStringLiteral("Choose a teammate to start…"));
    inputs.recipient = test::namedBot(QStringLiteral("ada"), QStringLiteral("Ada"));
    EXPECT_EQ(composerPlaceholder(inputs), QStringLiteral("Message Ada…"));
    // The recipient is still set here, so this shows that a send in another chat takes precedence
    // over the teammate's name.
    inputs.sendingElsewhere = true;
    EXPECT_EQ(composerPlaceholder(inputs),
              QStringLiteral("Another chat is waiting for a response…"));
}

TEST(ChatComposerRules, ComputerButtonActionFirstMatchWins)
{
    // The ready computer reports running in all three state fields and has its desktop ready; that
    // is the combination expected to give open.
    RemoteComputer ready;
    ready.state = QStringLiteral("running");
    ready.actualState = QStringLiteral("running");
    ready.desiredState = QStringLiteral("running");
    ready.desktopReady = true;
    RemoteComputer failed;
    failed.state = QStringLiteral("failed");
    RemoteComputer stopped;
    stopped.state = QStringLiteral("stopped");
    RemoteComputer starting;
    starting.state = QStringLiteral("starting");
    // No computer at all leads to provision, while one that failed or stopped is started again.
    // One that is still starting can only be refreshed.
    EXPECT_EQ(computerButtonAction(std::nullopt), ComputerButtonAction::provision);
    EXPECT_EQ(computerButtonAction(failed), ComputerButtonAction::start);
    EXPECT_EQ(computerButtonAction(stopped), ComputerButtonAction::start);
    EXPECT_EQ(computerButtonAction(starting), ComputerButtonAction::refresh);
    EXPECT_EQ(computerButtonAction(ready), ComputerButtonAction::open);
}

} // namespace
} // namespace orvo
