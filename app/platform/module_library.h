#pragma once

#include <QLibrary>
#include <QString>

namespace orvo {

// Loads the module named by `library`'s file name and finds `entry` in it. The entry, or nullptr
// with why not in `failure`: "there is no such file", the loader's own sentence, or the missing
// entry. Safe on any thread; mapping a module's libraries can take tens of milliseconds, so the
// UI thread hands it to a worker when it can.
QFunctionPointer loadModuleEntry(QLibrary &library, const char *entry, QString &failure);

// The folder of the library (or program) whose code lies at `address`, where the modules beside it
// lie. Given a function of internal linkage, or the library's own entry, so that no other copy of
// the same code in the process can stand in for it. Empty when the loader cannot say.
QString directoryOfCode(const void *address);

} // namespace orvo
