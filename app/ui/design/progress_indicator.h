#pragma once

#include "ui/design/palette.h"

#include <QWidget>

class QProgressBar;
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

// The thin busy bar under a header or an item while something loads; `key` is its objectName.
QProgressBar *thinProgressBar(QWidget *parent, const char *key);

} // namespace orvo::design
