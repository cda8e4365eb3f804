#pragma once

#include "services/viewer/highlight/highlighter.h"

#include <QHash>
#include <QString>

#include <cstdint>
#include <list>
#include <optional>

// The last few highlighting results of the process, least recently used first out, within 6
// entries and 8 MiB by estimate. A hit also compares the stored text, so an equal key with other
// text is a miss that drops the entry. Belongs to the UI thread.
namespace orvo {

class HighlightCache {
public:
    static constexpr int kMaxEntries = 6;
    static constexpr std::int64_t kMaxBytes = 8 * 1024 * 1024;

    static HighlightCache &shared();

    // The language id, U+0000, the text's length, U+0000 and its hash.
    static QString keyFor(const QString &text, const QString &language);
    // 2 bytes per text unit, 32 per line and 40 per span.
    static std::int64_t estimate(const QString &text, const std::vector<HighlightLine> &lines);

    HighlightResult get(const QString &key, const QString &text);
    void put(const QString &key, const QString &text, HighlightResult lines);
    int length() const { return int(m_entries.size()); }
    std::int64_t totalBytes() const { return m_total; }
    void clear();

private:
    struct Entry {
        QString key;
        QString text;
        HighlightResult lines;
        std::int64_t bytes = 0;
    };
    void remove(std::list<Entry>::iterator entry);

    std::list<Entry> m_entries; // oldest first
    QHash<QString, std::list<Entry>::iterator> m_index;
    std::int64_t m_total = 0;
};

} // namespace orvo
