#pragma once

#include "models/chat_context_ref.h"
#include "services/store/ui_preferences.h"
#include "ui/widgets/viewer/viewer_file_actions.h"
#include "ui/widgets/viewer/viewer_view.h"

#include <QCoro/QCoroTask>

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QStackedLayout;
class QTimer;
class QVBoxLayout;

namespace orvo {

struct FloatingChatBinding;
class ViewerFindBar;
class ViewerPartialBanner;
class ViewerSidebar;
class ViewerToolbar;

using ViewerViewMaker = std::function<std::unique_ptr<ViewerView>(const ViewerDocument &document)>;
using ViewerForward = std::function<QCoro::Task<bool>(QString filename, QByteArray bytes)>;

// What the floating chat layer over the viewer is given; the layer itself is plugged in by the
// chat box (none: no layer).
struct ViewerFloatingChatRequest {
    std::shared_ptr<FloatingChatBinding> binding;
    FloatingChatSurface surface = FloatingChatSurface::file;
    ChatContextRef context;
    std::function<void()> returnFocus;
};
using ViewerFloatingChatLayer =
    std::function<QWidget *(QWidget *parent, ViewerFloatingChatRequest)>;
// The process's layer maker; empty until the floating chat box registers itself.
ViewerFloatingChatLayer &viewerFloatingChatLayer();

// What an opener hands the document viewer.
struct DocumentViewerRequest {
    QString filename;
    QByteArray bytes;
    std::optional<int> initialPage;
    std::optional<QString> locationLabel;
    // Answers true when the file was forwarded; the viewer then closes. None: no Forward.
    ViewerForward onForward;
    // The files around the shown one, and its index among them; both none when it is not there.
    std::optional<QList<ViewerFile>> siblings;
    std::optional<int> siblingIndex;
    std::shared_ptr<FloatingChatBinding> floatingChat;
    std::optional<ChatContextRef> chatContext;
};

// The opener's request with the preferences and the replaceable functions of the shell.
struct ViewerShellInputs : DocumentViewerRequest {
    FileViewerPrefs *prefs = nullptr;
    ViewerViewMaker createView;
    // Throws when no application took the file.
    std::function<void(const QString &path)> openWithDefaultApp;
    std::function<QCoro::Task<QString>()> createOpenTempDirectory;
    // The platform's save dialog and share stand-in; tests replace them.
    std::function<std::optional<QString>(QWidget *parent, const QString &suggestedName)>
        saveLocation;
    std::function<QCoro::Task<bool>(QString path)> share;
    std::function<QCoro::Task<QString>()> createShareTempDirectory;
    std::int64_t noticeMillis = 4000;
};

// How a shell is built: whole in its constructor, or the view first and the rest part by part
// through buildNextPart(), so that an opener can give each part a turn of the event loop.
enum class ViewerShellBuild { whole, inParts };

// The full-screen page of the document viewer: toolbar, find bar, banners, sidebar and the body
// of the one view that shows the current file, with page, zoom, find, paper/dark, sibling
// stepping, the file actions and the viewer's keyboard.
class ViewerShell : public QWidget, public ViewerHost {
    Q_OBJECT
public:
    explicit ViewerShell(ViewerShellInputs inputs, QWidget *parent = nullptr,
                         ViewerShellBuild build = ViewerShellBuild::whole);
    ~ViewerShell() override;

    // Builds the next part of a shell built in parts; false once every part is built.
    bool buildNextPart();
    bool isBuilt() const { return m_partsBuilt == kViewerShellParts; }
    // Shows the page with its toolbar's place kept empty, and then the toolbar, so that an
    // opener can paint the page's first frame and the toolbar's on turns of their own.
    void showWithoutToolbar();
    void showToolbar();

    // New inputs from the opener; the same bytes under the same name change nothing.
    void setInputs(ViewerShellInputs inputs);

    ViewerView *view() const { return m_view.get(); }
    QString filename() const { return m_filename; }
    bool findOpen() const { return m_findOpen; }
    bool sidebarOpen() const { return m_sidebarOpen; }
    int sidebarTab() const { return m_sidebarTab; }
    int sidebarWidth() const { return m_sidebarWidth; }
    bool siblingLoading() const { return m_siblingLoading; }
    bool forwarding() const { return m_forwarding; }
    std::optional<int> siblingIndex() const { return m_siblingIndex; }
    ViewerToolbar *toolbar() const { return m_toolbar; }
    ViewerFindBar *findBar() const { return m_findBar; }
    ViewerSidebar *sidebar() const { return m_sidebar; }
    // The last message shown on the page (for tests and the accessibility tree).
    QString lastMessage() const { return m_lastMessage; }

    void openInDefaultApp() override;
    void openFind();
    void closeFind();
    void stepPage(int delta);
    void zoomTo(double zoom);
    void zoomIn();
    void zoomOut();
    void toggleSidebar();
    void togglePaperMode();
    void nextMatch();
    void previousMatch();
    bool canStepSibling(int delta) const;
    QCoro::Task<> stepSibling(int delta);
    QCoro::Task<> openInDefaultAppNow();
    QCoro::Task<> save();
    QCoro::Task<> share();
    QCoro::Task<> forward();

signals:
    void closeRequested();

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    static constexpr int kViewerShellParts = 3;

    void buildToolbar();
    void buildBars();
    void buildBody();
    void finishBuilding();
    std::unique_ptr<ViewerView> createView(std::optional<int> initialPage);
    void showDocument(QByteArray bytes, std::optional<ChatContextRef> context, QString filename,
                      std::optional<int> siblingIndex, std::optional<QString> locationLabel,
                      std::optional<int> initialPage);
    void installBody();
    void installFloatingChat();
    void rebuild();
    void showMessage(const QString &text);
    void close();
    bool handleKey(QKeyEvent *event);
    QCoro::Task<> loadPaperMode(QPointer<ViewerView> view);
    QCoro::Task<> loadPrefs();
    QCoro::Task<bool> confirmRiskyOpen(QString description);

    ViewerShellInputs m_inputs;
    QString m_filename;
    QByteArray m_bytes;
    std::optional<QString> m_locationLabel;
    std::optional<ChatContextRef> m_chatContext;
    std::optional<int> m_siblingIndex;
    std::unique_ptr<ViewerView> m_view;
    bool m_findOpen = false;
    bool m_sidebarOpen = true;
    int m_sidebarTab = 0;
    int m_sidebarWidth = 220;
    bool m_siblingLoading = false;
    std::int64_t m_generation = 0;
    bool m_forwarding = false;
    bool m_paperModeChosen = false;
    bool m_focusedOnce = false;
    bool m_newTabs = true;
    QString m_lastMessage;

    int m_partsBuilt = 0;
    QVBoxLayout *m_column = nullptr;
    ViewerToolbar *m_toolbar = nullptr;
    QWidget *m_findDivider = nullptr;
    ViewerFindBar *m_findBar = nullptr;
    ViewerPartialBanner *m_partialBanner = nullptr;
    ViewerPartialBanner *m_infoBanner = nullptr;
    ViewerSidebar *m_sidebar = nullptr;
    QWidget *m_bodyArea = nullptr;
    QPointer<QWidget> m_body;
    QWidget *m_siblingCover = nullptr;
    QPointer<QWidget> m_floatingChat;
    QTimer *m_floatingChatLater = nullptr;
};

} // namespace orvo
