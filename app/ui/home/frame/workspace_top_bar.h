#pragma once

#include "services/control_plane/computers/computers.h"

#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QGridLayout;
class QHBoxLayout;
class QLabel;
class QToolButton;
class QVBoxLayout;

namespace orvo {

struct WorkspaceTopBarInputs {
    QString title;
    std::optional<QString> subtitle{}; // trimmed; left out when empty
    // The scaled size of 14-point text divided by 14.
    double textScale = 1;
};

// The bar that heads a page: an optional leading view (a bot's avatar), the title with an optional
// presence line and subtitle, and trailing content (the page's actions and the launcher that the
// enclosing WorkspaceTopBarAccessory hands down). With trailing content it puts that content on a
// line of its own when it is narrow.
//   auto *bar = new WorkspaceTopBar(parent);
//   bar->setInputs({QStringLiteral("Orvo")});
class WorkspaceTopBar : public QWidget {
    Q_OBJECT
public:
    explicit WorkspaceTopBar(QWidget *parent = nullptr);

    // Narrow below 360 × the text scale, and only with trailing content.
    static bool isNarrow(double width, bool hasTrailing, double textScale);

    void setInputs(WorkspaceTopBarInputs inputs);
    // The views take the bar as parent; null removes the one before.
    void setLeading(QWidget *leading);
    void setPresenceLabel(QWidget *presence);
    void setActions(QWidget *actions);
    // Adds or removes the launcher of the accessory above; done on each show, and by a holder
    // whose accessory changed while the bar was shown.
    void refreshLauncher();
    bool narrow() const { return m_narrow; }
    // The width of the narrow arrangement: a bar laid out in one row must not keep its window
    // from shrinking to where it would wrap.
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void replace(QWidget *&slot, QWidget *widget);
    void placeTrailing();
    void updateTexts();

    WorkspaceTopBarInputs m_inputs;
    QGridLayout *m_grid = nullptr;
    QHBoxLayout *m_leadingBox = nullptr;
    QVBoxLayout *m_texts = nullptr;
    QLabel *m_title = nullptr;
    QLabel *m_subtitle = nullptr;
    QWidget *m_presenceGap = nullptr;
    QWidget *m_subtitleGap = nullptr;
    QWidget *m_trailing = nullptr;
    QHBoxLayout *m_trailingRow = nullptr;
    QWidget *m_leading = nullptr;
    QWidget *m_presence = nullptr;
    QWidget *m_actions = nullptr;
    QWidget *m_launcher = nullptr;
    bool m_narrow = false;
    bool m_placed = false;
};

// Passes a launcher (the attention launcher) down to every top bar inside its child.
class WorkspaceTopBarAccessory : public QWidget {
    Q_OBJECT
public:
    using LauncherFactory = std::function<QWidget *(QWidget *parent)>;

    WorkspaceTopBarAccessory(QWidget *child, QWidget *parent = nullptr);

    void setLauncher(LauncherFactory launcher);
    // Puts `child` in place of the one before, which is deleted.
    void replaceChild(QWidget *child);
    const LauncherFactory &launcher() const { return m_launcher; }
    QWidget *child() const { return m_child; }

    // The launcher of the nearest accessory above `widget`, or an empty factory.
    static LauncherFactory maybeOf(const QWidget *widget);

signals:
    void launcherChanged();

private:
    QWidget *m_child;
    LauncherFactory m_launcher;
};

struct WorkspaceTopBarActionsInputs {
    std::optional<RemoteComputer> computer;
    std::function<void()> onComputer;
    std::function<void()> onInfo;
    QString infoLabel;
    std::function<void()> onVoiceCall; // no call button without it
    QString voiceCallLabel;
};

// The compact row of a bot workspace's actions: call, computer and information.
class WorkspaceTopBarActions : public QWidget {
    Q_OBJECT
public:
    explicit WorkspaceTopBarActions(QWidget *parent = nullptr);

    // A computer is given and its desktop can be opened.
    static bool computerReady(const std::optional<RemoteComputer> &computer);

    void setInputs(WorkspaceTopBarActionsInputs inputs);

private:
    WorkspaceTopBarActionsInputs m_inputs;
    QToolButton *m_call = nullptr;
    QToolButton *m_computer = nullptr;
    QWidget *m_readyDot = nullptr;
    QToolButton *m_info = nullptr;
};

} // namespace orvo
