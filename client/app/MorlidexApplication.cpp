/*
 * Sets up the client's application object and sends every exception that escapes event delivery to
 * one handler. The constructor installs Qt's Brazilian Portuguese catalogue, a default dialog
 * service and a wait cursor tied to dataset activity. notify() wraps each delivery in a try and
 * passes anything caught to handleException(). That function rethrows to sort the exception by
 * type, returns at once for SilentAbort and fills an ExceptionInfo. It then tries the hook held in
 * a function-local static, falls back to the standard error box, and as a last step writes a
 * warning.
 */
#include "MorlidexApplication.h"

#include "ClientDataSet.h"
#include "Dialogs.h"
#include "Falhas.h"
#include "FtpClient.h"
#include "HttpClient.h"
#include "QtDialogs.h"
#include "SqlConnection.h"

#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <typeinfo>

namespace {

MorlidexApplication::ExceptionHook& hookSlot()
{
    // Function-local static, created on first use, so setExceptionHook, hasExceptionHook and
    // handleException all share one slot whenever they are first called.
    static MorlidexApplication::ExceptionHook hook;
    return hook;
}

} // namespace

MorlidexApplication::MorlidexApplication(int& argc, char** argv) : QApplication(argc, argv)
{
    setApplicationName(QStringLiteral("Morlidex"));
    // A failed load costs only this warning: Qt's own texts stay in English.
    if (!carregaTraducaoQt())
        qWarning("Qt's Portuguese translations were not found: its own buttons and dialogs stay in English");
    // A service installed earlier is kept; the QMessageBox service goes in only when none is set.
    if (!Dialogs::hasService())
        Dialogs::setService(std::make_unique<Dialogs::QtService>());
    // The SQL-wait cursor while a dataset waits for the data server.
    connect(&DataSetActivity::instance(), &DataSetActivity::busyChanged, this, [](bool busy) {
        // True pushes the wait cursor and false pops it, so each true must be followed by a false
        // or the override stays on the stack.
        if (busy)
            setOverrideCursor(Qt::WaitCursor);
        else
            restoreOverrideCursor();
    });
}

bool MorlidexApplication::carregaTraducaoQt()
{
    const QString pasta = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    const QLocale ptBR(QLocale::Portuguese, QLocale::Brazil);
    // qtbase holds the buttons and the dialogs; qt_pt_BR is the catalogue that names it.
    for (const char* nome : {"qtbase", "qt"}) {
        // Parented to the application, so an installed translator lives as long as it does; on a
        // failed load or install it is deleted at once and the next name is tried.
        auto* traducao = new QTranslator(this);
        // load() builds the file name from the name, the "_" prefix and the pt_BR locale in Qt's
        // translations folder; the first catalogue that both loads and installs ends the search.
        if (traducao->load(ptBR, QString::fromLatin1(nome), QStringLiteral("_"), pasta) && installTranslator(traducao))
            return true;
        delete traducao;
    }
    return false;
}

bool MorlidexApplication::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        handleException(receiver, std::current_exception());
        // False tells Qt the event was not handled, and delivery goes on with the next event.
        return false;
    }
}

void MorlidexApplication::setExceptionHook(ExceptionHook hook)
{
    hookSlot() = std::move(hook);
}

bool MorlidexApplication::hasExceptionHook()
{
    return bool(hookSlot());
}

QString MorlidexApplication::exceptionClassName(const std::exception& e)
{
    // typeid on a reference yields the dynamic type, so a derived exception is named by its own
    // class.
    const char* mangled = typeid(e).name();
    int status = 0;
    // __cxa_demangle allocates with malloc, hence std::free as deleter; any nonzero status falls
    // back to the mangled name as it is.
    std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(mangled, nullptr, nullptr, &status),
                                                     std::free);
    return QString::fromUtf8(status == 0 && demangled ? demangled.get() : mangled);
}

void MorlidexApplication::handleException(QObject* sender, std::exception_ptr exception)
{
    ExceptionInfo info;
    QString texto; // what the standard box shows, when it differs from the message
    info.sender = sender;
    info.exception = exception;
    try {
        // Rethrowing is the way to test the type held by an exception_ptr; each catch below fills
        // info for its own kind.
        std::rethrow_exception(exception);
    } catch (const SilentAbort&) {
        // No hook, no box: the handler just ends.
        return;
    } catch (const std::exception& e) {
        info.message = QString::fromUtf8(e.what());
        // Only the four error types tested next get the Portuguese explanation in texto; any other
        // std::exception shows its what() text.
        info.className = exceptionClassName(e);
        // A failed read or transfer is told in Portuguese, its technical text after it.
        if (dynamic_cast<const DataSetError*>(&e) || dynamic_cast<const transport::PoolerError*>(&e) ||
            dynamic_cast<const transport::HttpError*>(&e) || dynamic_cast<const FtpError*>(&e))
            texto = falhas::explica(e);
    } catch (...) {
        // An exception that is not a std::exception carries no text, so a fixed message and class
        // name are used.
        info.message = QStringLiteral("Erro desconhecido");
        info.className = QStringLiteral("unknown");
    }
    // Nothing may leave here: a failing hook or box falls back to the standard error stream.
    try {
        if (const ExceptionHook& hook = hookSlot()) {
            try {
                // The hook receives info.message, not texto; a hook that throws counts as absent
                // and the box is shown instead.
                hook(info);
                return;
            } catch (...) {
            }
        }
        // The explained text when one was built, otherwise what().
        Dialogs::Excecao(texto.isEmpty() ? info.message : texto);
    } catch (...) {
        qWarning("Unhandled error: %s", qPrintable(info.message));
    }
}
