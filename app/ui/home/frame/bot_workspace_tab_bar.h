#pragma once

#include "ui/home/workspace_sections.h"

#include <QAbstractButton>
#include <QScrollArea>

#include <functional>

namespace orvo {

// One tab of a bot's workspace: its label, an accent line under it while selected.
class WorkspaceTabButton : public QAbstractButton {
    Q_OBJECT
public:
    WorkspaceTabButton(const QString &label, QWidget *parent = nullptr);

    void setSelected(bool selected);
    bool selected() const { return isChecked(); }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    // The selection comes from the tab bar's inputs, never from a press.
    void nextCheckState() override {}
};

struct BotWorkspaceTabBarInputs {
    BotWorkspaceTab tab = BotWorkspaceTab::chat;
    std::function<void(BotWorkspaceTab)> onSelect;
};

// The row of tabs of a bot's workspace: Chat, Files, Email, Calls and Texts. It scrolls sideways
// when the window is too narrow.
class BotWorkspaceTabBar : public QScrollArea {
    Q_OBJECT
public:
    explicit BotWorkspaceTabBar(QWidget *parent = nullptr);

    static QString label(BotWorkspaceTab tab);
    static QString name(BotWorkspaceTab tab);

    void setInputs(BotWorkspaceTabBarInputs inputs);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    BotWorkspaceTabBarInputs m_inputs;
    QList<WorkspaceTabButton *> m_buttons;
};

} // namespace orvo
