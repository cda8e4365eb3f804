#include "ui/design/palette.h"

namespace orvo::design {

// Alpha stays on the 0 to 255 scale: 0x14D8C2BB gives rgba(216, 194, 187, 20).
QString cssColor(const QColor &color)
{
    return QStringLiteral("rgba(%1, %2, %3, %4)")
        .arg(color.red())
        .arg(color.green())
        .arg(color.blue())
        .arg(color.alpha());
}

} // namespace orvo::design
