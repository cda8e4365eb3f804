#pragma once

#include <QList>
#include <QString>

#include <functional>

namespace orvo {

class DesktopViewerDialogState;

// What the teaching toolbar shows for one state of the dialog.
struct TeachingToolbarButton {
    QString key;   // objectName
    QString label; // the busy label while its request runs
    bool enabled = true;
    bool spinner = false; // a small spinner beside the busy label
    std::function<void()> action;
};

struct TeachingToolbarModel {
    bool shown = false;
    QString status;
    QString icon; // "help", "recording" or "teaching"
    QList<TeachingToolbarButton> buttons;
    // The capture-overflow note between the buttons; empty when none.
    QString note;
    int noteBefore = 0; // index of the button the note stands before
};

// The toolbar while a session is mirrored, control is active, demonstrations wait for review, or
// a start is uncertain or teaching is fenced; the actions call into `state`.
TeachingToolbarModel teachingToolbarModel(DesktopViewerDialogState &state);

} // namespace orvo
