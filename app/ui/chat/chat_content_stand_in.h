#pragma once

#include "models/chat_records.h"

#include <QWidget>

class QLabel;

namespace orvo {

// What the chat panel's content slot shows until the timeline takes its place: the last messages
// of the conversation as plain lines.
class ChatContentStandIn : public QWidget {
    Q_OBJECT
public:
    explicit ChatContentStandIn(QWidget *parent = nullptr);
    void setConversation(const ConversationPtr &conversation);

private:
    QLabel *m_lines;
    ConversationPtr m_shown;
};

} // namespace orvo
