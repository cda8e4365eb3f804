#pragma once

#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <Qt>

#include <cstdint>
#include <optional>

class QKeyEvent;
class QWheelEvent;

namespace orvo {

// One keyboard action on the desktop, as the remote computer is told about it.
enum class DesktopKeyPhase { down, repeat, up };

struct DesktopKey {
    DesktopKeyPhase phase = DesktopKeyPhase::down;
    // The physical key as a USB HID usage (page 7: 0x70004 is the key labelled A on a US board).
    quint32 physicalKey = 0;
    int logicalKey = 0; // Qt::Key
    QString text;       // what the key types, as the platform reports it
    bool shift = false; // Shift held
    // Held Control, Alt or Meta: a shortcut is in progress and letters go as named keys.
    bool shortcut = false;
};

// The USB HID usage of a Linux input (evdev) key code; 0 for codes without one.
quint32 hidUsageForEvdev(quint32 evdev);

// The physical key of an event: its X11 key code less 8 through the evdev table, else (a platform
// without scan codes, such as offscreen) the Qt key's usual place on a US keyboard, else a value
// outside the HID page that still tells keys apart.
quint32 physicalKeyOf(const QKeyEvent &event);

// A key press or release; none for other events and for the release half of an auto-repeat.
// `held` is the hardware keyboard state (QGuiApplication::queryKeyboardModifiers() in the app),
// joined with the event's own modifiers.
std::optional<DesktopKey> desktopKeyFrom(const QKeyEvent &event, Qt::KeyboardModifiers held);

// The name the remote computer knows a key by; none for keys it is never sent.
std::optional<QString> serverKeyName(const DesktopKey &key);
bool isModifierKey(int qtKey);
// Not empty, not a lone line feed, carriage return or tab, no control characters.
bool isPrintableText(const QString &text);

// Where a framebuffer of `framebuffer` pixels is shown inside an area: fitted whole, centred.
QRectF fittedPicture(QSizeF area, QSizeF framebuffer);

// The wheel's deltas as sent: the pixel delta when the device reports one, else the angle delta
// (eighths of a degree, 120 a notch), in both cases negated so that positive values scroll
// down and right, as a page scrolls when its content moves up.
QPointF desktopWheelDelta(const QWheelEvent &event);

// The remote button numbers (1 primary, 2 middle, 3 secondary) of the local pointer buttons.
int remoteButtonOf(Qt::MouseButton button);

} // namespace orvo
