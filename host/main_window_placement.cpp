/*
 * Keeps the main window's position between runs in the application's settings, and applies it at
 * the next start only if it is still on a screen.
 */
#include "main_window_placement.h"

#include <QGuiApplication>
#include <QScreen>
#include <QSettings>
#include <QWidget>

namespace orvo::host {
namespace {
const char *const kOriginKey = "mainWindow/origin";
}

std::optional<QPoint> restoredWindowOrigin()
{
    const QVariant stored = QSettings().value(QLatin1String(kOriginKey));
    // A missing key gives an invalid variant, which does not convert, so a first start ends here.
    if (!stored.canConvert<QPoint>())
        return std::nullopt;
    const QPoint origin = stored.toPoint();
    for (const QScreen *screen : QGuiApplication::screens()) {
        // Only the top-left corner is tested: with one screen of 1920x1080 left, a stored 2000,100
        // is refused.
        if (screen->availableGeometry().contains(origin))
            return origin;
    }
    return std::nullopt;
}

void rememberWindowOrigin(const QWidget &window)
{
    QSettings().setValue(QLatin1String(kOriginKey), window.pos());
}

void placeMainWindow(QWidget &window)
{
    window.setMinimumSize(800, 600);
    window.resize(1280, 800);
    if (const auto origin = restoredWindowOrigin())
        window.move(*origin);
}

} // namespace orvo::host
