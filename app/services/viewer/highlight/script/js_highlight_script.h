#pragma once

#include "services/viewer/highlight/highlight_script.h"

#include <QJSEngine>
#include <QJSValue>

// highlight.js 11 with the grammar of every language id registered under that id, and our walk
// (highlight_walk.js), in a QJSEngine; the files are this module's Qt resources. Only the
// highlighting module (module/) links it.
namespace orvo {

class JsHighlightScript final : public HighlightScript {
public:
    // Throws std::runtime_error when highlight.js or a grammar does not load.
    JsHighlightScript();

    std::optional<QString> walk(const QString &text, const QString &language) override;
    void setInterrupted(bool interrupted) override { m_engine.setInterrupted(interrupted); }
    bool isInterrupted() const override { return m_engine.isInterrupted(); }

private:
    QJSEngine m_engine;
    QJSValue m_highlight;
};

} // namespace orvo
