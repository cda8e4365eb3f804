#pragma once

#include "core/instant.h"
#include "models/account_storage.h"

#include <QColor>
#include <QString>

namespace orvo {

// The storage level's colour and how long ago the storage was measured, as the account menu and
// the storage settings show them.
struct StorageMeter {
    static QColor colorFor(StorageLevel level);
    static QString updatedText(const AccountStorage &storage, Instant now);
};

} // namespace orvo
