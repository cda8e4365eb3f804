#pragma once

#include <QColor>

#include <cstdint>

// Colours by role. Views never hold literal colours; they ask for a role here.
namespace orvo::design {

enum class Role {
    accent,              // filled buttons, focused field border, selection, progress indicators
    onAccent,            // text and icons on the accent
    background,          // page background, app bar, navigation bar, lowest container
    lowContainer,        // low surface container; sidebar and rail
    surface,             // cards, dialogs, bottom sheets, default surface
    raisedSurface,       // filled text fields, snack bars, high containers
    outline,             // borders of cards, dialogs, fields and outlined buttons; dividers
    text,                // normal text
    muted,               // hints, secondary text, icons, text buttons
    error,               // error colour (black on it)
    onError,             // text on the error colour
    navigationIndicator, // indicator of the selected navigation item
    textButtonOverlay,   // pressed/hover overlay of text buttons
    iconButtonHover,     // hover colour of icon buttons
    destructive,         // entries that delete or sign out
    errorBoxFill,        // the fill of an inline error box
    errorBoxText,        // the text of an inline error box
    softError,           // error sentences inside dialogs
    success,             // success notices inside dialogs
    // A bot's presence dot, by what the state means:
    presenceOffline,   // offline, or not known yet
    presenceChanging,  // starting, stopping, sending or queued: on its way to another state
    presenceFailed,    // unavailable, or a run that needs review
    presenceWorking,   // a run is working
    presenceWaiting,   // waiting for a child run or for the user's answer
    presenceAvailable, // available or idle
    desktopReady,      // the dot on a computer button whose desktop can be opened
    quietText,         // titles of the sidebar's rows that are not selected
    destructiveFill,   // the fill of a button that deletes for good (light text on it)
    choiceRing,        // the ring around the chosen colour of the bot editor

    // The live desktop's diagnostics overlay: its translucent panel and the figures on it.
    screenDiagnosticsPanel,
    screenDiagnosticsText,

    sheetBarrier, // the dimmed window behind a side sheet
    // The calendar: today's marks and the current-time line, and a new event's colour.
    calendarToday,
    calendarNewEvent,
    // Scheduled tasks: waiting for the user's OK and warnings, the task cards, an inactive status.
    waitingForUser,
    taskCardFill,
    inactiveStatus,
};

constexpr std::uint32_t argb(Role role)
{
    switch (role) {
    case Role::accent:
        return 0xFFFF895E;
    case Role::onAccent:
        return 0xFF27160F;
    case Role::background:
        return 0xFF111214;
    case Role::lowContainer:
        return 0xFF17181B;
    case Role::surface:
        return 0xFF1B1C20;
    case Role::raisedSurface:
        return 0xFF222328;
    case Role::outline:
        return 0xFF2B2C31;
    case Role::text:
        return 0xFFF2F0EC;
    case Role::muted:
        return 0xFFA5A5AF;
    case Role::error:
        return 0xFFE98779;
    case Role::onError:
        return 0xFF000000;
    case Role::navigationIndicator:
        return 0xFF2B2929;
    case Role::textButtonOverlay:
        return 0xFFFFB59C;
    case Role::iconButtonHover:
        return 0x14D8C2BB;
    case Role::destructive:
        return 0xFFE38B80;
    case Role::errorBoxFill:
        return 0xFF3A1E1B;
    case Role::errorBoxText:
        return 0xFFFFC7BD;
    case Role::softError:
        return 0xFFFF9C88;
    case Role::success:
        return 0xFF83D9B7;
    case Role::presenceOffline:
        return 0xFFA5A5AF;
    case Role::presenceChanging:
        return 0xFFF1C778;
    case Role::presenceFailed:
        return 0xFFE98779;
    case Role::presenceWorking:
        return 0xFFFF895E;
    case Role::presenceWaiting:
        return 0xFFB9A8FF;
    case Role::presenceAvailable:
        return 0xFF78D2B4;
    case Role::desktopReady:
        return 0xFF71D4B2;
    case Role::quietText:
        return 0xFFD5D3D0;
    case Role::destructiveFill:
        return 0xFF9F3E35;
    case Role::choiceRing:
        return 0xFFFFFFFF;
    case Role::screenDiagnosticsPanel:
        return 0x8A000000;
    case Role::screenDiagnosticsText:
        return 0xFFFFFFFF;
    case Role::sheetBarrier:
        return 0x99000000;
    case Role::calendarToday:
        return 0xFFFF3B30;
    case Role::calendarNewEvent:
        return 0xFFFF895E;
    case Role::waitingForUser:
        return 0xFFF5B83D;
    case Role::taskCardFill:
        return 0xFF202125;
    case Role::inactiveStatus:
        return 0xFF777981;
    }
    return 0xFF000000;
}

inline QColor color(Role role)
{
    return QColor::fromRgba(argb(role));
}

// The role colour with its alpha multiplied by `opacity` (0..1), for overlays and disabled states.
inline QColor color(Role role, double opacity)
{
    QColor c = color(role);
    c.setAlphaF(c.alphaF() * opacity);
    return c;
}

// "#AARRGGBB" is not what style sheets read; this gives "rgba(r, g, b, a)".
QString cssColor(const QColor &color);
inline QString cssColor(Role role)
{
    return cssColor(color(role));
}
inline QString cssColor(Role role, double opacity)
{
    return cssColor(color(role, opacity));
}

} // namespace orvo::design
