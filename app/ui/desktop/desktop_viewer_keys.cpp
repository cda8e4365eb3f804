/*
 * Turns Qt key and wheel events into the plain values that the desktop viewer sends on, and works
 * out where the remote picture lies inside the widget area. For a key, desktopKeyFrom() settles
 * the phase and asks physicalKeyOf() for an identity, which comes from the evdev table, else from
 * the Qt key's usual US position, else from a range outside the HID page. serverKeyName() later
 * reads that identity to tell left modifiers from right ones. Nothing here remembers earlier
 * events, so the caller has to track which keys and buttons are held.
 */
#include "ui/desktop/desktop_viewer_keys.h"

#include <QHash>
#include <QKeyEvent>
#include <QWheelEvent>

#include <algorithm>
#include <iterator>
#include <utility>

namespace orvo {

namespace {

// The usage page fills the upper 16 bits and the usage the lower 16, so a table value such as 0x04
// becomes 0x70004 with a plain OR.
constexpr quint32 kHidPage = 0x70000;
// Keys the platform gives no scan code for are told apart by their Qt key above the HID page.
constexpr quint32 kUnplacedKey = 0x01000000;

// Each right-hand modifier is its left counterpart plus 4: Shift is 0xE1 on the left and 0xE5 on
// the right.
constexpr quint32 kLeftControl = kHidPage | 0xE0;
constexpr quint32 kLeftShift = kHidPage | 0xE1;
constexpr quint32 kLeftAlt = kHidPage | 0xE2;
constexpr quint32 kLeftMeta = kHidPage | 0xE3;
constexpr quint32 kRightControl = kHidPage | 0xE4;
constexpr quint32 kRightShift = kHidPage | 0xE5;
constexpr quint32 kRightAlt = kHidPage | 0xE6;
constexpr quint32 kRightMeta = kHidPage | 0xE7;

// Linux input key codes (linux/input-event-codes.h) and their HID usages.
constexpr std::pair<quint16, quint16> kEvdevToHid[] = {
    {1, 0x29},   {2, 0x1E},   {3, 0x1F},   {4, 0x20},   {5, 0x21},   {6, 0x22},   {7, 0x23},
    {8, 0x24},   {9, 0x25},   {10, 0x26},  {11, 0x27},  {12, 0x2D},  {13, 0x2E},  {14, 0x2A},
    {15, 0x2B},  {16, 0x14},  {17, 0x1A},  {18, 0x08},  {19, 0x15},  {20, 0x17},  {21, 0x1C},
    {22, 0x18},  {23, 0x0C},  {24, 0x12},  {25, 0x13},  {26, 0x2F},  {27, 0x30},  {28, 0x28},
    {29, 0xE0},  {30, 0x04},  {31, 0x16},  {32, 0x07},  {33, 0x09},  {34, 0x0A},  {35, 0x0B},
    {36, 0x0D},  {37, 0x0E},  {38, 0x0F},  {39, 0x33},  {40, 0x34},  {41, 0x35},  {42, 0xE1},
    {43, 0x31},  {44, 0x1D},  {45, 0x1B},  {46, 0x06},  {47, 0x19},  {48, 0x05},  {49, 0x11},
    {50, 0x10},  {51, 0x36},  {52, 0x37},  {53, 0x38},  {54, 0xE5},  {55, 0x55},  {56, 0xE2},
    {57, 0x2C},  {58, 0x39},  {59, 0x3A},  {60, 0x3B},  {61, 0x3C},  {62, 0x3D},  {63, 0x3E},
    {64, 0x3F},  {65, 0x40},  {66, 0x41},  {67, 0x42},  {68, 0x43},  {69, 0x53},  {70, 0x47},
    {71, 0x5F},  {72, 0x60},  {73, 0x61},  {74, 0x56},  {75, 0x5C},  {76, 0x5D},  {77, 0x5E},
    {78, 0x57},  {79, 0x59},  {80, 0x5A},  {81, 0x5B},  {82, 0x62},  {83, 0x63},  {86, 0x64},
    {87, 0x44},  {88, 0x45},  {96, 0x58},  {97, 0xE4},  {98, 0x54},  {99, 0x46},  {100, 0xE6},
    {102, 0x4A}, {103, 0x52}, {104, 0x4B}, {105, 0x50}, {106, 0x4F}, {107, 0x4D}, {108, 0x51},
    {109, 0x4E}, {110, 0x49}, {111, 0x4C}, {119, 0x48}, {125, 0xE3}, {126, 0xE7}, {127, 0x65},
    {117, 0x67}, {121, 0x85},
};

// Where a Qt key usually sits on a US keyboard; a generic modifier counts as the left one.
quint32 placeOfQtKey(int key)
{
    // Letters are consecutive in both numberings: Key_C is 2 past Key_A, so it gives 0x04 + 2 =
    // 0x06, or 0x70006 with the page.
    if (key >= Qt::Key_A && key <= Qt::Key_Z)
        return kHidPage | quint32(0x04 + key - Qt::Key_A);
    // The range starts at 1 because HID places 0 after 9, at 0x27, while Qt places it before 1;
    // Key_0 therefore has its own table entry.
    if (key >= Qt::Key_1 && key <= Qt::Key_9)
        return kHidPage | quint32(0x1E + key - Qt::Key_1);
    if (key >= Qt::Key_F1 && key <= Qt::Key_F12)
        return kHidPage | quint32(0x3A + key - Qt::Key_F1);
    // Backtab shares Tab's usage because Qt reports Shift+Tab as a different key although the same
    // physical key is pressed. Return and Enter stay apart here, as main and keypad keys.
    static const QHash<int, quint32> places{
        {Qt::Key_0, 0x27},           {Qt::Key_Return, 0x28},     {Qt::Key_Enter, 0x58},
        {Qt::Key_Escape, 0x29},      {Qt::Key_Backspace, 0x2A},  {Qt::Key_Tab, 0x2B},
        {Qt::Key_Backtab, 0x2B},     {Qt::Key_Space, 0x2C},      {Qt::Key_Minus, 0x2D},
        {Qt::Key_Equal, 0x2E},       {Qt::Key_BracketLeft, 0x2F}, {Qt::Key_BracketRight, 0x30},
        {Qt::Key_Backslash, 0x31},   {Qt::Key_Semicolon, 0x33},  {Qt::Key_Apostrophe, 0x34},
        {Qt::Key_QuoteLeft, 0x35},   {Qt::Key_Comma, 0x36},      {Qt::Key_Period, 0x37},
        {Qt::Key_Slash, 0x38},       {Qt::Key_CapsLock, 0x39},   {Qt::Key_Insert, 0x49},
        {Qt::Key_Home, 0x4A},        {Qt::Key_PageUp, 0x4B},     {Qt::Key_Delete, 0x4C},
        {Qt::Key_End, 0x4D},         {Qt::Key_PageDown, 0x4E},   {Qt::Key_Right, 0x4F},
        {Qt::Key_Left, 0x50},        {Qt::Key_Down, 0x51},       {Qt::Key_Up, 0x52},
        {Qt::Key_Control, 0xE0},     {Qt::Key_Shift, 0xE1},      {Qt::Key_Alt, 0xE2},
        {Qt::Key_Meta, 0xE3},        {Qt::Key_Super_L, 0xE3},    {Qt::Key_AltGr, 0xE6},
        {Qt::Key_Super_R, 0xE7},
    };
    // 0 can stand for "no usual place" because every real result carries the page bits.
    const auto it = places.constFind(key);
    return it == places.cend() ? 0 : kHidPage | *it;
}

// With the Qt key fallback, generic modifiers count as left, so their right side is recognised
// only through a scan code. AltGr and Super_R map to right-hand usages either way.
bool isRight(quint32 physical)
{
    return physical == kRightControl || physical == kRightShift || physical == kRightAlt ||
           physical == kRightMeta;
}

} // namespace

// The table is searched linearly and is not fully sorted (117 and 121 come last), so a binary
// search would miss entries.
quint32 hidUsageForEvdev(quint32 evdev)
{
    const auto it = std::find_if(std::begin(kEvdevToHid), std::end(kEvdevToHid),
                                 [evdev](const auto &entry) { return entry.first == evdev; });
    return it == std::end(kEvdevToHid) ? 0 : kHidPage | it->second;
}

// Press and release of one key must give the same value, because handleKey() matches them by it.
// Example: X11 code 38 less 8 is evdev 30, which the table turns into 0x04, so the result is
// 0x70004 whatever letter the layout puts there.
quint32 physicalKeyOf(const QKeyEvent &event)
{
    // X11 key codes are the kernel's plus 8.
    if (event.nativeScanCode() > 8) {
        // A usage of 0 means the code is not in the table; the Qt key is tried next.
        if (const quint32 usage = hidUsageForEvdev(event.nativeScanCode() - 8))
            return usage;
    }
    if (const quint32 place = placeOfQtKey(event.key()))
        return place;
    // Key_Exclam (0x21) has no usual place above and becomes 0x01000021, which cannot equal a
    // value on the HID page.
    return kUnplacedKey | quint32(event.key() & 0x00FFFFFF);
}

std::optional<DesktopKey> desktopKeyFrom(const QKeyEvent &event, Qt::KeyboardModifiers held)
{
    DesktopKey key;
    // A press flagged as auto-repeat becomes its own phase. The matching auto-repeat release is
    // dropped, since treating it as up would end the hold while the finger is still down.
    if (event.type() == QEvent::KeyPress)
        key.phase = event.isAutoRepeat() ? DesktopKeyPhase::repeat : DesktopKeyPhase::down;
    else if (event.type() == QEvent::KeyRelease && !event.isAutoRepeat())
        key.phase = DesktopKeyPhase::up;
    else
        return std::nullopt;
    // Either source is enough to count a modifier as held, so one that is missing from the event
    // still marks a shortcut if the keyboard state shows it.
    const Qt::KeyboardModifiers modifiers = held | event.modifiers();
    key.physicalKey = physicalKeyOf(event);
    key.logicalKey = event.key();
    key.text = event.text();
    key.shift = modifiers.testFlag(Qt::ShiftModifier);
    key.shortcut = bool(modifiers & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier));
    return key;
}

