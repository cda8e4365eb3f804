#pragma once

#include "services/control_plane/memory/memory.h"
#include "ui/memory/memory_dialog_state.h"

#include <QDialog>

#include <optional>

class QLabel;
class QLineEdit;
class QPlainTextEdit;

namespace orvo {

// "Add a memory" or "Edit memory": a title of at most 160 characters and a content of at most
// 12000. Saving with blank content shows "Enter the memory content before saving." and keeps the
// form open until the content is edited; otherwise it accepts with both texts trimmed.
class MemoryEditDialog : public QDialog {
    Q_OBJECT
public:
    MemoryEditDialog(const std::optional<MemorySource> &editing, bool shared,
                     QWidget *parent = nullptr);

    // Set once the form was accepted.
    const std::optional<MemoryInput> &input() const { return m_input; }
    bool isContentMissing() const { return m_contentMissing; }

private:
    void save();

    QLineEdit *m_title = nullptr;
    QPlainTextEdit *m_content = nullptr;
    QLabel *m_missing = nullptr;
    bool m_contentMissing = false;
    std::optional<MemoryInput> m_input;
};

// "Memory history": the versions in the order received, or why there are none.
class MemoryHistoryDialog : public QDialog {
    Q_OBJECT
public:
    explicit MemoryHistoryDialog(const MemorySourceHistory &history, QWidget *parent = nullptr);
};

} // namespace orvo
