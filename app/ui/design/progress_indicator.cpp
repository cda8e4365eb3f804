#include "ui/design/progress_indicator.h"

#include "ui/design/metrics.h"

#include <QPainter>
#include <QProgressBar>
#include <QVariantAnimation>

namespace orvo::design {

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

QProgressBar *thinProgressBar(QWidget *parent, const char *key)
{
    auto *bar = new QProgressBar(parent);
    bar->setObjectName(QString::fromLatin1(key));
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setFixedHeight(metrics::thinProgressHeight);
    return bar;
}

} // namespace orvo::design