// handleKey() uses this to swallow repeats of held modifiers. Caps Lock counts too, although
// serverKeyName() has no name for it.
bool isModifierKey(int qtKey)
{
    switch (qtKey) {
    case Qt::Key_Shift:
    case Qt::Key_Control:
    case Qt::Key_Alt:
    case Qt::Key_AltGr:
    case Qt::Key_Meta:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R:
    case Qt::Key_CapsLock:
        return true;
    default:
        return false;
    }
}

// Decides whether a key may go out as text. A space passes; the control character 3 that Ctrl+C
// commonly yields does not.
bool isPrintableText(const QString &text)
{
    if (text.isEmpty() || text == QLatin1String("\n") || text == QLatin1String("\r") ||
        text == QLatin1String("\t"))
        return false;
    return std::none_of(text.cbegin(), text.cend(),
                        [](QChar c) { return c.unicode() < 32 || c.unicode() == 127; });
}

// Side-specific modifiers are settled first, then function keys, then the name table, and last
// letters and digits. A symbol in none of these, such as Key_Exclam, has no name and can only be
// sent as typed text.
std::optional<QString> serverKeyName(const DesktopKey &key)
{
    const bool right = isRight(key.physicalKey);
    const auto side = [right](const char *left, const char *rightName) {
        return QString::fromLatin1(right ? rightName : left);
    };
    switch (key.logicalKey) {
    case Qt::Key_Shift:
        return side("shift_l", "shift_r");
    case Qt::Key_Control:
        return side("ctrl_l", "ctrl_r");
    case Qt::Key_Alt:
        return side("alt_l", "alt_r");
    case Qt::Key_AltGr:
        return QStringLiteral("alt_r");
    case Qt::Key_Meta:
        return side("super_l", "super_r");
    case Qt::Key_Super_L:
        return QStringLiteral("super_l");
    case Qt::Key_Super_R:
        return QStringLiteral("super_r");
    default:
        break;
    }
    // Key_F5 is 4 past Key_F1, and adding 1 gives "F5".
    if (key.logicalKey >= Qt::Key_F1 && key.logicalKey <= Qt::Key_F12)
        return QStringLiteral("F%1").arg(key.logicalKey - Qt::Key_F1 + 1);
    // The physical difference between Return and Enter, and the Qt difference between Tab and
    // Backtab, is dropped here: each pair shares one name.
    static const QHash<int, QString> names{
        {Qt::Key_Return, QStringLiteral("Return")},
        {Qt::Key_Enter, QStringLiteral("Return")},
        {Qt::Key_Escape, QStringLiteral("Escape")},
        {Qt::Key_Tab, QStringLiteral("Tab")},
        {Qt::Key_Backtab, QStringLiteral("Tab")},
        {Qt::Key_Backspace, QStringLiteral("BackSpace")},
        {Qt::Key_Delete, QStringLiteral("Delete")},
        {Qt::Key_Insert, QStringLiteral("Insert")},
        {Qt::Key_Home, QStringLiteral("Home")},
        {Qt::Key_End, QStringLiteral("End")},
        {Qt::Key_PageUp, QStringLiteral("Page_Up")},
        {Qt::Key_PageDown, QStringLiteral("Page_Down")},
        {Qt::Key_Up, QStringLiteral("Up")},
        {Qt::Key_Down, QStringLiteral("Down")},
        {Qt::Key_Left, QStringLiteral("Left")},
        {Qt::Key_Right, QStringLiteral("Right")},
        {Qt::Key_Space, QStringLiteral("space")},
        {Qt::Key_Comma, QStringLiteral("comma")},
        {Qt::Key_Period, QStringLiteral("period")},
        {Qt::Key_Minus, QStringLiteral("minus")},
        {Qt::Key_Equal, QStringLiteral("equal")},
        {Qt::Key_BracketLeft, QStringLiteral("bracketleft")},
        {Qt::Key_BracketRight, QStringLiteral("bracketright")},
        {Qt::Key_Slash, QStringLiteral("slash")},
        {Qt::Key_Backslash, QStringLiteral("backslash")},
        {Qt::Key_Semicolon, QStringLiteral("semicolon")},
        {Qt::Key_Apostrophe, QStringLiteral("apostrophe")},
        {Qt::Key_QuoteLeft, QStringLiteral("grave")},
        {Qt::Key_Less, QStringLiteral("less")},
        {Qt::Key_Greater, QStringLiteral("greater")},
    };
    if (const auto it = names.constFind(key.logicalKey); it != names.cend())
        return *it;
    // Letters and digits by their label, the case following Shift.
    const bool letter = key.logicalKey >= Qt::Key_A && key.logicalKey <= Qt::Key_Z;
    const bool digit = key.logicalKey >= Qt::Key_0 && key.logicalKey <= Qt::Key_9;
    if (!letter && !digit)
        return std::nullopt;
    // Qt's codes for A to Z and 0 to 9 equal their character codes, so the key converts directly.
    // Ctrl+C gives "c" and Ctrl+Shift+C gives "C"; digits have no case and stay as they are.
    const QChar label(key.logicalKey);
    return QString(key.shift ? label.toUpper() : label.toLower());
}

