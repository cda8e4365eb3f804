#pragma once

#include "ui/chat/chat_panel_inputs.h"

#include <QWidget>

class QLabel;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace orvo {

// "RECENT BOT ACTIVITY": the bot's latest activity items over the top right of its chat, with a
// refresh, a way into each item and into the whole history. It keeps no state of its own: the
// home owns the items, the loading mark and the error, and hands them over on every change.
class BotActivityCard : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 286;
    static constexpr int kMaxHeight = 480;

    explicit BotActivityCard(QWidget *parent = nullptr);

    void setInputs(ChatActivityCard inputs);
    const ChatActivityCard &inputs() const { return m_inputs; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void rebuildBody();
    void buildBody();
    QWidget *row(const std::shared_ptr<const BotActivity> &item, QWidget *parent);

    ChatActivityCard m_inputs;
    QLabel *m_botName = nullptr;
    QPushButton *m_refresh = nullptr;
    QWidget *m_body = nullptr;
    QVBoxLayout *m_bodyLayout = nullptr;
    QScrollArea *m_scroll = nullptr;
    QWidget *m_rows = nullptr;
    QVBoxLayout *m_rowsLayout = nullptr;
    QProgressBar *m_progress = nullptr;
    QPushButton *m_viewAll = nullptr;
    // The body was built from the present items, loading mark and error.
    bool m_bodyBuilt = false;
};

} // namespace orvo
