#pragma once

#include "services/control_plane/attention_inbox/inbox_item.h"

#include <QCoro/QCoroTask>

#include <QPointer>
#include <QWidget>

#include <functional>

class QLabel;
class QPushButton;

namespace orvo {

class AttentionInbox;
class AttentionPanel;
class Clock;

// How the launcher presents the inbox; the panel is the one way there is.
enum class AttentionPresentation { panel };

struct AttentionLauncherInputs {
    AttentionInbox *inbox = nullptr;
    // Opens the chat or monitor behind an item; fails with a sentence it does not show itself.
    std::function<QCoro::Task<>(InboxItem)> onOpenItem;
    AttentionPresentation presentation = AttentionPresentation::panel;
    // Times the transient notice; the system clock when none.
    Clock *clock = nullptr;
};

// The "Needs you" button of the top bar, with the inbox's badge. Pressing it opens the attention
// panel under it on the window's overlay; the home also opens it through open() when the user
// taps the notification about new items.
//   auto *launcher = new AttentionLauncher(topBar);
//   launcher->setInputs({&inbox, openItem});
class AttentionLauncher : public QWidget {
    Q_OBJECT
public:
    explicit AttentionLauncher(QWidget *parent = nullptr);
    ~AttentionLauncher() override;

    void setInputs(AttentionLauncherInputs inputs);

    // Opens the panel, unless it is open; completes when the panel has closed and the chosen
    // item, if any, has been opened.
    QCoro::Task<> open();
    bool isOpen() const { return m_open; }
    AttentionPanel *panel() const;
    QPushButton *button() const { return m_button; }

private:
    void refresh();
    QPointF anchorIn(QWidget *overlay) const;

    AttentionLauncherInputs m_inputs;
    QPointer<AttentionInbox> m_inbox;
    QMetaObject::Connection m_inboxConnection;
    bool m_open = false;
    QPushButton *m_button = nullptr;
    QLabel *m_text = nullptr;
    QLabel *m_badge = nullptr;
    QPointer<AttentionPanel> m_panel;
};

} // namespace orvo
