#pragma once

#include <QCoro/QCoroTask>

#include <QFrame>
#include <QString>
#include <QStringList>

#include <exception>
#include <memory>
#include <optional>

class QHBoxLayout;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QToolButton;

namespace orvo {

class SessionRequestRegistry;

// The small pieces the chat details sheet and its panels share.
namespace chat_details {

// A section heading: small bold capitals, dimmed, with the space above it.
QLabel *heading(const QString &text, QWidget *parent);
// A dimmed sentence that wraps.
QLabel *dimmed(const QString &text, QWidget *parent, const char *key = nullptr);
// An error sentence in the danger colour; empty and hidden until given a text.
QLabel *errorText(QWidget *parent, const char *key);
// A quiet text button with a Material icon; its accessible name is its text.
QPushButton *textButton(const QString &text, const QString &icon, QWidget *parent,
                        const QString &key);
// An icon button named as its tooltip.
QToolButton *iconButton(const QString &icon, const QString &tooltip, QWidget *parent,
                        const QString &key);
// A thin divider line.
QFrame *divider(QWidget *parent);

// The failure's sentence when it is a ControlPlaneException, else `fallback`.
QString failureMessage(std::exception_ptr failure, const QString &fallback);

// Keeps a plain-text field to at most `limit` characters, cutting what a paste adds beyond it.
void limitPlainText(QPlainTextEdit *field, int limit);

// A modal question with a quiet "no" and a filled "yes" button, "yes" in the danger colours when
// `danger`; true only for "yes". With a registry, the end of the session answers no.
QCoro::Task<bool> ask(QWidget *parent, QString key, QString title, QString text, QString no,
                      QString yes, bool danger,
                      std::shared_ptr<SessionRequestRegistry> registry = nullptr);

} // namespace chat_details

// One row of a details list: an icon, a one-line title that ends in an ellipsis, dimmed lines
// below it, and an optional trailing button. A row that opens something takes the focus and opens
// on a click, Enter or Space; its accessible name is its title and lines.
class DetailsRow : public QFrame {
    Q_OBJECT
public:
    DetailsRow(const QString &icon, bool accentIcon, const QString &title, const QStringList &lines,
               bool opens, QWidget *parent = nullptr);

    // Adds a button at the row's end.
    void setTrailing(QWidget *trailing);
    void setChevron();

signals:
    void activated();

protected:
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    bool m_opens;
    QHBoxLayout *m_row = nullptr;
};

} // namespace orvo
