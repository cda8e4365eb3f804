#pragma once

#include "ui/chat/chat_composer_rules.h"
#include "ui/chat/chat_pending_file.h"

#include <QFrame>
#include <QList>

#include <optional>

class QGridLayout;
class QLabel;
class QPushButton;
class QToolButton;

namespace orvo {

class ChatTextField;

struct ChatReplyBarInputs {
    QString author;
    QString excerpt;
};

struct ChatComposerInputs {
    QList<ChatPendingFile> files;
    bool uploading = false;
    std::optional<QString> errorText;
    bool showManageStorage = false;
    QString placeholder;
    bool fieldEnabled = true;
    bool attachEnabled = true;
    ChatSendButton sendButton;
    std::optional<ChatReplyBarInputs> reply;
    bool dragging = false;
};

// The bottom block of the chat panel: the drop hint, the reply bar, the pending files' chips, an
// error line, the text field with its attach and send buttons, and the key hint. It owns no state
// beyond its widgets: the panel holds the text, the files and the flags, and reacts to the
// signals. Key "chat-composer".
class ChatComposer : public QFrame {
    Q_OBJECT
public:
    explicit ChatComposer(QWidget *parent = nullptr);

    void setInputs(ChatComposerInputs inputs);
    ChatTextField *field() const { return m_field; }

signals:
    void sendClicked();
    void stopClicked();
    void attachClicked();
    void removeRequested(int index);
    void manageStorageClicked();
    void cancelReplyClicked();

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void rebuildChips();
    void layOutChips();
    void updateSendButton();

    ChatComposerInputs m_inputs;
    std::optional<ChatSendButton> m_shownSendButton;
    QLabel *m_dropHint;
    QFrame *m_replyBar;
    QLabel *m_replyText;
    QWidget *m_chips;
    QGridLayout *m_chipsLayout;
    QList<QWidget *> m_chipWidgets;
    QLabel *m_error;
    QPushButton *m_manageStorage;
    ChatTextField *m_field;
    QToolButton *m_attach;
    QToolButton *m_send;
};

} // namespace orvo
