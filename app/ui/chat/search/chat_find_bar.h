#pragma once

#include <QStringView>
#include <QWidget>

class QLabel;
class QLineEdit;
class QToolButton;

namespace orvo {

// A muted icon button of the searches, keyed `key`, with `tip` as its tooltip and accessible name.
QToolButton *chatSearchIconButton(QStringView icon, const QString &tip, const QString &key,
                                  int iconSize, QWidget *parent);

// The find bar that floats at the top right of the chat's message area: the find field, the
// result counter and the previous, next and close buttons. It shows what the find hands it and
// reports intents only; it places itself over its parent when the parent is resized.
//   auto *bar = new ChatFindBar(messageArea);
//   bar->setResults(results.size(), index);
class ChatFindBar : public QWidget {
    Q_OBJECT
public:
    explicit ChatFindBar(QWidget *parent);
    ~ChatFindBar() override;

    // The number of results and the index of the current one (from 0).
    void setResults(int count, int index);
    // The room that the activity card keeps free on the right of the message area.
    void setActivityCardReserve(int reserve);

    QLineEdit *field() const { return m_field; }
    QString counterText() const;

signals:
    void textEdited(const QString &text);
    void nextRequested();
    void previousRequested();
    void closeRequested();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void place();

    QLineEdit *m_field = nullptr;
    QLabel *m_counter = nullptr;
    QToolButton *m_previous = nullptr;
    QToolButton *m_next = nullptr;
    QToolButton *m_close = nullptr;
    int m_reserve = 0;
};

} // namespace orvo
