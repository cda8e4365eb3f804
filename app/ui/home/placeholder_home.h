#pragma once

#include "ui/session_handover.h"

class QWidget;

namespace orvo {

// The home shown until the workspace exists: who is signed in, the session notice and sign-out.
QWidget *buildPlaceholderHome(const OrvoHomeInputs &inputs, QWidget *parent);

} // namespace orvo
