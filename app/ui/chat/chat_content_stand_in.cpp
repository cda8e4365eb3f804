/*
 * Shows the tail of a conversation as plain text in one word-wrapped label.
 */
#include "ui/chat/chat_content_stand_in.h"

#include "ui/chat/chat_metrics.h"
#include "ui/design/typography.h"

#include <QLabel>
#include <QVBoxLayout>

namespace orvo {

namespace {
constexpr int kShownMessages = 12;
}

ChatContentStandIn::ChatContentStandIn(QWidget *parent) : QWidget(parent)
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(chat::metrics::composerPadding, chat::metrics::composerPadding,
                               chat::metrics::composerPadding, chat::metrics::composerPadding);
    m_lines = new QLabel(this);
    m_lines->setObjectName(QStringLiteral("chat-content-stand-in"));
    m_lines->setWordWrap(true);
    // Keeps message content from being read as markup: a message holding "<b>" shows those
    // characters.
    m_lines->setTextFormat(Qt::PlainText);
    m_lines->setAlignment(Qt::AlignLeft | Qt::AlignBottom);
    design::applyTextStyle(m_lines, design::TextRole::bodyMedium);
    column->addWidget(m_lines, 1);
}

void ChatContentStandIn::setConversation(const ConversationPtr &conversation)
{
    // The test is on the pointer, so a conversation altered in place would not be drawn again; a
    // changed one must come as a new object.
    if (conversation == m_shown)
        return;
    m_shown = conversation;
    QStringList lines;
    if (conversation) {
        // With 30 messages the loop starts at 18 and shows 12; with 5 the difference is -7 and
        // becomes 0.
        const qsizetype from =
            std::max<qsizetype>(0, conversation->messages.size() - kShownMessages);
        for (qsizetype i = from; i < conversation->messages.size(); ++i) {
            const ChatMessage &message = *conversation->messages[i];
            lines.append((message.role == MessageRole::user ? QStringLiteral("You: ") : QString()) +
                         message.content);
        }
    }
    m_lines->setText(lines.join(QStringLiteral("\n\n")));
}

} // namespace orvo
