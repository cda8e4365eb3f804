#pragma once

#include <QString>

#include <optional>

namespace orvo {

// The calling thread's stack as text for the diagnostics log: one line per frame that lies in the
// program's own sources, innermost first, each "package:orvo/<path in the source tree>:<line>"
// (for example "package:orvo/app/services/auth/auth_api.cpp:120"). Frames in libraries, generated code or
// without line information are left out, so no file-system path of the machine appears. Needs
// the line tables of a build with debug information; without them the text is empty.
//
// `skipFrames` leaves out that many innermost frames besides this function's own.
// Safe to call from any thread and from a terminate handler.
QString currentStackTrace(int skipFrames = 0);

// `file` as a path below the source tree whose top is `root` (as the compiler recorded either,
// absolute or relative to the build folder), or none for a file outside it.
std::optional<QString> pathInSourceTree(const QString &file, const QString &root);

} // namespace orvo
