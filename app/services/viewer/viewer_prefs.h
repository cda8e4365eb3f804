#pragma once

#include <QCoro/QCoroTask>

#include <QObject>
#include <QString>
#include <QThreadPool>

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

// The few choices that the document viewer keeps across files and sessions, in
// viewer_prefs.json in the application-support directory (shared by all accounts). The file is
// read once; from then on the map in memory is the truth and every change is written at once,
// one write after another in call order, as a ".tmp" file renamed over the old one.
//
//   const bool wrap = co_await FileViewerPrefs::shared().wrapLines();
//   co_await FileViewerPrefs::shared().setWrapLines(false);
namespace orvo {

enum class PaperFormat { sheet, word, slides };
enum class PaperMode { paper, dark };

QString paperFormatName(PaperFormat format);
QString paperModeName(PaperMode mode);

class FileViewerPrefs : public QObject {
    Q_OBJECT
public:
    // Finds the directory that holds the file; an empty answer or a throw counts as a failure.
    using DirectoryLookup = std::function<QString()>;

    explicit FileViewerPrefs(DirectoryLookup findDirectory);
    ~FileViewerPrefs() override;

    // The process's instance, over the lookup given to setSharedDirectoryLookup.
    static FileViewerPrefs &shared();
    // Start-up hands over the application-support directory's lookup before the first use.
    static void setSharedDirectoryLookup(DirectoryLookup findDirectory);

    QCoro::Task<bool> sidebarOpen();
    QCoro::Task<bool> wrapLines();
    QCoro::Task<std::optional<PaperMode>> paperMode(PaperFormat format);
    // Each completes when the file has been written, or the write has failed.
    QCoro::Task<> setSidebarOpen(bool value);
    QCoro::Task<> setWrapLines(bool value);
    QCoro::Task<> setPaperMode(PaperFormat format, PaperMode mode);

    static constexpr const char *kFileName = "viewer_prefs.json";

signals:
    void loaded();

private:
    struct Values {
        bool sidebarOpen = true;
        bool wrapLines = true;
        // In the order first read or set.
        std::vector<std::pair<PaperFormat, PaperMode>> paperModes;
    };

    QCoro::Task<> ensureLoaded();
    QCoro::Task<> readOnce();
    QCoro::Task<> save();
    void startFirstRead();

    DirectoryLookup m_findDirectory;
    QString m_directory; // found at the first read; empty when the lookup failed
    Values m_values;
    bool m_loadStarted = false;
    bool m_loaded = false;
    std::optional<QCoro::Task<>> m_firstRead;
    // One thread, so queued writes run one after another in the order of the calls.
    std::unique_ptr<QThreadPool> m_writeChain;
};

} // namespace orvo
