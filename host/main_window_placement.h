#pragma once

#include <QPoint>

#include <optional>

class QWidget;

namespace orvo::host {

// The main window opens at 1280x800 at the origin it had when it last closed, while that origin
// still lies on a screen.
std::optional<QPoint> restoredWindowOrigin();
void rememberWindowOrigin(const QWidget &window);
void placeMainWindow(QWidget &window);

} // namespace orvo::host
