#pragma once

#include <QObject>

// Whether the user asked for reduced motion, for every animation of the views to read. Qt has no
// portable query for the platform's own setting, so this is ours: off by default, kept in the
// account's interface preferences and applied here when the account opens.
//   if (design::MotionSettings::instance().reducedMotion()) ... // draw still
namespace orvo::design {

class MotionSettings : public QObject {
    Q_OBJECT
public:
    static MotionSettings &instance();

    bool reducedMotion() const { return m_reducedMotion; }
    // Notifies only on a change.
    void setReducedMotion(bool reduced);

signals:
    void changed();

private:
    MotionSettings() = default;

    bool m_reducedMotion = false;
};

} // namespace orvo::design
