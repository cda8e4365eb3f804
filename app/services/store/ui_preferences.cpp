/*
 * Keeps one account's interface settings in memory and in a small JSON file. The public coroutines
 * queue a private step under the normalised file path, so loads and writes of that file run one at
 * a time, in call order. A write step merges its change into the current members, stops if nothing
 * differs, replaces the file and only then assigns the members, so a replacement that throws
 * leaves the getters at their old values. Decoding is lenient and puts a default in place of an
 * unusable value, while the check functions are strict and throw.
 */
#include "services/store/ui_preferences.h"

#include "core/errors.h"
#include "core/json.h"
#include "platform/file_system.h"
#include "services/store/atomic_file.h"
#include "services/store/file_operation_queue.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace orvo {
namespace {

constexpr double kMinSidebarWidth = 240;
constexpr double kMaxSidebarWidth = 480;
constexpr double kMaxOffset = 4000;
// Sets the order of decoded placements: file comes before computer, whatever the order of the keys
// in the JSON. A surface left out here would be ignored on loading.
constexpr FloatingChatSurface kSurfaces[] = {FloatingChatSurface::file,
                                             FloatingChatSurface::computer};

// Both limits are allowed: 240 and 480 pass, 480.5 does not. NaN and infinity fail.
bool isSidebarWidth(double width)
{
    return std::isfinite(width) && width >= kMinSidebarWidth && width <= kMaxSidebarWidth;
}
bool isOffset(double offset)
{
    return std::isfinite(offset) && offset >= 0 && offset <= kMaxOffset;
}

// Each offset falls back by itself: a stored right of 5000 reads as 16, while a good bottom beside
// it is kept.
double offsetOrDefault(const Json &object, const char *key)
{
    const std::optional<double> value = json::toDouble(json::member(object, key));
    return value && isOffset(*value) ? *value : 16.0;
}

// Compares without regard to order. Equal sizes plus a match for each entry of `a` are enough only
// because a surface occurs at most once in a list: decoding visits each surface once, and
// writeNow() replaces an existing entry rather than adding a second.
bool samePlacements(const FloatingChatPlacements &a, const FloatingChatPlacements &b)
{
    if (a.size() != b.size())
        return false;
    return std::all_of(a.begin(), a.end(), [&b](const auto &entry) {
        return std::any_of(b.begin(), b.end(), [&entry](const auto &other) {
            return other.first == entry.first && other.second == entry.second;
        });
    });
}

// The candidate's top-level object, or none when it is missing, unreadable or no JSON object.
QCoro::Task<std::optional<Json>> readObject(std::shared_ptr<FileSystem> fileSystem, QString path)
{
    // A file may vanish or become unreadable between the status call and the read, so one handler
    // covers both. Only FileSystemError turns into "none"; other exceptions reach the caller of
    // load().
    try {
        const FileStatus status = co_await fileSystem->status(path);
        if (!status.exists)
            co_return std::nullopt;
        const QByteArray bytes = co_await fileSystem->readFile(path);
        co_return json::parseObject(bytes);
    } catch (const FileSystemError &) {
        co_return std::nullopt;
    }
}

} // namespace

QString floatingChatSurfaceName(FloatingChatSurface surface)
{
    return surface == FloatingChatSurface::file ? QStringLiteral("file")
                                                : QStringLiteral("computer");
}

bool FloatingChatPreference::isStorable() const
{
    return isOffset(right) && isOffset(bottom);
}

// An unset argument keeps the present value. The result is not range-checked, so it may be one
// that isStorable() refuses.
FloatingChatPreference FloatingChatPreference::copyWith(std::optional<double> newRight,
                                                        std::optional<double> newBottom,
                                                        std::optional<bool> newMinimised) const
{
    return FloatingChatPreference{newRight.value_or(right), newBottom.value_or(bottom),
                                  newMinimised.value_or(minimised)};
}

