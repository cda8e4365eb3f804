#pragma once

#include <QObject>

#include <functional>

namespace orvo {

// The vertical scroll position of one time-grid page, shared with the pager so that every page
// shows the same hours. A view attaches while it shows the position; until then the controller
// has no position and only its initial offset says where a view will open.
class CalendarScrollController : public QObject {
    Q_OBJECT
public:
    explicit CalendarScrollController(QObject *parent = nullptr) : QObject(parent) {}

    // Asked whenever a view attaches.
    void setInitialOffset(std::function<double()> initial) { m_initial = std::move(initial); }
    double initialOffset() const { return m_initial ? m_initial() : m_offset; }

    bool hasPosition() const { return m_views > 0; }
    double offset() const { return m_offset; }
    double maxOffset() const { return m_max; }

    // Moves the attached view without animation.
    void jumpTo(double offset);

    // From the view.
    void attachView(double maxOffset);
    void detachView();
    void setMaxOffset(double maxOffset);
    // A scroll the user made (the view already shows it).
    void userScrolled(double offset);
    // Set during layout: no notification.
    void setOffsetQuietly(double offset);

signals:
    // The view must show offset().
    void jumped();
    void scrolled();

private:
    double clamped(double offset) const;

    std::function<double()> m_initial;
    double m_offset = 0;
    double m_max = 0;
    int m_views = 0;
};

} // namespace orvo
