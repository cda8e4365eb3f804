#pragma once

#include <QWidget>

#include <functional>

class QVariantAnimation;

namespace orvo {

struct SidebarResizeHandleInputs {
    double width = 0; // the sidebar width shown now
    std::function<void(double)> onResizeBy;
    std::function<void()> onResizeEnd;
};

// The thin strip at the right edge of the context sidebar. Dragging it or pressing Left/Right
// while it has focus reports width changes; the end of a drag and every key step report the end,
// so the chosen width is saved. It is announced as a slider "Sidebar width".
class SidebarResizeHandle : public QWidget {
    Q_OBJECT
public:
    explicit SidebarResizeHandle(QWidget *parent = nullptr);
    ~SidebarResizeHandle() override;

    // The sidebar width shown for a chosen width in a window of the given width; 0 is none.
    static double widthForWindow(double chosenWidth, double windowWidth);

    void setInputs(SidebarResizeHandleInputs inputs);
    const SidebarResizeHandleInputs &inputs() const { return m_inputs; }
    bool hovered() const { return m_hovered; }

    // What assistive technology is told: "300 pixels", and the values a step would reach.
    QString valueText() const;
    QString increasedValueText() const;
    QString decreasedValueText() const;
    // One step as the arrow keys and the accessibility actions take it.
    void step(double delta);

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void setActive(bool hovered, bool focused);
    void endDrag();

    SidebarResizeHandleInputs m_inputs;
    bool m_hovered = false;
    bool m_focused = false;
    bool m_dragging = false;
    double m_lastX = 0;
    double m_activeness = 0; // 0 quiet line, 1 accent line
    QVariantAnimation *m_animation = nullptr;
};

} // namespace orvo
