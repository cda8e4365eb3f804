#pragma once

#include "models/chat_records.h"
#include "services/control_plane/memory/memory.h"
#include "ui/chat/details/chat_details_callbacks.h"
#include "ui/memory/memory_dialog_state.h"

#include <QCoro/QCoroTask>

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QBoxLayout;
class QCheckBox;
class QDialog;
class QFrame;
class QLabel;
class QLineEdit;
class QListView;
class QPushButton;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;

namespace orvo {

class MemorySourceListModel;
class SessionRequestRegistry;

struct MemoryDialogInputs {
    BotPtr bot;
    ChatGatewayRunner requestMemory;
    std::shared_ptr<SessionRequestRegistry> registry; // may be null
    // Closes the sheet the view sits in when the session ends.
    std::function<void()> closeContainer;
};

// One bot's memory, embedded in the chat details' Memory tab: the scope chips, the index status,
// the inline error, the list column (search, "Show forgotten records", the pages) and the detail
// pane, side by side from 700 wide and stacked 4 : 6 below. Tiles are painted by a list view, so
// only the rows in view cost anything. The form, the forget question and the history are modal
// child dialogs that close unanswered when the session ends.
class MemoryDialog : public QWidget {
    Q_OBJECT
public:
    explicit MemoryDialog(MemoryDialogInputs inputs, QWidget *parent = nullptr);
    ~MemoryDialog() override;

    MemoryDialogState &state() const { return *m_state; }
    bool isSideBySide() const { return m_sideBySide; }

    static constexpr int sideBySideWidth = 700;

protected:
    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void build();
    QWidget *buildListColumn();
    void render();
    void renderStatus();
    void renderListArea();
    void renderDetail();
    void applyLayout(int width);
    QWidget *buildSearchResults();
    QWidget *buildDetail();
    // Shows `dialog` modally over the window; yields its result code, QDialog::Rejected when the
    // session closed it.
    QCoro::Task<int> showChildDialog(QDialog *dialog);
    QCoro::Task<std::optional<MemoryInput>> editSourceDialog(std::optional<MemorySource> editing,
                                                             bool shared);
    QCoro::Task<bool> askForget();
    QCoro::Task<> historyDialog(MemorySourceHistory history);

    MemoryDialogInputs m_inputs;
    MemoryDialogState *m_state = nullptr;
    bool m_sideBySide = false;
    bool m_laidOut = false;
    std::optional<bool> m_chipsShared; // the scope the chips were last styled for

    QPushButton *m_privateChip = nullptr;
    QPushButton *m_sharedChip = nullptr;
    QLabel *m_sharedNote = nullptr;
    QFrame *m_statusPanel = nullptr;
    QLabel *m_statusIcon = nullptr;
    QLabel *m_statusLabel = nullptr;
    QLabel *m_statusDetail = nullptr;
    QPushButton *m_statusRetry = nullptr;
    QToolButton *m_refresh = nullptr;
    QLabel *m_error = nullptr;
    QBoxLayout *m_body = nullptr;
    QWidget *m_listColumn = nullptr;
    QFrame *m_bodyDivider = nullptr;
    QWidget *m_detailSlotHolder = nullptr;
    QVBoxLayout *m_detailSlot = nullptr;
    QPointer<QWidget> m_detail;
    QToolButton *m_add = nullptr;
    QLineEdit *m_search = nullptr;
    QToolButton *m_searchButton = nullptr;
    QCheckBox *m_forgotten = nullptr;
    QStackedWidget *m_listArea = nullptr;
    QWidget *m_spinnerPage = nullptr;
    QLabel *m_emptyPage = nullptr;
    QWidget *m_tilesPage = nullptr;
    QListView *m_tiles = nullptr;
    MemorySourceListModel *m_model = nullptr;
    QPushButton *m_loadMore = nullptr;
    QPointer<QWidget> m_resultsPage;
    QString m_detailShown;
};

// Texts of the view, pure.
namespace memory_texts {
// "Private to Nova" or "Shared with account".
QString scopeChip(const QString &scope, const QString &botName);
QString searchHint(const QString &scope);
QString resultHeader(const QString &scope);
// The status panel's label and second line (empty when none) for a status, or none yet.
QString statusLabel(const std::optional<QString> &status);
QString statusDetail(const std::optional<QString> &status);
QString searchStatusMessage(const QString &status);
// A hit's chip: "<title> · v<n>" or "Source v<n>".
QString referenceChip(const MemorySourceReference &reference);
// mm/dd/yyyy in local time.
QString formatDate(const Instant &instant);
QStringList tags(const MemorySource &source);
} // namespace memory_texts

} // namespace orvo
