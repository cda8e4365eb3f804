#pragma once

#include "ui/widgets/viewer/viewer_view.h"

#include <QFutureWatcher>
#include <QImage>
#include <QSizeF>
#include <QTransform>

#include <memory>
#include <optional>
#include <vector>

// The picture view: the whole image fitted into the viewer ("contain"), panned and zoomed by
// gesture or by the shell's zoom controls. Decoding runs on a worker under a pixel cap; an image
// that cannot be decoded shows a message with "Open in default app".
namespace orvo {

inline constexpr std::int64_t kViewerImageMaxPixels = 100'000'000;

// A decoded picture and its halvings, made on the worker so that painting a large picture at a
// small scale never resamples the full image on the UI thread.
struct ViewerDecodedImage {
    std::vector<QImage> levels; // levels[0] is the full image
    bool ok() const { return !levels.empty() && !levels.front().isNull(); }
    QSize size() const { return ok() ? levels.front().size() : QSize(); }
};

// Decodes png, jpeg, gif, bmp and webp through Qt and heic through libheif; none for bytes that
// do not decode or a picture over the pixel cap. Safe on any thread.
std::optional<ViewerDecodedImage> decodeViewerImage(const QByteArray &bytes,
                                                    const QString &filename,
                                                    std::int64_t maxPixels = kViewerImageMaxPixels);

class ImageView : public ViewerView {
    Q_OBJECT
public:
    explicit ImageView(ViewerDocument document);
    ~ImageView() override;

    enum class State { decoding, shown, failed };
    State state() const { return m_state; }
    const ViewerDecodedImage &image() const { return m_image; }

    QWidget *buildBody(QWidget *parent, ViewerHost &host) override;
    bool supportsZoom() const override { return true; }
    double zoom() const override { return m_zoom; }
    double minZoom() const override { return 0.5; }
    double maxZoom() const override { return 5.0; }
    void setZoom(double zoom) override;
    bool supportsFitWidth() const override { return true; }
    void fitWidth() override;
    void dispose() override;

    // The pan-and-zoom matrix: maps the image box into the viewport; the identity is the fit.
    QTransform transform() const { return m_transform; }
    void setTransform(const QTransform &transform);
    void setBoxSize(const QSizeF &size) { m_boxSize = size; }
    QSizeF boxSize() const { return m_boxSize; }

signals:
    void transformChanged();
    void stateChanged();

private:
    void onTransform();

    ViewerDocument m_document;
    State m_state = State::decoding;
    ViewerDecodedImage m_image;
    QTransform m_transform;
    QSizeF m_boxSize;
    double m_zoom = 1.0;
    std::unique_ptr<QFutureWatcher<std::optional<ViewerDecodedImage>>> m_decoding;
};

double viewerMaxScaleOnAxis(const QTransform &transform);

} // namespace orvo
