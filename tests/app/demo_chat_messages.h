#pragma once

// The demo account's conversations as the signed-in home's store holds them: a conversation, a
// message of it, and the confirmed user message a sent text became.

#include "models/chat_records.h"
#include "services/store/app_store.h"
#include "ui/home/home_state.h"
#include "ui/home/orvo_home.h"

#include <QRegularExpression>

namespace orvo::test {

inline ConversationPtr demoConversationIn(const OrvoHome *home, const QString &id)
{
    if (!home || !home->state()->inputs().store)
        return nullptr;
    return home->state()->inputs().store->conversationById(id);
}

inline ChatMessagePtr demoMessageIn(const ConversationPtr &conversation, const QString &id)
{
    if (!conversation)
        return nullptr;
    for (const ChatMessagePtr &message : conversation->messages) {
        if (message->id == id)
            return message;
    }
    return nullptr;
}

// The user message that the run of `text` wrote, or none yet.
inline ChatMessagePtr demoUserMessageFor(const ConversationPtr &conversation, const QString &text)
{
    if (!conversation)
        return nullptr;
    static const QRegularExpression confirmed(QStringLiteral("^run:[0-9a-f-]{36}:user$"));
    for (const ChatMessagePtr &message : conversation->messages) {
        if (message->content == text && confirmed.match(message->id).hasMatch())
            return message;
    }
    return nullptr;
}

} // namespace orvo::test
