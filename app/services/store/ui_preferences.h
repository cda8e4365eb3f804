#pragma once

#include "core/json_fwd.h"

#include <QCoro/QCoroTask>

#include <QHashFunctions>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace orvo {

class FileSystem;

// The surfaces over which a floating chat box can float, in the order the file lists them.
enum class FloatingChatSurface { file, computer };

// "file" or "computer": the key of the placement in "ui-preferences.json".
QString floatingChatSurfaceName(FloatingChatSurface surface);

// Where a floating chat box sits on one surface (logical pixels from the right and bottom edges)
// and whether it is minimised.
struct FloatingChatPreference {
    double right = 16;
    double bottom = 16;
    bool minimised = false;

    // Both offsets finite and from 0 to 4000.
    bool isStorable() const;
    FloatingChatPreference copyWith(std::optional<double> right, std::optional<double> bottom,
                                    std::optional<bool> minimised) const;
    // A NaN offset is never equal, as numbers go.
    bool operator==(const FloatingChatPreference &other) const = default;

    Json toJson() const;
    // Never fails: anything unusable reads as its default.
    static FloatingChatPreference fromJson(const Json &value);
};

size_t qHash(const FloatingChatPreference &preference, size_t seed = 0) noexcept;

// Placements in the order the store keeps them (after loading: file before computer; a surface
// stored for the first time later comes last).
using FloatingChatPlacements = std::vector<std::pair<FloatingChatSurface, FloatingChatPreference>>;

// The placements that a decoded "floatingChat" value holds; anything but an object gives none.
FloatingChatPlacements decodeFloatingChat(const Json &value);

// The interface preferences of one account: the sidebar width and the floating chat placements,
// kept apart from the account data in "ui-preferences.json" so that dragging a divider never
// rewrites the chats. The account store owns one and offers its operations; every file step runs
// on the per-file queue and checks the store's currency through `ensureCurrent`, which throws
// when the store is no longer current. The values change only after the file has been replaced.
class UiPreferences {
public:
    static constexpr double defaultSidebarWidth = 288;

    UiPreferences(std::shared_ptr<FileSystem> fileSystem, QString directory,
                  std::function<void()> ensureCurrent);

    QString path() const { return m_path; }
    double sidebarWidth() const { return m_sidebarWidth; }
    const FloatingChatPlacements &placements() const { return m_placements; }
    FloatingChatPreference floatingChatPreference(FloatingChatSurface surface) const;

    // Reads the file, falling back to ".bak" and then to the defaults; never fails on a damaged or
    // missing file.
    static QCoro::Task<> load(std::shared_ptr<UiPreferences> self);
    // Writes the given width and placement (the others as they are); false when nothing changed,
    // in which case nothing is written.
    static QCoro::Task<bool>
    write(std::shared_ptr<UiPreferences> self, std::optional<double> sidebarWidth,
          std::optional<std::pair<FloatingChatSurface, FloatingChatPreference>> floatingChat);

    // Whether the views draw every animation still; off unless the file says true.
    bool reducedMotion() const { return m_reducedMotion; }
    // Writes the setting (the other values as they are); false when it is already so.
    static QCoro::Task<bool> writeReducedMotion(std::shared_ptr<UiPreferences> self,
                                                bool reducedMotion);

    // The argument checks of the store's setters; they throw ArgumentError.
    static void checkSidebarWidth(double width);
    static void checkFloatingChatPreference(const FloatingChatPreference &preference);

private:
    static QCoro::Task<> loadNow(std::shared_ptr<UiPreferences> self);
    static QCoro::Task<bool>
    writeNow(std::shared_ptr<UiPreferences> self, std::optional<double> sidebarWidth,
             std::optional<std::pair<FloatingChatSurface, FloatingChatPreference>> floatingChat);

    std::shared_ptr<FileSystem> m_fileSystem;
    QString m_path;
    std::function<void()> m_ensureCurrent;
    double m_sidebarWidth = defaultSidebarWidth;
    FloatingChatPlacements m_placements;
    bool m_reducedMotion = false;
    // Handed from writeReducedMotion to the one write step, which takes it.
    std::optional<bool> m_reducedMotionToWrite;
};

} // namespace orvo
