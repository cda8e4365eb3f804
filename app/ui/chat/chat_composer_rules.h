#pragma once

#include "models/chat_records.h"
#include "services/control_plane/computers/computers.h"
#include "ui/chat/chat_pending_file.h"

#include <QList>
#include <QString>

#include <optional>

// The composer's rules that need no widget: which files it takes, what its send button does and
// says, its placeholder, and the action of the computer button.
namespace orvo {

struct ChatPanelInputs;

inline const QString kChatFileLimitMessage =
    QStringLiteral("Only files 10 MB or smaller are supported, up to 8 per message.");

// The size text of a pending file's chip: "1023 B", "1.0 KB", "1.0 MB".
QString formatAttachmentSize(qint64 bytes);

struct ChatChosenFile {
    QString filename;
    QByteArray bytes;
};

struct ChatAcceptedFiles {
    QList<ChatChosenFile> accepted;
    bool rejected = false;
};

// Takes the files that fit beside `pendingCount` files: at most 8 in all, a name of 1 to 255
// UTF-16 code units and 1 to 10,485,760 bytes each; once 8 are held the rest of the batch is
// rejected.
ChatAcceptedFiles acceptChatFiles(int pendingCount, const QList<ChatChosenFile> &files);

// The inputs read by the composer, apart from what the panel itself holds.
bool composerTakesInput(const ChatPanelInputs &inputs, bool uploading);

enum class ChatSendMode { stop, send, disabled };

struct ChatSendButton {
    ChatSendMode mode = ChatSendMode::disabled;
    QString tooltip;
    bool dark = false; // the stop look, also while sending here
};

// `hasContent`: trimmed text not empty, or files pending.
ChatSendButton chatSendButton(const ChatPanelInputs &inputs, bool hasContent);

QString composerPlaceholder(const ChatPanelInputs &inputs);

enum class ComputerButtonAction { open, provision, start, refresh };

ComputerButtonAction computerButtonAction(const std::optional<RemoteComputer> &computer);

} // namespace orvo
