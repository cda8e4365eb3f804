#pragma once

#include <QMargins>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QAbstractButton;

namespace orvo {

// The quiet building blocks of the workspace pages: a panel, a page header, a titled section
// card with rows, a muted message, and the title row of a sidebar list. Each takes its inputs at
// construction.

// A panel on the surface fill with a quiet border and rounded corners.
class CalmSurface : public QWidget {
    Q_OBJECT
public:
    CalmSurface(QWidget *child, std::optional<QMargins> margin = std::nullopt,
                QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QMargins m_margin;
};

// A page header: the title, an optional muted subtitle and an optional trailing icon button,
// with 28 pixels of space below.
class CalmHeader : public QWidget {
    Q_OBJECT
public:
    CalmHeader(const QString &title, std::optional<QString> subtitle = std::nullopt,
               QAbstractButton *trailing = nullptr, QWidget *parent = nullptr);
};

struct CalmSectionInputs {
    QString title;
    QList<QWidget *> children; // the rows; the section takes them
    std::optional<int> count;
    std::function<void()> onOpen;
    bool attention = false;
};

// A titled card holding rows; the accent marks it when it needs the user.
class CalmSection : public QWidget {
    Q_OBJECT
public:
    explicit CalmSection(CalmSectionInputs inputs, QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    bool m_attention;
};

struct CalmRowInputs {
    QString title;
    QString subtitle;
    std::optional<QString> detail; // left out when missing or empty
    std::function<void()> onTap;
    bool last = false;
};

// One row of a calm section, tapped anywhere.
class CalmRow : public QWidget {
    Q_OBJECT
public:
    explicit CalmRow(CalmRowInputs inputs, QWidget *parent = nullptr);

    bool hasDivider() const { return !m_inputs.last; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    CalmRowInputs m_inputs;
};

// A quiet message inside a section.
class CalmMessage : public QWidget {
    Q_OBJECT
public:
    explicit CalmMessage(const QString &text, QWidget *parent = nullptr);
};

// The upper-case title row of a sidebar list, with an optional view at its right end.
class OrvoSidebarSectionHeader : public QWidget {
    Q_OBJECT
public:
    OrvoSidebarSectionHeader(const QString &title, QWidget *trailing = nullptr,
                             QWidget *parent = nullptr);
};

// The page of a section whose own page comes later: its calm header alone.
QWidget *buildCalmPlaceholderPage(const QString &key, const QString &title, QWidget *parent);

} // namespace orvo
