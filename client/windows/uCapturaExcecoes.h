#pragma once
// The exception log of the client: while the advances window exists, every unexpected
// error (one that no handler caught and that is not the silent abort) appends an entry to
// log/LogExcecoes.txt under the current directory, saves a JPEG of the active window
// beside it and shows the warning with the error's text. Before that window exists and
// after it is freed the standard error box shows the error and nothing is logged. The
// entry's rules are registroexcecoes' (client/core/RegistroExcecoes.h).
#include "MorlidexApplication.h"

#include <QString>

class QObject;
class QWidget;

class TCapturaExcecoes {
public:
    // Logs the error, saves the image and shows the warning. Never throws: a log or an
    // image that cannot be written is left out (reported on the standard error stream)
    // and the warning is still shown.
    void CapturarExcecao(QObject* Sender, const MorlidexApplication::ExceptionInfo& E);

    // Attaches the log to the application's error handling for the life of `janela` (the
    // advances window); answers `janela`.
    static QWidget* Anexar(QWidget* janela);

private:
    bool GravarImagemFormulario(const QString& NomeArquivo, QWidget* Formulario);
    QString ObterNomeUsuario() const;
    QString ObterVersaoWindows() const;
};

// Registers the advances window's factory with the log attached to every window it makes.
void RegistrarAdiantamentoComCapturaExcecoes();
