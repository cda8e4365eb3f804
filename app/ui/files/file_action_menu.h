#pragma once

#include <QCoro/QCoroTask>

#include <QList>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QVariantAnimation;

namespace orvo {

// What a file row's menu offers; the owner of the row decides what each does.
enum class FileAction { open, download, addToKnowledge, deleteFile };

// The key part of an action: "open", "download", "addToKnowledge", "delete".
QString fileActionName(FileAction action);

// Which entries can be chosen, and the Knowledge entry's label.
struct FileActionFlags {
    bool canOpen = false;
    bool canDownload = false;
    QString knowledgeLabel;
    bool canAddToKnowledge = false;
    bool canDelete = false;

    bool operator==(const FileActionFlags &other) const = default;
};

// One entry of the menu: an action, or the divider (no action).
struct FileActionMenuItem {
    std::optional<FileAction> action;
    QString icon;
    QString label;
    bool enabled = false;
    bool danger = false;

    bool isDivider() const { return !action; }
    bool operator==(const FileActionMenuItem &other) const = default;
};

// "Open", "Download", the Knowledge label, a divider, "Delete" (a danger entry).
QList<FileActionMenuItem> fileActionMenuItems(const FileActionFlags &flags);

// The top left of a menu of `size` asked to open at `at` so that it stays inside `window`: below
// `at` while it fits, else above `anchorTop` (the top of what it opens from), else as low as
// fits; moved left where it would pass the right edge. All in one coordinate system.
QPoint fileActionMenuPoint(QPoint at, int anchorTop, QSize size, const QRect &window);

// Opens the menu (key "file-action-menu") at `globalPosition` over the window of `view` and
// yields the chosen action, or none when it was dismissed. Where the window has no room below,
// it opens above the point, less `anchorHeight` (the height of a button it opens from). Arrows
// move between the enabled entries, Enter or Space chooses, Escape dismisses.
QCoro::Task<std::optional<FileAction>> showFileActionMenu(FileActionFlags flags, QWidget *view,
                                                          QPoint globalPosition,
                                                          int anchorHeight = 0);

struct FileActionOverflowInputs {
    FileActionFlags flags;
    bool rowHovered = false;
    std::function<void(FileAction)> onSelected;
};

// The chevron at the end of a file row: shown while the row or the button is hovered or the
// button has focus, yet always clickable and in the tab order; a press, Enter or Space opens the
// menu below it. The owner sets the key.
class FileActionOverflow : public QWidget {
    Q_OBJECT
public:
    explicit FileActionOverflow(QWidget *parent = nullptr);
    void setInputs(FileActionOverflowInputs inputs);
    const FileActionOverflowInputs &inputs() const { return m_inputs; }

    // How visible the chevron is, 0 to 1 (fading).
    double chevronOpacity() const { return m_opacity; }
    bool isRevealed() const;
    // Opens the menu as a press would.
    void openMenu();

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void fadeToState();
    QCoro::Task<> runMenu();

    FileActionOverflowInputs m_inputs;
    bool m_hovered = false;
    bool m_focused = false;
    double m_opacity = 0.0;
    QVariantAnimation *m_fade = nullptr;
};

} // namespace orvo
