#pragma once
// The client's application object. Every event goes through notify(), which is where an
// exception that left a handler ends: a SilentAbort ends the handler with no message; any
// other goes to the installed exception hook (the exception log attaches there while the
// advances window exists) or else to the standard box of an unexpected error.
#include <QApplication>
#include <QPointer>
#include <QString>

#include <exception>
#include <functional>

// Ends the current handler without any message (the silent abort).
class SilentAbort : public std::exception {
public:
    const char* what() const noexcept override { return "Operation aborted"; }
};

class MorlidexApplication : public QApplication {
    Q_OBJECT
public:
    MorlidexApplication(int& argc, char** argv);

    bool notify(QObject* receiver, QEvent* event) override;

    struct ExceptionInfo {
        QString message;          // the error's text
        QString className;        // the exception's class, e.g. "DataSetError"
        QPointer<QObject> sender; // the object whose event was being handled
        std::exception_ptr exception;
    };
    using ExceptionHook = std::function<void(const ExceptionInfo&)>;

    // The hook replaces the standard box until it is cleared (an empty function).
    static void setExceptionHook(ExceptionHook hook);
    static bool hasExceptionHook();

    // What notify() does with an exception that left a handler; also for code that runs
    // outside event delivery and must end the same way.
    static void handleException(QObject* sender, std::exception_ptr exception);

    // Qt's own texts (message-box and dialog buttons, the file dialog) in Brazilian
    // Portuguese, from the translations installed with Qt; true when they were found.
    bool carregaTraducaoQt();

    // Readable class name of an exception (namespaces kept, no mangling).
    static QString exceptionClassName(const std::exception& e);
};
