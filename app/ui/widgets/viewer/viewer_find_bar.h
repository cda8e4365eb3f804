#pragma once

#include <QWidget>

#include <functional>

class QLabel;
class QLineEdit;

namespace orvo {

class ViewerToolButton;

struct ViewerFindBarInputs {
    int matchCount = 0;
    int currentMatch = -1;
    bool capped = false;
    std::function<void(const QString &query)> onChanged;
    std::function<void()> onNext;
    std::function<void()> onPrevious;
    std::function<void()> onClose;
};

// The find row under the toolbar: the query field, the match count, previous, next and close.
// Return in the field steps once per press (Shift+Return backwards) and keeps the focus there.
class ViewerFindBar : public QWidget {
    Q_OBJECT
public:
    explicit ViewerFindBar(QWidget *parent = nullptr);

    void setInputs(ViewerFindBarInputs inputs);
    QLineEdit *field() const { return m_field; }
    QString countText() const;

private:
    void updateCount();

    ViewerFindBarInputs m_inputs;
    QLineEdit *m_field = nullptr;
    QLabel *m_count = nullptr;
    ViewerToolButton *m_previous = nullptr;
    ViewerToolButton *m_next = nullptr;
    ViewerToolButton *m_close = nullptr;
};

} // namespace orvo
