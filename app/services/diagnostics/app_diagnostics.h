#pragma once

#include <QCoro/QCoroTask>

#include <QString>

#include <exception>
#include <memory>
#include <optional>
#include <typeinfo>

namespace orvo {

class DiagnosticStore;

// The process-wide entry points of the diagnostics log.
//
// install() is called once at start-up, before the first view: it hooks Qt's message handler
// (critical and fatal messages, source "qt") and the handler of uncaught exceptions
// (std::set_terminate, source "platform"), and starts opening the shared store in the
// background. Errors that arrive before the store is open are not recorded. The hooks never
// record message texts, and a failure inside a hook never reaches the code that raised the error.
class AppDiagnostics {
public:
    static void install();
    // The shared store in "OrvoDiagnostics" under the application-support directory, opened on
    // first use; a failed opening is tried again by the next call.
    static QCoro::Task<std::shared_ptr<DiagnosticStore>> shared();

    // For toolkit-level catchers (an event handler that caught an exception): records with the
    // framework source, with the current stack when no stack trace is given.
    static void recordFrameworkError(const QString &typeName,
                                     const std::optional<QString> &stackTrace = std::nullopt);

    // The name recorded for a thrown type: the demangled class name without its namespaces (as a
    // class name reads in the source), or the whole demangled name when it is a template, which
    // the report then gives as "Error".
    static QString typeName(const std::type_info &type);
    static QString typeName(const std::exception &error) { return typeName(typeid(error)); }

    // Forgets the shared store (not the hooks), so a test can open it in another directory.
    static void resetForTesting();
};

} // namespace orvo
