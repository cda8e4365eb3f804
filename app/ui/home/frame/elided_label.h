#pragma once

#include <QLabel>

namespace orvo {

// A one-line label that keeps its whole text and draws it cut with an ellipsis when it does not
// fit; it asks for no more width than it is given.
class ElidedLabel : public QLabel {
    Q_OBJECT
public:
    explicit ElidedLabel(QWidget *parent = nullptr);

    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
};

} // namespace orvo
