#pragma once

#include <QObject>
#include <QString>

namespace orvo {

// The text of one input field, owned by whoever keeps it across rebuilds of the view that shows it.
// A field bound to it shows its text and writes every edit back.
class TextController : public QObject {
    Q_OBJECT
public:
    explicit TextController(QObject *parent = nullptr) : QObject(parent) {}

    QString text() const { return m_text; }
    void setText(const QString &text)
    {
        if (text == m_text)
            return;
        m_text = text;
        emit textChanged(m_text);
    }
    void clear() { setText(QString()); }

signals:
    void textChanged(const QString &text);

private:
    QString m_text;
};

} // namespace orvo
