#pragma once

#include <QString>
#include <QWidget>

class QAction;
class QMenu;

namespace orvo {

struct SidebarPopupItemInputs {
    QString icon; // a Material icon name
    QString label;
    bool destructive = false;
};

// One entry of the sidebar's popup menus: a 17-pixel icon and a one-line label cut with an
// ellipsis. Destructive entries draw both in the destructive colour; others draw the icon muted
// and the label light. Pressing it triggers the menu action it stands for.
class SidebarPopupItem : public QWidget {
    Q_OBJECT
public:
    explicit SidebarPopupItem(SidebarPopupItemInputs inputs, QWidget *parent = nullptr);

    const SidebarPopupItemInputs &inputs() const { return m_inputs; }
    QSize sizeHint() const override;

    // Adds the entry to `menu` as an action whose data is `value`; the action is triggered when
    // the entry is pressed or chosen with the keyboard.
    static QAction *addTo(QMenu *menu, SidebarPopupItemInputs inputs, const QString &value);

signals:
    void pressed();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    SidebarPopupItemInputs m_inputs;
    bool m_hovered = false;
};

} // namespace orvo
