#pragma once

#include "ui/design/palette.h"

#include <QBasicTimer>
#include <QElapsedTimer>
#include <QProgressBar>
#include <QWidget>

class QVariantAnimation;

namespace orvo::design {

// A circular progress indicator: an accent arc that turns while the widget is shown.
class ProgressIndicator : public QWidget {
    Q_OBJECT
public:
    explicit ProgressIndicator(int diameter, QWidget *parent = nullptr, Role role = Role::accent);

    QSize sizeHint() const override;
    bool isSpinning() const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    int m_diameter;
    Role m_role;
    double m_angle = 0;
    QVariantAnimation *m_animation;
};

// The thin busy bar under a header or an item while something loads: a segment sliding along a
// track. It paints itself whole and nothing beneath it (its parents are not painted again on its
// frames), repaints only its own rectangle at a modest frame rate, and runs its frames only while
// shown and busy (its range empty, as QProgressBar says "busy"). A screen reader finds a progress
// bar, marked busy while it is.
class ThinProgressBar : public QProgressBar {
    Q_OBJECT
public:
    explicit ThinProgressBar(QWidget *parent = nullptr);

    bool isBusy() const { return minimum() == maximum(); }
    bool isAnimating() const { return m_frames.isActive(); }

    static constexpr int frameIntervalMs = 33;
    static constexpr int cycleMs = 1500;

protected:
    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void timerEvent(QTimerEvent *event) override;

private:
    void startFramesIfBusy();

    QBasicTimer m_frames;
    QElapsedTimer m_cycle;
};

// The thin busy bar, `key` its objectName.
ThinProgressBar *thinProgressBar(QWidget *parent, const char *key);

} // namespace orvo::design
