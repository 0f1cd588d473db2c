#pragma once
// The rules of the exception log, without a window: the nine-line entry of an unexpected
// error, the warning's text, the name of the window image, where the log lives, and the
// counterparts of the workstation's details (user name, operating system).
//
// The log is log/LogExcecoes.txt under the process's current directory; the folder is
// never created by the program. The file is UTF-8 with LF line ends (the way Linux tools
// and editors read text); entries are appended and never truncated.
#include <QDateTime>
#include <QString>

class QObject;

namespace registroexcecoes {

struct Entrada {
    QDateTime momento;
    QString mensagem;   // the error's text
    QString classe;     // the error's class, readable
    QString formulario; // object name of the active window; empty without one
    QString unit;       // the program's class that handled the event (unitDoRemetente)
    QString controle;   // name of the control with the focus; empty without one
    QString usuario;    // the process's user name
    QString sistema;    // the operating system's product name
};

// The nine lines, each ending with "\n". A value's own line breaks are written as the two
// characters "\n" (and other control characters as "?"), so that one error is always nine
// lines; nothing in a value is interpreted.
QString textoEntrada(const Entrada& e);

// The warning's five lines.
QString textoAviso(const QString& mensagem);

// The folder "log" under the current directory, with a trailing separator.
QString pastaLog();
QString arquivoLog(); // pastaLog() + "LogExcecoes.txt"

// "dd-mm-yyyy_hh-nn-ss.jpg" in `pasta`; when that file already exists (a second error in
// the same second) "dd-mm-yyyy_hh-nn-ss_2.jpg", "_3", ... so that no image replaces another.
QString caminhoImagem(const QString& pasta, const QDateTime& momento);

// Appends `texto` to `arquivo`, creating the file but never its folder. False with the
// reason in `erro` when it cannot be written; never throws.
bool acrescentar(const QString& arquivo, const QString& texto, QString* erro);

// The error's class as the administrator reads it: demangled, and the program's own
// classes without their namespace (std:: ones keep it).
QString classeLegivel(const QString& demangled);

// The program's own class nearest to the sender: the sender's class when it is one of the
// program's, else that of the nearest object above it (a button of the advances window
// gives TfrmAdiantamento); the sender's Qt class when none is; empty without a sender.
QString unitDoRemetente(const QObject* remetente);

// The user the process runs as (the login name of its effective user).
QString nomeUsuario();
// The operating system's product name, e.g. "Debian GNU/Linux 12 (bookworm)".
QString nomeSistemaOperacional();

} // namespace registroexcecoes
