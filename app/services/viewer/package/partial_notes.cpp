/*
 * Keeps the notes in a vector for display order, with a hash from text to vector position, so a
 * repeated key finds its first entry. Nouns and ready sentences share the same keys.
 */
#include "services/viewer/package/partial_notes.h"

#include "services/viewer/sheets/workbook.h"

#include <QStringList>

namespace orvo {

std::int64_t PartialNotes::record(const QString &key, std::int64_t count)
{
    const auto found = m_index.constFind(key);
    if (found != m_index.cend())
        return m_entries[*found].second;
    // The size before the append is the new entry's position, so the index is filled first.
    m_index.insert(key, m_entries.size());
    m_entries.emplace_back(key, count);
    return count;
}

std::int64_t PartialNotes::add(std::int64_t count, const QString &noun)
{
    return record(noun, count);
}

void PartialNotes::setCount(std::int64_t count, const QString &noun)
{
    const auto found = m_index.constFind(noun);
    if (found == m_index.cend())
        record(noun, count);
    else
        m_entries[*found].second = count;
}

std::int64_t PartialNotes::addMessage(const QString &text)
{
    // The count -1 marks a sentence; note() prints such a key without the counted wording.
    return record(text, -1);
}

std::optional<QString> PartialNotes::note() const
{
    if (m_entries.empty())
        return std::nullopt;
    QStringList parts;
    parts.reserve(qsizetype(m_entries.size()));
    for (const auto &[key, count] : m_entries) {
        if (count < 0)
            parts.append(key);
        else
            parts.append(QStringLiteral("Showing the first ") + groupThousands(count) + u' ' + key);
    }
    return parts.join(QStringLiteral("; "));
}

} // namespace orvo
