/*
 * Turns mouse drags, arrow keys and assistive-technology requests into width deltas. Input goes
 * out through onResizeBy and onResizeEnd, and the resulting width has to come back through
 * setInputs before valueText, the accessible value and the announced steps reflect it. Hover and
 * focus feed setActive, which animates m_activeness, and paintEvent blends the line from that one
 * number. The accessible wrapper keeps no state of its own and reads and steps the handle
 * directly.
 */
#include "ui/home/frame/sidebar_resize_handle.h"

#include "ui/design/palette.h"
#include "ui/home/frame/frame_metrics.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>

namespace orvo {
namespace {

namespace m = design::metrics::frame;

// The announced neighbours are values the chosen width can take (240 to 480), so a decrease at
// 240 is announced as 240, where the width stays.
QString handlePixelsText(double width)
{
    return QStringLiteral("%1 pixels").arg(std::lround(width));
}

double handleReachable(double width)
{
    return std::clamp(width, double(m::sidebarMin), double(m::sidebarMax));
}

class SidebarResizeHandleAccessible final : public QAccessibleWidget,
                                            public QAccessibleValueInterface {
public:
    explicit SidebarResizeHandleAccessible(SidebarResizeHandle *handle)
        : QAccessibleWidget(handle, QAccessible::Slider, QStringLiteral("Sidebar width"))
    {}

    SidebarResizeHandle *handle() const { return static_cast<SidebarResizeHandle *>(widget()); }

    // The value interface is a second base class, so its address differs from that of the whole
    // object. The static_cast has to come before the conversion to void *, or the caller would get
    // the wrong subobject.
    void *interface_cast(QAccessible::InterfaceType type) override
    {
        if (type == QAccessible::ValueInterface)
            return static_cast<QAccessibleValueInterface *>(this);
        return QAccessibleWidget::interface_cast(type);
    }
    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Name)
            return QStringLiteral("Sidebar width");
        if (t == QAccessible::Value)
            return handle()->valueText();
        return QAccessibleWidget::text(t);
    }
    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        s.focusable = true;
        return s;
    }

    QStringList actionNames() const override { return {increaseAction(), decreaseAction()}; }
    QString localizedActionDescription(const QString &action) const override
    {
        if (action == increaseAction())
            return handle()->increasedValueText();
        if (action == decreaseAction())
            return handle()->decreasedValueText();
        return QAccessibleWidget::localizedActionDescription(action);
    }
    void doAction(const QString &action) override
    {
        if (action == increaseAction())
            handle()->step(m::sidebarStep);
        else if (action == decreaseAction())
            handle()->step(-m::sidebarStep);
        else
            QAccessibleWidget::doAction(action);
    }

    QVariant currentValue() const override { return int(std::lround(handle()->inputs().width)); }
    // The request is an absolute value while the handle reports differences: at width 300, a
    // request for 320 becomes step(20). Neither this nor step clamps, so onResizeBy receives the
    // raw difference.
    void setCurrentValue(const QVariant &value) override
    {
        handle()->step(value.toDouble() - handle()->inputs().width);
    }
    QVariant maximumValue() const override { return m::sidebarMax; }
    QVariant minimumValue() const override { return m::sidebarMin; }
    QVariant minimumStepSize() const override { return m::sidebarStep; }
};

// Null for an object of another class lets Qt go on to its other factories. Qt's accessibility
// cache owns the returned interface.
QAccessibleInterface *sidebarResizeHandleAccessible(const QString &, QObject *object)
{
    if (auto *handle = qobject_cast<SidebarResizeHandle *>(object))
        return new SidebarResizeHandleAccessible(handle);
    return nullptr;
}

} // namespace

SidebarResizeHandle::SidebarResizeHandle(QWidget *parent) : QWidget(parent)
{
    // The static initialiser runs once per process, with the first handle, so the factory is in
    // place before a handle can be queried.
    static const bool installed = [] {
        QAccessible::installFactory(sidebarResizeHandleAccessible);
        return true;
    }();
    Q_UNUSED(installed);
    setObjectName(QStringLiteral("sidebar-resize-handle"));
    setFixedWidth(m::handleWidth);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::SplitHCursor);
    setMouseTracking(true);
    setAccessibleName(QStringLiteral("Sidebar width"));
    setToolTip(QStringLiteral("Resize sidebar · use left/right arrow keys"));
    m_animation = new QVariantAnimation(this);
    m_animation->setDuration(m::handleAnimationMillis);
    connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        m_activeness = value.toDouble();
        update();
    });
}

SidebarResizeHandle::~SidebarResizeHandle() = default;

// Leaves room for the rail, the handle and the smallest page before granting the sidebar its
// width. std::clamp needs a lower bound no greater than the upper one, so the minimum gives way
// when space is short: with 200 left over, smallest drops from 240 to 200 and any chosen width
// gives 200. A negative remainder counts as 0.
double SidebarResizeHandle::widthForWindow(double chosenWidth, double windowWidth)
{
    if (windowWidth < m::sidebarWindowMin)
        return 0;
    const double largest = std::clamp(windowWidth - m::railWidth - m::pageMinWidth - m::handleWidth,
                                      0.0, double(m::sidebarMax));
    const double smallest = std::min(double(m::sidebarMin), largest);
    return std::clamp(chosenWidth, smallest, largest);
}

