#pragma once

// Notes the first paint of a widget, for the benchmarks that time a view to its first frame.

#include <QEvent>
#include <QObject>
#include <QWidget>

namespace orvo::bench {

class FirstPaint : public QObject {
public:
    explicit FirstPaint(QWidget *watched) { watched->installEventFilter(this); }
    bool painted() const { return m_painted; }

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            m_painted = true;
        return false;
    }

private:
    bool m_painted = false;
};

} // namespace orvo::bench