Json FloatingChatPreference::toJson() const
{
    Json object = Json::object();
    object["right"] = right;
    object["bottom"] = bottom;
    object["minimised"] = minimised;
    return object;
}

// The type test guards get<bool>(), so a "minimised" of 1 or "true" reads as false instead of
// raising a type error.
FloatingChatPreference FloatingChatPreference::fromJson(const Json &value)
{
    if (!value.is_object())
        return {};
    const Json &minimised = json::member(value, "minimised");
    return FloatingChatPreference{offsetOrDefault(value, "right"), offsetOrDefault(value, "bottom"),
                                  minimised.is_boolean() && minimised.get<bool>()};
}

size_t qHash(const FloatingChatPreference &preference, size_t seed) noexcept
{
    return qHashMulti(seed, preference.right, preference.bottom, preference.minimised);
}

// Looks up the known surfaces instead of walking the keys, so an unknown key is skipped, and the
// next write, which builds the file anew, drops it. An empty object still gives a placement, with
// default offsets; a number or null gives none.
FloatingChatPlacements decodeFloatingChat(const Json &value)
{
    FloatingChatPlacements placements;
    if (!value.is_object())
        return placements;
    for (FloatingChatSurface surface : kSurfaces) {
        const Json &entry =
            json::member(value, floatingChatSurfaceName(surface).toUtf8().constData());
        if (entry.is_object())
            placements.emplace_back(surface, FloatingChatPreference::fromJson(entry));
    }
    return placements;
}

UiPreferences::UiPreferences(std::shared_ptr<FileSystem> fileSystem, QString directory,
                             std::function<void()> ensureCurrent)
    : m_fileSystem(std::move(fileSystem)),
      m_path(directory + QStringLiteral("/ui-preferences.json")),
      m_ensureCurrent(std::move(ensureCurrent))
{}

// A surface without a stored placement reads as the defaults, 16 and 16 and not minimised; nothing
// is added to the list.
FloatingChatPreference UiPreferences::floatingChatPreference(FloatingChatSurface surface) const
{
    for (const auto &[stored, preference] : m_placements) {
        if (stored == surface)
            return preference;
    }
    return {};
}

// The write step does not repeat this check, so a setter has to call it before it queues the
// width.
void UiPreferences::checkSidebarWidth(double width)
{
    if (!isSidebarWidth(width))
        throw ArgumentError(QStringLiteral("width"),
                            QStringLiteral("Sidebar width is out of range"));
}

void UiPreferences::checkFloatingChatPreference(const FloatingChatPreference &preference)
{
    if (!preference.isStorable())
        throw ArgumentError(QStringLiteral("preference"),
                            QStringLiteral("Floating chat offset is out of range"));
}

// The closure holds a shared pointer, so the object lives until its turn in the queue has come. It
// is a plain lambda that calls a named coroutine, which takes its own copy of the pointer and
// needs no captures after that.
QCoro::Task<> UiPreferences::load(std::shared_ptr<UiPreferences> self)
{
    const QString key = FileOperationQueue::normalisedPath(self->m_path);
    std::function<QCoro::Task<>()> loading = [self] { return loadNow(self); };
    co_await FileOperationQueue::perFile().run<void>(key, std::move(loading));
}

QCoro::Task<> UiPreferences::loadNow(std::shared_ptr<UiPreferences> self)
{
    self->m_ensureCurrent();
    // Placements and reduced motion come from the first readable file, the width from the first
    // file with a valid one. If the main file says 900 and the backup 300, the placements are the
    // main file's and the width becomes 300. Without a valid width in either, the present width
    // stays.
    bool placementsRead = false;
    for (const QString &candidate : {self->m_path, self->m_path + QStringLiteral(".bak")}) {
        const std::optional<Json> object = co_await readObject(self->m_fileSystem, candidate);
        if (!object)
            continue;
        if (!placementsRead) {
            self->m_placements = decodeFloatingChat(json::member(*object, "floatingChat"));
            self->m_reducedMotion = json::isTrue(json::member(*object, "reducedMotion"));
            placementsRead = true;
        }
        const std::optional<double> width = json::toDouble(json::member(*object, "sidebarWidth"));
        if (width && isSidebarWidth(*width)) {
            self->m_sidebarWidth = *width;
            co_return;
        }
    }
}

