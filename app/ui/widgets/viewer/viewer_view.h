#pragma once

#include "models/chat_context_ref.h"
#include "services/viewer/viewer_prefs.h"

#include <QCoro/QCoroTask>

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <optional>

class QKeyEvent;
class QWidget;

// The contract between the document viewer's shell and the view that shows one file. The shell
// owns one view at a time, reads its members on every change() to lay out its chrome, and calls
// its actions only under the conditions written beside them; a view emits changed() whenever
// one of the values below changes.
namespace orvo {

// What the shell hands a view it creates. The bytes are shared, never copied or changed.
struct ViewerDocument {
    QString filename;
    QByteArray bytes;
    FileViewerPrefs *prefs = nullptr;
    std::optional<int> initialPage;
};

// A file the viewer can step to; its bytes are loaded each time the user steps there.
struct ViewerFile {
    QString name;
    std::function<QCoro::Task<QByteArray>()> load;
    std::optional<ChatContextRef> chatContext;
};

// One tab of the sidebar; only the selected tab's content is built.
struct ViewerSidebarTab {
    QString label;
    std::function<QWidget *(QWidget *parent)> builder;
};

// What a view may ask of the shell.
class ViewerHost {
public:
    virtual ~ViewerHost() = default;
    // Starts the shell's open-in-default-app flow and returns at once.
    virtual void openInDefaultApp() = 0;
};

enum class ViewerKeyResult { handled, ignored, skipRemainingHandlers };

class ViewerView : public QObject {
    Q_OBJECT
public:
    ~ViewerView() override;

    virtual QList<ViewerSidebarTab> sidebarTabs() const { return {}; }
    virtual std::optional<QString> partialNote() const { return std::nullopt; }
    virtual std::optional<QString> infoNote() const { return std::nullopt; }

    virtual bool supportsFind() const { return false; }
    virtual int matchCount() const { return 0; }
    virtual int currentMatch() const { return -1; }
    virtual bool matchCountCapped() const { return false; }
    // Called with the whole query on every edit and with "" when the find bar closes.
    virtual void find(const QString &query) { Q_UNUSED(query) }
    virtual void nextMatch() {}
    virtual void previousMatch() {}

    // The view's content; `host` outlives it.
    virtual QWidget *buildBody(QWidget *parent, ViewerHost &host) = 0;

    virtual std::optional<int> page() const { return std::nullopt; }
    virtual std::optional<int> pageCount() const { return std::nullopt; }
    virtual bool pageCountFinal() const { return true; }
    virtual void goToPage(int page) { Q_UNUSED(page) }

    virtual bool supportsZoom() const { return false; }
    virtual double zoom() const { return 1.0; }
    virtual double minZoom() const { return 1.0; }
    virtual double maxZoom() const { return 1.0; }
    virtual void setZoom(double zoom) { Q_UNUSED(zoom) }
    virtual bool supportsFitWidth() const { return false; }
    virtual bool supportsFitPage() const { return false; }
    virtual void fitWidth() {}
    virtual void fitPage() {}

    // Controls placed in the toolbar; the toolbar takes them over while the view is shown.
    virtual QList<QWidget *> toolbarExtras() const { return {}; }

    virtual std::optional<PaperFormat> paperFormat() const { return std::nullopt; }
    virtual PaperMode paperMode() const { return PaperMode::paper; }
    virtual void setPaperMode(PaperMode mode) { Q_UNUSED(mode) }

    // Offered every key press first.
    virtual ViewerKeyResult handleKey(QKeyEvent *event)
    {
        Q_UNUSED(event)
        return ViewerKeyResult::ignored;
    }

    // The last call the view receives.
    virtual void dispose() {}

signals:
    void changed();
};

} // namespace orvo
