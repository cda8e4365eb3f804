#pragma once

#include <QLibrary>
#include <QString>

namespace orvo {

// Loads the module named by `library`'s file name and finds `entry` in it. The entry, or nullptr
// with why not in `failure`: "there is no such file", the loader's own sentence, or the missing
// entry. Safe on any thread; mapping a module's libraries can take tens of milliseconds, so the
// UI thread hands it to a worker when it can.
QFunctionPointer loadModuleEntry(QLibrary &library, const char *entry, QString &failure);

// The sentence for a module that could not be loaded, "<start> <path> could not be loaded
// (<why>).", where `start` says what is lost and names the module ("PDF documents cannot be
// opened: the PDF module").
QString moduleFailureSentence(const QString &start, const QString &path, const QString &why);

// loadModuleEntry once per file for the process: every later call answers the first one's entry,
// or its failure as moduleFailureSentence(sentenceStart, path, why) made it, which is logged once.
// The module stays loaded for the life of the process, so code of it may run on any thread at any
// time. Safe on any thread; the first call for a file blocks the others until it is loaded.
QFunctionPointer sharedModuleEntry(const QString &path, const char *entry,
                                   const QString &sentenceStart, QString &failure);

// The folder of the library (or program) whose code lies at `address`, where the modules beside it
// lie. Given a function of internal linkage, or the library's own entry, so that no other copy of
// the same code in the process can stand in for it. Empty when the loader cannot say.
QString directoryOfCode(const void *address);

// The folder of the program or library that holds the calling code's copy of this layer: App's
// when App calls it, a test program's in its tests. The modules lie there.
QString directoryOfThisBinary();

} // namespace orvo