// An empty or negative size on either side gives an empty rectangle, which also avoids dividing by
// zero below.
QRectF fittedPicture(QSizeF area, QSizeF framebuffer)
{
    if (area.width() <= 0 || area.height() <= 0 || framebuffer.width() <= 0 ||
        framebuffer.height() <= 0)
        return {};
    // The smaller ratio keeps the whole picture visible. An area of 960x720 and a framebuffer of
    // 1920x1080 give min(0.5, 0.667) = 0.5, so the picture is 960x540 with bands of 90 above and
    // below. A ratio above 1 enlarges the picture.
    const qreal scale =
        std::min(area.width() / framebuffer.width(), area.height() / framebuffer.height());
    const QSizeF shown = framebuffer * scale;
    return {QPointF((area.width() - shown.width()) / 2, (area.height() - shown.height()) / 2),
            shown};
}

QPointF desktopWheelDelta(const QWheelEvent &event)
{
    const QPoint pixels = event.pixelDelta();
    // The pixel delta counts as absent only when both axes are 0. One notch up, with an angle
    // delta of 120 and no pixel delta, comes out as -120.
    const QPoint delta = pixels.isNull() ? event.angleDelta() : pixels;
    return {-qreal(delta.x()), -qreal(delta.y())};
}

// 0 marks a button that has no remote number, such as a back button.
int remoteButtonOf(Qt::MouseButton button)
{
    switch (button) {
    case Qt::LeftButton:
        return 1;
    case Qt::MiddleButton:
        return 2;
    case Qt::RightButton:
        return 3;
    default:
        return 0;
    }
}

} // namespace orvo
