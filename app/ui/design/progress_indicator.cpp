#include "ui/design/progress_indicator.h"

#include "ui/design/metrics.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QPaintEvent>
#include <QPainter>
#include <QTimerEvent>
#include <QVariantAnimation>

namespace orvo::design {
namespace {

// The share of the bar's width the sliding segment takes.
constexpr double kSegmentShare = 0.35;

// What a screen reader reads of the thin bar: a read-only progress bar with its value, busy while
// its range is empty (Qt's own reading of a progress bar never says busy, and reads "-1" then).
class ThinProgressBarAccessible : public QAccessibleWidget, public QAccessibleValueInterface {
public:
    explicit ThinProgressBarAccessible(ThinProgressBar *bar)
        : QAccessibleWidget(bar, QAccessible::ProgressBar)
    {}

    void *interface_cast(QAccessible::InterfaceType type) override
    {
        if (type == QAccessible::ValueInterface)
            return static_cast<QAccessibleValueInterface *>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        state.readOnly = true;
        state.busy = bar()->isBusy();
        return state;
    }

    QString text(QAccessible::Text kind) const override
    {
        if (kind == QAccessible::Value)
            return bar()->isBusy() ? QString() : bar()->text();
        return QAccessibleWidget::text(kind);
    }

    QVariant currentValue() const override { return bar()->value(); }
    void setCurrentValue(const QVariant &) override {}
    QVariant maximumValue() const override { return bar()->maximum(); }
    QVariant minimumValue() const override { return bar()->minimum(); }
    QVariant minimumStepSize() const override { return 0; }

private:
    ThinProgressBar *bar() const { return static_cast<ThinProgressBar *>(widget()); }
};

QAccessibleInterface *thinProgressBarAccessible(const QString &className, QObject *object)
{
    if (className == QLatin1String(ThinProgressBar::staticMetaObject.className()))
        if (auto *bar = qobject_cast<ThinProgressBar *>(object))
            return new ThinProgressBarAccessible(bar);
    return nullptr;
}

} // namespace

ProgressIndicator::ProgressIndicator(int diameter, QWidget *parent, Role role)
    : QWidget(parent), m_diameter(diameter), m_role(role), m_animation(new QVariantAnimation(this))
{
    setFixedSize(diameter, diameter);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    m_animation->setStartValue(0.0);
    m_animation->setEndValue(360.0);
    m_animation->setDuration(1100);
    m_animation->setLoopCount(-1);
    connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        m_angle = value.toDouble();
        update();
    });
}

QSize ProgressIndicator::sizeHint() const
{
    return {m_diameter, m_diameter};
}

bool ProgressIndicator::isSpinning() const
{
    return m_animation->state() == QAbstractAnimation::Running;
}

void ProgressIndicator::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const int stroke = m_diameter <= metrics::smallSpinnerSize ? 2 : metrics::spinnerStroke;
    QPen pen(color(m_role), stroke, Qt::SolidLine, Qt::RoundCap);
    painter.setPen(pen);
    const QRectF area = QRectF(rect()).adjusted(stroke, stroke, -stroke, -stroke);
    // Qt counts angles in sixteenths of a degree, counter-clockwise from three o'clock.
    painter.drawArc(area, qRound(-m_angle * 16), 270 * 16);
}

void ProgressIndicator::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    m_animation->start();
}

void ProgressIndicator::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    m_animation->stop();
}

ThinProgressBar::ThinProgressBar(QWidget *parent) : QProgressBar(parent)
{
    static const bool accessible = [] {
        QAccessible::installFactory(thinProgressBarAccessible);
        return true;
    }();
    Q_UNUSED(accessible);
    // Every pixel is painted here, so the widgets beneath are not painted again on each frame.
    setAttribute(Qt::WA_OpaquePaintEvent);
    m_cycle.start();
}

bool ThinProgressBar::event(QEvent *event)
{
    const bool handled = QProgressBar::event(event);
    // The style clears the attribute as it polishes a progress bar (Fusion does): set again, or
    // every frame would paint the widgets beneath the bar first.
    if (event->type() == QEvent::Polish || event->type() == QEvent::StyleChange)
        setAttribute(Qt::WA_OpaquePaintEvent);
    return handled;
}

void ThinProgressBar::paintEvent(QPaintEvent *event)
{
    QPainter painter(this);
    painter.fillRect(event->rect(), color(Role::outline));
    const int width = rect().width();
    QRect segment;
    if (isBusy()) {
        // QProgressBar has no signal for a new range: a bar made busy again starts on its paint.
        startFramesIfBusy();
        const int length = qMax(1, qRound(width * kSegmentShare));
        const double phase = double(m_cycle.elapsed() % cycleMs) / cycleMs;
        segment = QRect(qRound(-length + phase * (width + length)), 0, length, height());
    } else if (maximum() > minimum() && value() >= minimum()) {
        const double share = double(value() - minimum()) / (maximum() - minimum());
        segment = QRect(0, 0, qRound(width * share), height());
    }
    painter.fillRect(segment.intersected(event->rect()), color(Role::accent));
}

void ThinProgressBar::showEvent(QShowEvent *event)
{
    QProgressBar::showEvent(event);
    startFramesIfBusy();
}

void ThinProgressBar::hideEvent(QHideEvent *event)
{
    QProgressBar::hideEvent(event);
    m_frames.stop();
}

void ThinProgressBar::timerEvent(QTimerEvent *event)
{
    if (event->timerId() != m_frames.timerId()) {
        QProgressBar::timerEvent(event);
        return;
    }
    if (!isBusy()) {
        m_frames.stop();
        return;
    }
    update();
}

void ThinProgressBar::startFramesIfBusy()
{
    if (isBusy() && isVisible() && !m_frames.isActive())
        m_frames.start(frameIntervalMs, this);
}

ThinProgressBar *thinProgressBar(QWidget *parent, const char *key)
{
    auto *bar = new ThinProgressBar(parent);
    bar->setObjectName(QString::fromLatin1(key));
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setFixedHeight(metrics::thinProgressHeight);
    return bar;
}

} // namespace orvo::design
