#pragma once

#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;

// The view states every view shares: a message with "Open in default app", the loading skeleton
// and the banner about content left out of a preview.
namespace orvo {

class ViewerMessage : public QWidget {
    Q_OBJECT
public:
    ViewerMessage(const QString &message, const std::optional<QString> &detail,
                  std::function<void()> onOpenInDefaultApp, QWidget *parent = nullptr);
};

inline const QString kViewerSkeletonLabel = QStringLiteral("Preparing a safe content preview…");

class ViewerSkeleton : public QWidget {
    Q_OBJECT
public:
    ViewerSkeleton(bool pageLines, const QString &label, double aspectRatio = 10.0 / 13.0,
                   QWidget *parent = nullptr);
};

class ViewerPartialBanner : public QWidget {
    Q_OBJECT
public:
    explicit ViewerPartialBanner(QWidget *parent = nullptr);
    void setNote(const QString &note, bool partial);
    QString text() const;

private:
    QLabel *m_text = nullptr;
};

} // namespace orvo