QCoro::Task<bool> UiPreferences::write(
    std::shared_ptr<UiPreferences> self, std::optional<double> sidebarWidth,
    std::optional<std::pair<FloatingChatSurface, FloatingChatPreference>> floatingChat)
{
    const QString key = FileOperationQueue::normalisedPath(self->m_path);
    std::function<QCoro::Task<bool>()> writing = [self, sidebarWidth, floatingChat] {
        return writeNow(self, sidebarWidth, floatingChat);
    };
    co_return co_await FileOperationQueue::perFile().run<bool>(key, std::move(writing));
}

QCoro::Task<bool> UiPreferences::writeNow(
    std::shared_ptr<UiPreferences> self, std::optional<double> sidebarWidth,
    std::optional<std::pair<FloatingChatSurface, FloatingChatPreference>> floatingChat)
{
    // Taken before the check below, which may throw: the handed value is used up in any case and
    // cannot slip into a later, unrelated write.
    const bool reducedMotion =
        std::exchange(self->m_reducedMotionToWrite, std::nullopt).value_or(self->m_reducedMotion);
    self->m_ensureCurrent();
    // The merge starts from the members as they are when the step runs, not when it was queued, so
    // a width write waiting behind a placement write keeps that new placement.
    const double width = sidebarWidth.value_or(self->m_sidebarWidth);
    FloatingChatPlacements placements = self->m_placements;
    if (floatingChat) {
        const auto existing =
            std::find_if(placements.begin(), placements.end(), [&floatingChat](const auto &entry) {
                return entry.first == floatingChat->first;
            });
        if (existing != placements.end())
            existing->second = floatingChat->second;
        else
            placements.push_back(*floatingChat);
    }
    if (width == self->m_sidebarWidth && samePlacements(placements, self->m_placements) &&
        reducedMotion == self->m_reducedMotion)
        co_return false;

    // Built from nothing on each write, so only the keys set here survive in the file.
    Json file = Json::object();
    file["sidebarWidth"] = width;
    if (!placements.empty()) {
        Json byName = Json::object();
        for (const auto &[surface, preference] : placements)
            byName[floatingChatSurfaceName(surface).toStdString()] = preference.toJson();
        file["floatingChat"] = std::move(byName);
    }
    // Written only when on, so that the default leaves the file as it always was.
    if (reducedMotion)
        file["reducedMotion"] = true;

    // The currency check also goes along as the two hooks around the rename. A throw out of the
    // replacement skips the assignments below it.
    AtomicReplaceOptions options;
    options.beforeRename = self->m_ensureCurrent;
    options.afterRename = self->m_ensureCurrent;
    co_await replaceFileAtomically(self->m_fileSystem, self->m_path, json::dumpCompact(file),
                                   std::move(options));

    self->m_sidebarWidth = width;
    self->m_placements = std::move(placements);
    self->m_reducedMotion = reducedMotion;
    co_return true;
}

QCoro::Task<bool> UiPreferences::writeReducedMotion(std::shared_ptr<UiPreferences> self,
                                                    bool reducedMotion)
{
    const QString key = FileOperationQueue::normalisedPath(self->m_path);
    std::function<QCoro::Task<bool>()> writing = [self, reducedMotion] {
        // Set when the queued step runs, not when the caller asks. Set earlier, the value could be
        // taken by another write that is still ahead in the queue.
        self->m_reducedMotionToWrite = reducedMotion;
        return writeNow(self, std::nullopt, std::nullopt);
    };
    co_return co_await FileOperationQueue::perFile().run<bool>(key, std::move(writing));
}

} // namespace orvo
