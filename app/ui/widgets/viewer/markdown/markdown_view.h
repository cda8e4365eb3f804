#pragma once

#include "services/viewer/highlight/highlight_job.h"
#include "services/viewer/text/markdown_parse_job.h"
#include "ui/widgets/viewer/viewer_find.h"
#include "ui/widgets/viewer/viewer_view.h"

#include <QHash>
#include <QPointer>

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

class QStackedLayout;

// The view of "md" and "markdown" files: the file parsed on a worker and shown rendered, as a
// lazily laid-out list of its top-level blocks (markdown_block_list.h), or as source through an
// inner code view of the same file when it cannot be rendered or the user asks for it. Find over
// the runs, zoom of the text, an "Outline" of the headings, and copying.
namespace orvo {

class CodeView;
class MarkdownBlockList;
class ViewerToolButton;

inline constexpr double kMarkdownMinZoom = 0.75;
inline constexpr double kMarkdownMaxZoom = 2.5;
inline constexpr int kMarkdownHighlightJobs = 2;

struct MarkdownMatch {
    int blockIndex = 0;
    const MarkdownRun *run = nullptr;
    int start = 0;
    int end = 0;
};

class MarkdownView : public ViewerView {
    Q_OBJECT
public:
    explicit MarkdownView(ViewerDocument document);
    ~MarkdownView() override;

    QWidget *buildBody(QWidget *parent, ViewerHost &host) override;
    bool supportsFind() const override;
    void find(const QString &query) override;
    void nextMatch() override;
    void previousMatch() override;
    int matchCount() const override;
    int currentMatch() const override;
    bool matchCountCapped() const override;
    bool supportsZoom() const override { return !m_error; }
    double zoom() const override;
    double minZoom() const override { return kMarkdownMinZoom; }
    double maxZoom() const override { return kMarkdownMaxZoom; }
    void setZoom(double zoom) override;
    bool supportsFitWidth() const override { return true; }
    void fitWidth() override { setZoom(1.0); }
    QList<ViewerSidebarTab> sidebarTabs() const override;
    QList<QWidget *> toolbarExtras() const override;
    std::optional<QString> partialNote() const override;
    std::optional<QString> infoNote() const override;
    void dispose() override;

    // State for the block list and tests.
    const MarkdownDocument *model() const { return m_model.get(); }
    bool sourceShown() const { return m_fallbackNote.has_value() || m_showSource; }
    const std::optional<QString> &fallbackNote() const { return m_fallbackNote; }
    const std::optional<QString> &error() const { return m_error; }
    CodeView *source() const { return m_source.get(); }
    // Defined beside the view: the list's type is complete only there.
    MarkdownBlockList *blocks() const;
    const std::vector<MarkdownMatch> &matches() const { return m_matches; }
    // The matches of a run with their index in matches().
    const std::vector<std::pair<int, MarkdownMatch>> *matchesOfRun(const MarkdownRun *run) const;
    bool allSelected() const { return m_allSelected; }
    void setAllSelected(bool all) { m_allSelected = all; }
    int runningHighlightJobs() const { return int(m_highlightJobs.size()); }

    void toggleSource();
    void revealBlock(int blockIndex);
    // The highlighted lines of a fence or none; asks for them when a built block wants them.
    HighlightResult highlightFor(const MarkdownCodeBlock &block, int blockIndex);
    void copyCode(const MarkdownFence &fence);
    void openLink(const QUrl &url);

    void setClipboardWriter(std::function<bool(const QString &)> writer);
    bool writeClipboard(const QString &text) const { return m_writeClipboard(text); }
    void setNoticeSink(std::function<void(const QString &)> sink) { m_notice = std::move(sink); }
    void notice(const QString &text) const;
    // Replaces the dialog that confirms a link; tests answer it.
    void setLinkOpener(std::function<void(const QUrl &)> opener) { m_openLink = std::move(opener); }

private:
    QCoro::Task<> load();
    void fail(const QString &sentence);
    void fallBack(const QString &note);
    void ensureSource();
    void onSourceChanged();
    void runSearch(bool reveal);
    void computeMatches();
    void revealMatch();
    void pumpHighlights();
    void updateBody();

    ViewerDocument m_file;
    std::unique_ptr<MarkdownParseJob> m_parseJob;
    MarkdownDocumentHandle m_model;
    std::optional<QString> m_error;
    bool m_disposed = false;
    std::optional<QString> m_fallbackNote;
    bool m_renderUnavailable = false;
    bool m_showSource = false;
    std::unique_ptr<CodeView> m_source;
    bool m_sourceReady = false;
    double m_zoom = 1.0;
    QString m_query;
    std::vector<MarkdownMatch> m_matches;
    bool m_matchesCapped = false;
    QHash<const MarkdownRun *, std::vector<std::pair<int, MarkdownMatch>>> m_matchesByRun;
    int m_current = -1;
    ViewerFindDebouncer m_findDebouncer;
    bool m_allSelected = false;

    // Highlighting of fences, keyed by the fence's identity.
    std::map<const MarkdownFence *, HighlightResult> m_highlights;
    std::map<const MarkdownFence *, std::shared_ptr<HighlightJob>> m_highlightJobs;
    std::set<const MarkdownFence *> m_unhighlightable;
    std::vector<std::pair<std::shared_ptr<const MarkdownFence>, std::set<int>>> m_highlightWanted;
    bool m_pumpScheduled = false;

    QPointer<QWidget> m_container;
    QStackedLayout *m_stack = nullptr;
    QPointer<MarkdownBlockList> m_blocks;
    QPointer<QWidget> m_placeholder;
    QPointer<QWidget> m_sourceBody;
    ViewerHost *m_host = nullptr;
    mutable QPointer<ViewerToolButton> m_toggleButton;
    std::function<bool(const QString &)> m_writeClipboard;
    std::function<void(const QString &)> m_notice;
    std::function<void(const QUrl &)> m_openLink;
};

} // namespace orvo
