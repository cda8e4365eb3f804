#pragma once

#include "services/viewer/highlight/highlight_job.h"
#include "services/viewer/text/code_document.h"
#include "ui/widgets/viewer/viewer_find.h"
#include "ui/widgets/viewer/viewer_view.h"
#include "ui/widgets/viewer/code/code_body.h"

#include <QFutureWatcher>
#include <QPointer>
#include <QStringList>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QStackedLayout;

// The view of every text file no other view claims: the file on a dark page with a line-number
// gutter, syntax colours, soft wrapping, a pretty view of JSON and XML, selection and copying,
// find with match navigation, zoom and a "Symbols" sidebar tab. The file is parsed and pretty
// printed on workers; only the rows in view are laid out and painted (code_body.h).
//
//   auto view = std::make_unique<CodeView>(document);   // loads at once
namespace orvo {

class ViewerToolButton;

inline constexpr double kCodeViewMinZoom = 0.75;
inline constexpr double kCodeViewMaxZoom = 2.5;

// A find match: line index and offsets within the display line, end exclusive.
struct CodeMatch {
    int line = 0;
    int start = 0;
    int end = 0;
};

// What a worker hands back from parsing: the document or the sentence to show.
struct CodeParseOutcome {
    std::shared_ptr<const CodeDocument> document;
    QString error;
};

CodeParseOutcome parseCodeDocumentOutcome(const QString &fileName, const QByteArray &bytes);

// "25,000".
QString codeGroupDigits(qint64 value);

class CodeView : public ViewerView {
    Q_OBJECT
public:
    explicit CodeView(ViewerDocument document);
    ~CodeView() override;

    // ViewerView
    QWidget *buildBody(QWidget *parent, ViewerHost &host) override;
    bool supportsFind() const override { return m_document != nullptr; }
    void find(const QString &query) override;
    void nextMatch() override;
    void previousMatch() override;
    int matchCount() const override { return int(m_matches.size()); }
    int currentMatch() const override { return m_currentMatch; }
    bool matchCountCapped() const override { return m_matchCountCapped; }
    bool supportsZoom() const override { return !m_error; }
    double zoom() const override { return m_zoom; }
    double minZoom() const override { return kCodeViewMinZoom; }
    double maxZoom() const override { return kCodeViewMaxZoom; }
    void setZoom(double zoom) override;
    bool supportsFitWidth() const override { return true; }
    void fitWidth() override { setZoom(1.0); }
    QList<ViewerSidebarTab> sidebarTabs() const override;
    QList<QWidget *> toolbarExtras() const override;
    std::optional<QString> partialNote() const override;
    std::optional<QString> infoNote() const override;
    void dispose() override;

    // Searches at once, dropping a scheduled search.
    void findNow(const QString &query);

    // State for the body, the Markdown view and tests.
    const CodeDocument *document() const { return m_document.get(); }
    const std::optional<QString> &error() const { return m_error; }
    bool wrap() const { return m_wrap; }
    bool formatted() const { return m_formatted; }
    bool formatting() const { return m_formatting; }
    bool formatFailed() const { return m_formatFailed; }
    const QStringList &displayLines() const { return m_displayLines; }
    const CodeRows &rows() const { return m_rows; }
    int maxColumns() const { return m_maxColumns; }
    const std::vector<CodeMatch> &matches() const { return m_matches; }
    std::optional<int> currentLine() const { return m_currentLine; }
    bool wholeSelected() const { return m_wholeSelected; }
    // The highlighting for the display now on show, or none.
    const HighlightResult &highlight() const { return m_highlights[m_formatted ? 1 : 0]; }
    bool highlightRunning() const { return m_highlightJob != nullptr; }
    CodeBody *body() const { return m_lines; }
    // Every display line joined with line feeds.
    QString shownText() const { return m_displayLines.join(u'\n'); }

    // Matches of `line` that touch [start, end), in order, with their index in matches().
    std::vector<std::pair<int, CodeMatch>> matchesInRow(int line, int start, int end) const;

    // The toolbar's actions, also run by tests.
    void toggleFormatted();
    void toggleWrap();
    void copyAll();
    void setCurrentLine(int line);
    void goToSymbol(int lineNumber);
    void revealLine(int line, std::optional<int> column);
    // Selection bookkeeping of the body.
    void setWholeSelected(bool whole);

    // Where copies go; answers whether the text arrived. Tests make it fail.
    void setClipboardWriter(std::function<bool(const QString &)> writer)
    {
        m_writeClipboard = std::move(writer);
    }
    bool writeClipboard(const QString &text) const { return m_writeClipboard(text); }
    // Where notices go (by default a transient notice over the body).
    void setNoticeSink(std::function<void(const QString &)> sink) { m_notice = std::move(sink); }
    void notice(const QString &text) const;

private:
    void load();
    QCoro::Task<> loadWrap();
    void fail(const QString &sentence);
    void setDisplayLines();
    void computeMatches();
    void runSearch();
    void revealMatch();
    void requestHighlight();
    bool canHighlightDisplay() const;
    QString displayText() const;
    void updateBody();
    void updateButtons() const;

    ViewerDocument m_file;
    std::shared_ptr<const CodeDocument> m_document;
    std::optional<QString> m_error;
    bool m_disposed = false;
    bool m_wrap = true;
    bool m_wrapChanged = false;
    bool m_formatted = false;
    std::optional<FormattedCode> m_formattedCode;
    bool m_formatting = false;
    bool m_formatFailed = false;
    double m_zoom = 1.0;
    QStringList m_displayLines;
    CodeRows m_rows;
    int m_maxColumns = 0;
    int m_shownLineCount = 0;
    int m_totalLineCount = 0;
    std::array<HighlightResult, 2> m_highlights;
    std::array<bool, 2> m_failedHighlights{false, false};
    std::shared_ptr<HighlightJob> m_highlightJob;
    bool m_highlightJobFormatted = false;
    std::optional<int> m_currentLine;
    bool m_wholeSelected = false;

    QString m_query;
    std::vector<CodeMatch> m_matches;
    bool m_matchCountCapped = false;
    int m_currentMatch = -1;
    ViewerFindDebouncer m_finder;

    std::unique_ptr<QFutureWatcher<CodeParseOutcome>> m_parsing;
    std::unique_ptr<QFutureWatcher<std::optional<FormattedCode>>> m_formattingWatcher;

    QPointer<QWidget> m_container;
    QStackedLayout *m_stack = nullptr;
    QPointer<CodeBody> m_lines;
    QPointer<QWidget> m_placeholder;
    ViewerHost *m_host = nullptr;
    mutable QPointer<ViewerToolButton> m_formatButton;
    mutable QPointer<ViewerToolButton> m_wrapButton;
    mutable QPointer<ViewerToolButton> m_copyButton;
    std::function<bool(const QString &)> m_writeClipboard;
    std::function<void(const QString &)> m_notice;
};

} // namespace orvo
