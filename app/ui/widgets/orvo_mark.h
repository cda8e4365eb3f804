#pragma once

#include <QWidget>

namespace orvo {

// The product mark: a rounded accent-tinted square holding the logo. Without a logo image the
// flame icon stands in, in the accent colour.
class OrvoMark : public QWidget {
    Q_OBJECT
public:
    explicit OrvoMark(int size, QWidget *parent = nullptr);

    QSize sizeHint() const override { return {m_size, m_size}; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    int m_size;
};

} // namespace orvo
