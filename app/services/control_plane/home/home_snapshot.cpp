/*
 * Reads the work reply into a HomeSnapshot and refuses it whole at the first bad field. The time
 * is read first, then the four sections in the order of sectionNames, each checked for shape and
 * count before its entries. One set of ids passes through all the sections, so an activity may
 * appear only once in the whole snapshot.
 */
#include "services/control_plane/home/home_snapshot.h"

#include "core/errors.h"
#include "core/json.h"

#include <QSet>

#include <cmath>

namespace orvo {
namespace {

constexpr double kLastSecondOfYear9999 = 253'402'300'799.0;
constexpr qsizetype kMaxSectionItems = 8;
constexpr qsizetype kMaxResultPreviewUnits = 3200;

[[noreturn]] void failHomeSnapshot(const char *sentence)
{
    throw FormatError(QString::fromLatin1(sentence));
}

Instant homeGeneratedAt(const Json &value)
{
    const auto seconds = json::toDouble(value);
    if (!json::isNumber(value) || !seconds || !std::isfinite(*seconds) || *seconds < 0 ||
        *seconds > kLastSecondOfYear9999)
        failHomeSnapshot("Invalid home overview.");
    // The range test above keeps the product well within 64 bits. Rounding goes to the nearest
    // millisecond: 1700000000.1234 becomes 1700000000123.
    return Instant::fromMillis(static_cast<std::int64_t>(std::llround(*seconds * 1000.0)), true);
}

HomeWorkItem homeWorkItem(const Json &entry, bool needsSchedule, QSet<QString> &seenIds)
{
    HomeWorkItem item;
    item.activity = BotActivity::fromJson(entry);
    const auto preview = json::stringOrNone(json::member(entry, "result_preview"));
    if (!preview || preview->size() > kMaxResultPreviewUnits || seenIds.contains(item.activity.id))
        failHomeSnapshot("Invalid home result.");
    seenIds.insert(item.activity.id);
    if (needsSchedule && !item.activity.scheduledFor)
        failHomeSnapshot("Missing scheduled time.");
    item.resultPreview = *preview;
    return item;
}

HomeWorkSection homeWorkSection(const Json &reply, const QString &name, QSet<QString> &seenIds)
{
    const Json &value = json::member(reply, name.toUtf8().constData());
    const Json &items = json::member(value, "items");
    const Json &total = json::member(value, "total");
    if (!value.is_object() || !items.is_array() || !json::isInteger(total))
        failHomeSnapshot("Invalid home section.");
    HomeWorkSection section;
    section.name = name;
    // An integer that toInt64 cannot give becomes -1, which the count test below refuses.
    section.total = json::toInt64(total).value_or(-1);
    const auto count = static_cast<std::int64_t>(items.size());
    // A section may be a cut of a longer list, but not an empty one: 8 items with a total of 20
    // pass, while 3 items with a total of 2 fail, and so do no items with a total of 5.
    if (count > kMaxSectionItems || section.total < count || section.total < 0 ||
        (section.total > 0 && count == 0))
        failHomeSnapshot("Invalid home count.");
    // Entries of these two sections need scheduledFor; in "active" and "recent" it may be missing.
    const bool needsSchedule = name == u"scheduled" || name == u"overdue";
    for (const Json &entry : items)
        section.items.append(homeWorkItem(entry, needsSchedule, seenIds));
    return section;
}

} // namespace

const QStringList &HomeSnapshot::sectionNames()
{
    static const QStringList names = {QStringLiteral("active"), QStringLiteral("scheduled"),
                                      QStringLiteral("overdue"), QStringLiteral("recent")};
    return names;
}

HomeSnapshot HomeSnapshot::fromJson(const Json &reply)
{
    HomeSnapshot snapshot;
    snapshot.generatedAt = homeGeneratedAt(json::member(reply, "generated_at"));
    QSet<QString> seenIds;
    for (const QString &name : sectionNames())
        snapshot.sections.append(homeWorkSection(reply, name, seenIds));
    return snapshot;
}

const HomeWorkSection &HomeSnapshot::section(const QString &name) const
{
    for (const HomeWorkSection &candidate : sections) {
        if (candidate.name == name)
            return candidate;
    }
    // An unknown name, or a snapshot built without fromJson, gets this empty section; it is static
    // so that the returned reference stays valid.
    static const HomeWorkSection none;
    return none;
}

} // namespace orvo
