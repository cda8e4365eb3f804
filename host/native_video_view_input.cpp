#include "native_video_view_input.h"

#include <QApplication>
#include <QEvent>
#include <QMetaType>
#include <QWidget>
#include <QWindow>

namespace orvo::host::NativeVideoViewInput {
namespace {

void makeTransparentForInput(QWidget *widget)
{
    widget->setAttribute(Qt::WA_TransparentForMouseEvents);
    // Qt's xcb plug-in turns this flag into an empty input shape, so the X server hands the
    // press to the window below.
    if (QWindow *native = widget->windowHandle())
        native->setFlag(Qt::WindowTransparentForInput);
}

// Watches every widget's polish and native window, and changes those of the video class.
class NativeVideoInputFilter : public QObject {
public:
    NativeVideoInputFilter(const QMetaObject *videoClass, QObject *parent)
        : QObject(parent), m_videoClass(videoClass)
    {}

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        const QEvent::Type type = event->type();
        // The native window may come after the polish: it is changed again when it exists.
        if ((type == QEvent::Polish || type == QEvent::Show || type == QEvent::WinIdChange) &&
            watched->isWidgetType() && watched->metaObject()->inherits(m_videoClass)) {
            makeTransparentForInput(static_cast<QWidget *>(watched));
        }
        return false;
    }

private:
    const QMetaObject *m_videoClass;
};

} // namespace

bool passThrough(const QByteArray &className)
{
    if (!qApp)
        return false;
    const QMetaObject *videoClass = QMetaType::fromName(className + '*').metaObject();
    if (!videoClass)
        return false;
    qApp->installEventFilter(new NativeVideoInputFilter(videoClass, qApp));
    return true;
}

} // namespace orvo::host::NativeVideoViewInput
