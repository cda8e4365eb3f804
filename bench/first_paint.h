#pragma once

// Notes the first paint of a widget, for the benchmarks that time a view to its first frame.

#include "event_loop.h"

#include <QEvent>
#include <QLabel>
#include <QObject>
#include <QVBoxLayout>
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

// Shows a small window of text until it has painted, then closes it. The process's first window
// pays for its first frame (the backing store, the fonts' caches, the style's first polish)
// whatever it shows; a bench of a view that a running client shows inside its window calls this
// first, so that cost is not counted against the view.
inline void paintAFirstWindow()
{
    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    layout->addWidget(new QLabel(QStringLiteral("Orvo")));
    window.resize(400, 300);
    FirstPaint painted(&window);
    window.show();
    pumpUntilOrThrow([&] { return painted.painted(); }, "the first window did not paint", 10000);
    window.hide();
}

} // namespace orvo::bench
