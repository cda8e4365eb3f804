#pragma once

#include "models/chat_records.h"

#include <QList>
#include <QWidget>

class QBoxLayout;

namespace orvo {

class BotAvatar;
class BotPresenceAvatar;

struct ConversationAvatarInputs {
    QList<BotPtr> bots; // the conversation's bots, in store order
    bool animate = false;
    bool selected = false;
};

// The picture of a conversation row: one bot's avatar with its presence dot, a placeholder
// circle when no bot is left, or the first two of a group's avatars overlapping in a square.
class ConversationAvatar : public QWidget {
    Q_OBJECT
public:
    explicit ConversationAvatar(QWidget *parent = nullptr);

    void setInputs(const ConversationAvatarInputs &inputs);

    // The avatars drawn: one, none (the placeholder) or two.
    QList<BotAvatar *> avatars() const { return m_avatars; }
    BotPresenceAvatar *presenceAvatar() const { return m_presence; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void rebuildChildren(int shown);

    ConversationAvatarInputs m_inputs;
    int m_shown = -1; // how many avatars the children show
    QList<BotAvatar *> m_avatars;
    BotPresenceAvatar *m_presence = nullptr;
};

} // namespace orvo
