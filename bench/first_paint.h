#pragma once

// Notes the first paint of a widget, for the benchmarks that time a view to its first frame.

#include "event_loop.h"

#include "ui/design/icons.h"
#include "ui/design/metrics.h"
#include "ui/design/typography.h"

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
// first, so that cost is not counted against the view. The window's text is set in every style
// of the design, plain and bold, and with an icon, as a running client's home has shown them
// before any tab: the first use of a style or of the icon font loads the font and draws its
// letters once per process.
inline void paintAFirstWindow()
{
    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    layout->addWidget(new QLabel(QStringLiteral("Orvo")));
    const QString sample = QString::fromUtf8("The quick brown fox jumps over the lazy dog. "
                                             "THE QUICK BROWN FOX, 0123456789 (a@b.c) · …");
    // screenDiagnostics is the design's last style.
    for (int role = 0; role <= int(design::TextRole::screenDiagnostics); ++role) {
        for (const bool bold : {false, true}) {
            auto *label = new QLabel(sample);
            QFont font = design::font(design::TextRole(role));
            if (bold)
                font.setBold(true);
            label->setFont(font);
            layout->addWidget(label);
        }
    }
    // At 24 pixels and at the size of every icon button, which the home shows before any tab.
    for (const int size : {24, design::metrics::iconSize}) {
        auto *icons = new QLabel(design::iconGlyph(u"search") + design::iconGlyph(u"settings"));
        icons->setFont(design::iconFont(size));
        layout->addWidget(icons);
    }
    window.resize(window.sizeHint().expandedTo(QSize(400, 300)));
    FirstPaint painted(&window);
    window.show();
    pumpUntilOrThrow([&] { return painted.painted(); }, "the first window did not paint", 10000);
    window.hide();
}

} // namespace orvo::bench