void SidebarResizeHandle::setInputs(SidebarResizeHandleInputs inputs)
{
    // Compared before the move overwrites the old width. The event follows the move, so a client
    // that queries the handle in response reads the new value.
    const bool widthChanged = inputs.width != m_inputs.width;
    m_inputs = std::move(inputs);
    if (widthChanged) {
        QAccessibleValueChangeEvent event(this, int(std::lround(m_inputs.width)));
        QAccessible::updateAccessibility(&event);
    }
}

QString SidebarResizeHandle::valueText() const
{
    return handlePixelsText(m_inputs.width);
}

QString SidebarResizeHandle::increasedValueText() const
{
    return handlePixelsText(handleReachable(m_inputs.width + m::sidebarStep));
}

QString SidebarResizeHandle::decreasedValueText() const
{
    return handlePixelsText(handleReachable(m_inputs.width - m::sidebarStep));
}

void SidebarResizeHandle::step(double delta)
{
    if (m_inputs.onResizeBy)
        m_inputs.onResizeBy(delta);
    if (m_inputs.onResizeEnd)
        m_inputs.onResizeEnd();
}

void SidebarResizeHandle::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    // At m_activeness 0 the line is 1 pixel wide, at 1 it is handleActiveLine wide; each colour
    // channel, alpha included, moves by the same fraction.
    const double lineWidth = 1 + (m::handleActiveLine - 1) * m_activeness;
    const QColor quiet = design::color(design::Role::outline);
    const QColor active = design::color(design::Role::accent, m::handleActiveOpacity);
    QColor line;
    line.setRgbF(quiet.redF() + (active.redF() - quiet.redF()) * m_activeness,
                 quiet.greenF() + (active.greenF() - quiet.greenF()) * m_activeness,
                 quiet.blueF() + (active.blueF() - quiet.blueF()) * m_activeness,
                 quiet.alphaF() + (active.alphaF() - quiet.alphaF()) * m_activeness);
    painter.fillRect(QRectF((width() - lineWidth) / 2.0, 0, lineWidth, height()), line);
}

void SidebarResizeHandle::enterEvent(QEnterEvent *)
{
    setActive(true, m_focused);
}

void SidebarResizeHandle::leaveEvent(QEvent *)
{
    setActive(false, m_focused);
}

void SidebarResizeHandle::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return QWidget::mousePressEvent(event);
    m_dragging = true;
    m_lastX = event->globalPosition().x();
}

// Mouse tracking delivers moves with no button held, hence the m_dragging check. Global
// coordinates are needed because the handle itself shifts as the sidebar resizes, which would
// distort positions measured inside it. Each delta counts from the previous move: a press at 500
// followed by 510 and 507 reports 10, then -3.
void SidebarResizeHandle::mouseMoveEvent(QMouseEvent *event)
{
    if (!m_dragging)
        return;
    const double x = event->globalPosition().x();
    const double delta = x - m_lastX;
    m_lastX = x;
    if (delta != 0 && m_inputs.onResizeBy)
        m_inputs.onResizeBy(delta);
}

void SidebarResizeHandle::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton)
        endDrag();
}

void SidebarResizeHandle::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Left)
        step(-m::sidebarStep);
    else if (event->key() == Qt::Key_Right)
        step(m::sidebarStep);
    else
        QWidget::keyPressEvent(event);
}

void SidebarResizeHandle::focusInEvent(QFocusEvent *event)
{
    QWidget::focusInEvent(event);
    setActive(m_hovered, true);
}

void SidebarResizeHandle::focusOutEvent(QFocusEvent *event)
{
    QWidget::focusOutEvent(event);
    setActive(m_hovered, false);
}

// A drag that the window takes away (the handle disappears) still ends, so the width is saved.
void SidebarResizeHandle::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    endDrag();
}

// Reached from both the left-button release and hideEvent; the flag lets just the first of them
// report. It is cleared before the callback, so an onResizeEnd that hides the handle causes no
// second report.
void SidebarResizeHandle::endDrag()
{
    if (!m_dragging)
        return;
    m_dragging = false;
    if (m_inputs.onResizeEnd)
        m_inputs.onResizeEnd();
}

// Hover and focus share one look, so the animation runs only when the first of them begins or the
// last one ends; a focused handle that loses the pointer stays lit.
void SidebarResizeHandle::setActive(bool hovered, bool focused)
{
    const bool wasActive = m_hovered || m_focused;
    m_hovered = hovered;
    m_focused = focused;
    const bool active = m_hovered || m_focused;
    if (active == wasActive)
        return;
    // Starting from the current m_activeness avoids a jump when the direction flips midway:
    // leaving at 0.4 runs from 0.4 down to 0.
    m_animation->stop();
    m_animation->setStartValue(m_activeness);
    m_animation->setEndValue(active ? 1.0 : 0.0);
    m_animation->start();
}

} // namespace orvo
