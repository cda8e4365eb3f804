#pragma once

#include "core/json_fwd.h"

#include <QCoro/QCoroTask>

#include <QByteArray>
#include <QString>

#include <memory>

namespace orvo {

class FileSystem;

// The calendar's preference files (calendar_view.json, mac_calendars.json): one JSON object per
// file, entries keyed by account, read afresh by every call and replaced whole.

// The object the file holds; an empty one for a missing file or for bytes that are not a UTF-8
// JSON object. With `setAsideUnreadable` (before a write replaces it) such bytes are first moved
// to "<name>.corrupt-<UTC time>" beside it, with a warning line, so that no account's entries are
// lost without a copy. Other I/O errors fail the call.
QCoro::Task<Json> readCalendarPrefsObject(std::shared_ptr<FileSystem> fileSystem, QString path,
                                          bool setAsideUnreadable);

// Writes `bytes` to "<path>.<pid>.<n>.tmp", flushed, and renames it over the file, so that a
// reader sees the old or the new content; the directory is made when missing. On failure the
// temporary copy is deleted and the old file stays. Callers serialise writes per path
// (FileOperationQueue::perFile()).
QCoro::Task<> writeCalendarPrefsObject(std::shared_ptr<FileSystem> fileSystem, QString path,
                                       QByteArray bytes);

} // namespace orvo
