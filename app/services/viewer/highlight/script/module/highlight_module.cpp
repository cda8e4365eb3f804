// The entry of the highlighting module (see services/viewer/highlight/highlight_script.h).
#include "services/viewer/highlight/script/js_highlight_script.h"

#include <exception>

extern "C" __attribute__((visibility("default"))) orvo::HighlightScript *
orvoMakeHighlightScript(QString *failure)
{
    // Nothing is thrown across the module's edge.
    try {
        return new orvo::JsHighlightScript;
    } catch (const std::exception &error) {
        if (failure)
            *failure = QString::fromStdString(error.what());
    }
    return nullptr;
}
