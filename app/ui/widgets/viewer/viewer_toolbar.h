/*
 * Declares the viewer's toolbar, the icon button used throughout it, and the plain struct that
 * carries what it shows. State goes in and actions come out through that one struct: the owner
 * fills a ViewerToolbarInputs with values and callbacks, passes it whole to setInputs(), and can
 * read it back through inputs(). The private update methods take no inputs as arguments, so they
 * depend on that stored copy being current. The toolbar holds no pointer to a view, and reaches
 * one only through these callbacks and the extra widgets.
 */
#pragma once

#include "services/viewer/viewer_prefs.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <QToolButton>
#include <QWidget>

#include <functional>
#include <optional>

class QHBoxLayout;
class QLabel;
class QMenu;

namespace orvo {

// A compact 32 × 32 icon button whose tooltip is also its accessible name; without an action it
// is disabled, and a selected one draws its icon in the accent colour.
class ViewerToolButton : public QToolButton {
    Q_OBJECT
public:
    ViewerToolButton(const QString &tooltip, const QString &iconName, int iconSize = 17,
                     QWidget *parent = nullptr);

    void setTooltipText(const QString &tooltip);
    void setIconName(const QString &iconName);
    void setSelected(bool selected);
    bool isSelected() const { return m_selected; }
    void setOnPressed(std::function<void()> action);

protected:
    void showEvent(QShowEvent *event) override;

private:
    void repaintIcon();

    QString m_iconName;
    int m_iconSize;
    bool m_selected = false;
    bool m_iconStale = false;
    std::function<void()> m_action;
};

// The Material icon name for a file's type.
QString viewerTypeIcon(const QString &name);
// The zoom presets (0.5 to 2) that lie within the view's range.
QList<double> viewerZoomPresets(double minZoom, double maxZoom);
// "125%".
QString viewerZoomLabel(double zoom);

inline constexpr int kViewerCompactWidth = 760;

// A full snapshot and not a set of changes: a field the caller leaves out goes back to its
// default, so everything the current view supports has to be filled in each time.
struct ViewerToolbarInputs {
    QString title;
    std::optional<QString> locationLabel;
    bool hasSiblings = false;
    std::function<void()> previousFile; // none: disabled
    std::function<void()> nextFile;
    bool hasSidebar = false;
    bool sidebarVisible = false;
    std::function<void()> toggleSidebar;
    // Unset for a view without pages, which is also what ViewerView::page() returns unless
    // overridden.
    std::optional<int> page;
    std::optional<int> pageCount;
    // True by default, like ViewerView::pageCountFinal(), so a view whose count is known from the
    // start need not set it.
    bool pageCountFinal = true;
    std::function<void()> previousPage;
    std::function<void()> nextPage;
    bool supportsZoom = false;
    // The three defaults form a range of the single value 1.0, the same as ViewerView's own
    // defaults for a view without zoom.
    double zoom = 1.0;
    double minZoom = 1.0;
    double maxZoom = 1.0;
    bool supportsFitWidth = false;
    bool supportsFitPage = false;
    std::function<void()> zoomIn;
    std::function<void()> zoomOut;
    // Takes a factor and not a percentage, so 1.25 asks for 125%.
    std::function<void(double)> zoomTo;
    std::function<void()> fitWidth;
    std::function<void()> fitPage;
    bool findSupported = false;
    std::function<void()> openFind;
    std::function<void()> openInDefaultApp;
    std::function<void()> save;
    std::function<void()> share;
    std::function<void()> forward; // none: no Forward control
    bool forwarding = false;
    std::function<void()> close;
    // Plain pointers that do not notice deletion; the toolbar tracks the ones it has placed in
    // m_placedExtras.
    QList<QWidget *> extras;
    std::optional<PaperMode> paperMode; // none: the view has no paper/dark choice
    std::function<void()> togglePaperMode;
};

// The viewer's one toolbar; below 760 logical pixels the file, fit and file-action buttons move
// into a "More" menu.
class ViewerToolbar : public QWidget {
    Q_OBJECT
public:
    explicit ViewerToolbar(QWidget *parent = nullptr);

    void setInputs(ViewerToolbarInputs inputs);
    const ViewerToolbarInputs &inputs() const { return m_inputs; }
    bool isCompact() const { return m_compact; }
    QMenu *moreMenu() const { return m_moreMenu; }
    QMenu *zoomMenu() const { return m_zoomMenu; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void apply();
    void rebuildZoomMenu();
    void rebuildMoreMenu();
    void placeExtras();
    QWidget *separator(const char *key);

    ViewerToolbarInputs m_inputs;
    bool m_compact = false;
    QHBoxLayout *m_row = nullptr;
    QLabel *m_typeIcon = nullptr;
    QLabel *m_title = nullptr;
    QLabel *m_location = nullptr;
    ViewerToolButton *m_previousFile = nullptr;
    ViewerToolButton *m_nextFile = nullptr;
    QWidget *m_filesSeparator = nullptr;
    ViewerToolButton *m_sidebar = nullptr;
    ViewerToolButton *m_previousPage = nullptr;
    QLabel *m_pageLabel = nullptr;
    ViewerToolButton *m_nextPage = nullptr;
    QWidget *m_pagesSeparator = nullptr;
    ViewerToolButton *m_zoomOut = nullptr;
    QToolButton *m_zoomLevel = nullptr;
    QMenu *m_zoomMenu = nullptr;
    ViewerToolButton *m_zoomIn = nullptr;
    ViewerToolButton *m_fitWidth = nullptr;
    ViewerToolButton *m_fitPage = nullptr;
    QWidget *m_zoomSeparator = nullptr;
    ViewerToolButton *m_paper = nullptr;
    QWidget *m_paperSeparator = nullptr;
    QHBoxLayout *m_extrasRow = nullptr;
    // A QPointer turns null when its widget is destroyed, so an extra deleted elsewhere leaves a
    // null entry and not a dangling pointer. Check each entry before using it.
    QList<QPointer<QWidget>> m_placedExtras;
    QWidget *m_extrasSeparator = nullptr;
    ViewerToolButton *m_find = nullptr;
    ViewerToolButton *m_open = nullptr;
    ViewerToolButton *m_save = nullptr;
    ViewerToolButton *m_share = nullptr;
    ViewerToolButton *m_forward = nullptr;
    ViewerToolButton *m_more = nullptr;
    QMenu *m_moreMenu = nullptr;
    ViewerToolButton *m_close = nullptr;
};

} // namespace orvo
