/*
 * Computes the composer's state from the values passed in and keeps nothing between calls. The
 * input gate and the send button read the same panel flags but differ on two points: a running
 * upload closes the gate, while the button knows nothing of uploads and asks whether there is
 * content. Where several states hold at once, the order of the tests decides which one wins.
 */
#include "ui/chat/chat_composer_rules.h"

#include "ui/chat/chat_metrics.h"
#include "ui/chat/chat_panel_inputs.h"

namespace orvo {

QString formatAttachmentSize(qint64 bytes)
{
    constexpr qint64 kKilo = 1024;
    constexpr qint64 kMega = 1'048'576;
    // Steps are of 1024, so 1536 bytes give "1.5 KB" and 1,572,864 bytes give "1.5 MB".
    if (bytes >= kMega)
        return QString::number(double(bytes) / kMega, 'f', 1) + QStringLiteral(" MB");
    if (bytes < kKilo)
        return QString::number(bytes) + QStringLiteral(" B");
    return QString::number(double(bytes) / kKilo, 'f', 1) + QStringLiteral(" KB");
}

ChatAcceptedFiles acceptChatFiles(int pendingCount, const QList<ChatChosenFile> &files)
{
    ChatAcceptedFiles result;
    for (const ChatChosenFile &file : files) {
        // Counts what this batch has already taken: with 6 pending and 4 usable files chosen, two
        // are accepted and the third sets `rejected` and ends the loop.
        if (pendingCount + result.accepted.size() >= chat::metrics::maxPendingFiles) {
            result.rejected = true;
            break;
        }
        // An empty file is refused like an oversized one; the panel's readFiles relies on this for
        // files it did not read. The loop goes on, so a later usable file is still taken.
        if (file.filename.isEmpty() || file.filename.size() > chat::metrics::maxFileNameUnits ||
            file.bytes.isEmpty() || file.bytes.size() > chat::metrics::maxFileBytes) {
            result.rejected = true;
            continue;
        }
        result.accepted.append(file);
    }
    return result;
}

bool composerTakesInput(const ChatPanelInputs &inputs, bool uploading)
{
    return !inputs.sendingHere && !inputs.sendingElsewhere && !inputs.needsReview &&
           inputs.agentRunsAvailable && !uploading;
}

ChatSendButton chatSendButton(const ChatPanelInputs &inputs, bool hasContent)
{
    // Content wins over Stop: during a run here, typing turns the button into Send, and emptying
    // the composer brings Stop back.
    const bool stopMode =
        inputs.runActive && (inputs.runActiveHere || inputs.sendingHere) && !hasContent;
    const bool blocked =
        inputs.sendingElsewhere || !inputs.agentRunsAvailable || inputs.needsReview;

    ChatSendButton button;
    if (stopMode)
        button.mode = ChatSendMode::stop;
    else if (inputs.sendingHere || blocked)
        button.mode = ChatSendMode::disabled;
    else
        button.mode = ChatSendMode::send;
    button.dark = stopMode || inputs.sendingHere;

    if (stopMode)
        button.tooltip = QStringLiteral("Stop response");
    else if (inputs.sendingHere)
        button.tooltip = QStringLiteral("Sending message");
    else if (inputs.needsReview)
        button.tooltip = QStringLiteral("Review the previous run before sending");
    else if (inputs.sendingElsewhere)
        button.tooltip = QStringLiteral("Another chat is in progress");
    else if (inputs.agentRunsAvailable && inputs.runActiveHere)
        button.tooltip = QStringLiteral("Send message (it runs after the current task)");
    else if (inputs.agentRunsAvailable)
        button.tooltip = QStringLiteral("Send message");
    else
        button.tooltip = QStringLiteral("Agent runs are not available yet");
    return button;
}

QString composerPlaceholder(const ChatPanelInputs &inputs)
{
    if (inputs.sendingElsewhere)
        return QStringLiteral("Another chat is waiting for a response…");
    if (!inputs.recipient)
        return QStringLiteral("Choose a teammate to start…");
    return QStringLiteral("Message ") + inputs.recipient->name + QChar(0x2026);
}

ComputerButtonAction computerButtonAction(const std::optional<RemoteComputer> &computer)
{
    if (!computer)
        return ComputerButtonAction::provision;
    if (computer->desktopAvailable())
        return ComputerButtonAction::open;
    // Reached only without an available desktop; a state other than these two falls through to
    // refresh.
    if (computer->state == QLatin1String("stopped") || computer->state == QLatin1String("failed"))
        return ComputerButtonAction::start;
    return ComputerButtonAction::refresh;
}

} // namespace orvo
