#pragma once

#include "models/chat_records.h"

#include <QLabel>
#include <QWidget>

namespace orvo {

class BotPresenceSnapshot;

// Stands in for the bot avatar in the frame: a circle in the bot's colour with its initial.
class FrameBotAvatar : public QWidget {
    Q_OBJECT
public:
    FrameBotAvatar(const Bot &bot, int size, QWidget *parent = nullptr);

    void setBot(const Bot &bot);
    QString initial() const { return m_initial; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QColor m_color;
    QString m_initial;
    int m_size;
};

// Stands in for the bot presence label: the presence's label as the snapshot has it, following
// the snapshot's changes.
class FramePresenceLine : public QLabel {
    Q_OBJECT
public:
    FramePresenceLine(BotPresenceSnapshot *snapshot, QString botId, QWidget *parent = nullptr);

    void setBotId(const QString &botId);

private:
    void refresh();

    BotPresenceSnapshot *m_snapshot;
    QString m_botId;
};

} // namespace orvo
