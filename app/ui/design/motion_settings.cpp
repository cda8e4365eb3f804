/*
 * Keeps one process-wide flag, stored before the signal goes out so that slots read the new value.
 */
#include "ui/design/motion_settings.h"

namespace orvo::design {

MotionSettings &MotionSettings::instance()
{
    static MotionSettings settings;
    return settings;
}

void MotionSettings::setReducedMotion(bool reduced)
{
    if (reduced == m_reducedMotion)
        return;
    m_reducedMotion = reduced;
    emit changed();
}

} // namespace orvo::design
