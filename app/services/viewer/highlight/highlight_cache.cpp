/*
 * Caches highlighting results by text and language, dropping the least recently used first. The
 * list runs from oldest to newest use, the index maps a key to its place in the list, and m_total
 * is the sum of the entries' estimates; remove() keeps all three in step.
 */
#include "services/viewer/highlight/highlight_cache.h"

namespace orvo {

HighlightCache &HighlightCache::shared()
{
    static HighlightCache cache;
    return cache;
}

QString HighlightCache::keyFor(const QString &text, const QString &language)
{
    // Different texts can share a length and hash, so get() also compares the text.
    return language + QChar(0) + QString::number(text.size()) + QChar(0) +
           QString::number(qHash(text, 0));
}

std::int64_t HighlightCache::estimate(const QString &text, const std::vector<HighlightLine> &lines)
{
    // For example, 100 characters, 3 lines and 5 spans count as 200 + 96 + 200 = 496 bytes.
    std::int64_t bytes = 2 * std::int64_t(text.size()) + 32 * std::int64_t(lines.size());
    for (const HighlightLine &line : lines)
        bytes += 40 * std::int64_t(line.spans.size());
    return bytes;
}

void HighlightCache::remove(std::list<Entry>::iterator entry)
{
    m_total -= entry->bytes;
    // Before the erase, which destroys the key.
    m_index.remove(entry->key);
    m_entries.erase(entry);
}

HighlightResult HighlightCache::get(const QString &key, const QString &text)
{
    const auto found = m_index.constFind(key);
    if (found == m_index.constEnd())
        return nullptr;
    const auto entry = *found;
    // A view that hands over the stored text itself (shared, not copied) needs no comparison.
    if (entry->text.constData() != text.constData() && entry->text != text) {
        remove(entry);
        return nullptr;
    }
    // splice() moves the node without invalidating the iterator in the index.
    m_entries.splice(m_entries.end(), m_entries, entry);
    return entry->lines;
}

void HighlightCache::put(const QString &key, const QString &text, HighlightResult lines)
{
    if (const auto found = m_index.constFind(key); found != m_index.constEnd())
        remove(*found);
    const std::int64_t bytes = estimate(text, *lines);
    if (bytes > kMaxBytes)
        return;
    m_entries.push_back(Entry{key, text, std::move(lines), bytes});
    m_index.insert(key, std::prev(m_entries.end()));
    m_total += bytes;
    while (int(m_entries.size()) > kMaxEntries || m_total > kMaxBytes)
        remove(m_entries.begin());
}

void HighlightCache::clear()
{
    m_entries.clear();
    m_index.clear();
    m_total = 0;
}

} // namespace orvo
