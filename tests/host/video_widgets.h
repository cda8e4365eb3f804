#pragma once

#include <QMouseEvent>
#include <QWidget>

namespace orvo::host::test {

// A widget that takes every press it is given.
class PressCounter : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;
    int presses = 0;

protected:
    void mousePressEvent(QMouseEvent *event) override
    {
        ++presses;
        event->accept();
    }
};

// Stands for the remote screen's native video widget.
class NativeVideoWidget : public PressCounter {
    Q_OBJECT
public:
    using PressCounter::PressCounter;
};

// A widget of another class, which the pass-through leaves alone.
class OtherVideoWidget : public PressCounter {
    Q_OBJECT
public:
    using PressCounter::PressCounter;
};

// The view below the video: App's own input layer.
class InputLayer : public PressCounter {
    Q_OBJECT
public:
    using PressCounter::PressCounter;
};

} // namespace orvo::host::test
