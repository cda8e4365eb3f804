#pragma once

#include "core/instant.h"
#include "models/chat_records.h"

#include <QAbstractButton>
#include <QMenu>
#include <QPointer>
#include <QWidget>

#include <functional>

class QVariantAnimation;

namespace orvo {

class BotAvatar;
class BotPresenceAvatar;
class ConversationAvatar;

struct ConversationRowInputs {
    ConversationPtr conversation;
    QList<BotPtr> bots; // every bot of the account, in store order
    bool selected = false;
    std::function<void()> onSelect;
    bool muted = false;
    int unread = 0;
    std::function<void()> onToggleMute;
    std::function<void()> onMarkRead; // none when there is nothing unread: no "Mark as read"
    std::function<void()> onDelete;   // the home confirms first
    Instant now;                      // for the time label's "today"
};

// The options button of a conversation row: an expand-more icon that fades in while the row is
// hovered or the button has focus, and can be pressed while faded out. Keyboard traversal skips it.
class ConversationOptionsButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit ConversationOptionsButton(QWidget *parent = nullptr);

    void setShown(bool shown, bool hovered);
    double opacity() const { return m_opacity; }
    double targetOpacity() const { return m_target; }

    QSize sizeHint() const override;

signals:
    void focusChanged(bool focused);

protected:
    void paintEvent(QPaintEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

private:
    QVariantAnimation *m_fade;
    double m_opacity = 0;
    double m_target = 0;
    bool m_hovered = false;
};

// One conversation of the bots section: avatar, title, muted mark and unread pill, a one-line
// preview, the time of the last activity and the options button. A tap selects it; the options
// button or a secondary click opens its menu (mute, mark as read, delete). A choice acts on the
// callbacks the row had when the menu opened, even when the row was rebuilt or removed meanwhile.
class ConversationRow : public QWidget {
    Q_OBJECT
public:
    explicit ConversationRow(QWidget *parent = nullptr);
    ~ConversationRow() override;

    void setInputs(ConversationRowInputs inputs);
    const ConversationRowInputs &inputs() const { return m_inputs; }

    QString title() const { return m_title; }
    QString preview() const { return m_preview; }
    QString timeLabel() const { return m_timeLabel; }
    // The unread pill's number in full, empty without unread messages.
    QString unreadLabel() const
    {
        return m_inputs.unread > 0 ? QString::number(m_inputs.unread) : QString();
    }
    bool isHovered() const { return m_hovered; }
    bool optionsFocused() const { return m_optionsFocused; }
    ConversationOptionsButton *optionsButton() const { return m_options; }
    ConversationAvatar *avatar() const { return m_avatar; }
    // The menu now open from this row, or null.
    QMenu *menu() const { return m_menu; }

    // Opens the row's menu at `globalPos` (the options button opens it below itself).
    void showMenu(const QPoint &globalPos);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    std::function<void(const QString &)> captureMenuAction() const;
    void setHovered(bool hovered);
    void placeChildren();

    ConversationRowInputs m_inputs;
    QString m_title;
    QString m_preview;
    QString m_timeLabel;
    bool m_hovered = false;
    bool m_optionsFocused = false;
    ConversationAvatar *m_avatar;
    ConversationOptionsButton *m_options;
    QPointer<QMenu> m_menu;
};

struct BotSidebarRowInputs {
    BotPtr bot;
    bool selected = false;
    std::function<void()> onTap;
};

// A bot without a direct conversation: its avatar with the presence dot, its name over its
// description. A tap runs onTap.
class BotSidebarRow : public QWidget {
    Q_OBJECT
public:
    explicit BotSidebarRow(QWidget *parent = nullptr);

    void setInputs(BotSidebarRowInputs inputs);
    const BotSidebarRowInputs &inputs() const { return m_inputs; }
    BotAvatar *avatar() const { return m_avatar; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    BotSidebarRowInputs m_inputs;
    BotAvatar *m_avatar;
    BotPresenceAvatar *m_presence;
};

} // namespace orvo
