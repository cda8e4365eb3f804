#pragma once

#include <QString>

namespace orvo {

// The one place that looks up the user's directories (XDG on this system). Tests point them at a
// temporary folder with setRootForTesting().
class Directories {
public:
    // "The application-support directory": ~/.local/share or $XDG_DATA_HOME.
    static QString applicationSupport();
    // "The caches directory": ~/.cache or $XDG_CACHE_HOME.
    static QString caches();
    // The system temporary directory.
    static QString temporary();

    // The data directory "Orvo" inside the application-support directory.
    static QString orvoData();

    // Redirects all three to sub-folders of `root` ("data", "cache", "tmp"); an empty root restores
    // the real directories.
    static void setRootForTesting(const QString &root);
};

} // namespace orvo
