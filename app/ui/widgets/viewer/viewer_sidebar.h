#pragma once

#include "ui/widgets/viewer/viewer_view.h"

#include <QHash>
#include <QPointer>
#include <QWidget>

#include <functional>

class QButtonGroup;
class QHBoxLayout;
class QVBoxLayout;

namespace orvo {

inline constexpr int kViewerSidebarMinWidth = 160;
inline constexpr int kViewerSidebarMaxWidth = 420;

int clampViewerSidebarWidth(int width);

struct ViewerSidebarInputs {
    QList<ViewerSidebarTab> tabs;
    int selectedIndex = 0;
    std::function<void(int index)> onSelect;
    int width = 220;
    std::function<void(int width)> onResize;
};

// The view's sidebar: a tab switch when there are two tabs or more, the selected tab's content
// (each tab built once, on first selection) and a 6-wide strip on the right edge that resizes it.
class ViewerSidebar : public QWidget {
    Q_OBJECT
public:
    explicit ViewerSidebar(QWidget *parent = nullptr);

    // A new tab list (another view) drops the tabs built for the old one.
    void setInputs(ViewerSidebarInputs inputs, bool newTabs);
    int shownIndex() const { return m_shown; }

private:
    friend class ViewerSidebarResizeStrip;
    void dragBy(int dx);

    ViewerSidebarInputs m_inputs;
    int m_shown = -1;
    int m_dragStartWidth = 0;
    QWidget *m_segments = nullptr;
    QHBoxLayout *m_segmentsRow = nullptr;
    QVBoxLayout *m_column = nullptr;
    QWidget *m_content = nullptr;
    QVBoxLayout *m_contentLayout = nullptr;
    QHash<int, QPointer<QWidget>> m_built;
    QStringList m_segmentLabels;
};

} // namespace orvo
