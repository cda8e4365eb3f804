#pragma once

#include <QWidget>

#include <cstdint>

namespace orvo {

// A calendar's colour as a filled circle of 10 by 10 logical pixels.
class CalendarDot : public QWidget {
    Q_OBJECT
public:
    explicit CalendarDot(std::uint32_t color, QWidget *parent = nullptr);

    std::uint32_t color() const { return m_color; }
    void setColor(std::uint32_t color);

    QSize sizeHint() const override { return QSize(kDiameter, kDiameter); }

    static constexpr int kDiameter = 10;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    std::uint32_t m_color;
};

} // namespace orvo
