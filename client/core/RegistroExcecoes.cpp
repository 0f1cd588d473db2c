/*
 * Builds the exception log's text and paths and gathers the workstation's details. textoEntrada
 * formats an entry, flattening each value to one line. acrescentar appends it to arquivoLog() and
 * reports failure through its erro argument rather than throwing. caminhoImagem names the window
 * image, classeLegivel shortens the raised class's name, and unitDoRemetente walks a sender's
 * parent chain to the nearest class whose name does not begin with Q.
 */
#include "RegistroExcecoes.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMetaObject>
#include <QObject>
#include <QSysInfo>

#include <pwd.h>
#include <unistd.h>

namespace registroexcecoes {

namespace {

// CR LF is replaced before lone LF and CR, so that pair becomes one \n and not two. Any control
// character left below 0x20 except tab, and DEL, becomes ?. Example: a, CR LF, b and character 1
// give a\nb? with a literal backslash.
QString umaLinha(const QString& valor)
{
    QString s = valor;
    s.replace(QStringLiteral("\r\n"), QStringLiteral("\\n"));
    s.replace(QLatin1Char('\n'), QStringLiteral("\\n"));
    s.replace(QLatin1Char('\r'), QStringLiteral("\\n"));
    for (QChar& c : s)
        if ((c.unicode() < 0x20 && c != QLatin1Char('\t')) || c.unicode() == 0x7f)
            c = QLatin1Char('?');
    return s;
}

// Qt's own classes all begin with "Q"; the program's never do.
bool classeDoPrograma(const QObject* o)
{
    return !QLatin1String(o->metaObject()->className()).startsWith(QLatin1Char('Q'));
}

} // namespace

QString textoEntrada(const Entrada& e)
{
    const QString linhas[] = {
        QStringLiteral("Data/Hora.......: ") + e.momento.toString(QStringLiteral("dd/MM/yyyy HH:mm:ss")),
        QStringLiteral("Mensagem........: ") + umaLinha(e.mensagem),
        QStringLiteral("Classe Exceção..: ") + umaLinha(e.classe),
        QStringLiteral("Formulário......: ") + umaLinha(e.formulario),
        QStringLiteral("Unit............: ") + umaLinha(e.unit),
        QStringLiteral("Controle Visual.: ") + umaLinha(e.controle),
        QStringLiteral("Usuario.........: ") + umaLinha(e.usuario),
        QStringLiteral("Versão Windows..: ") + umaLinha(e.sistema),
        QString(70, QLatin1Char('-')),
    };
    QString texto;
    for (const QString& l : linhas)
        texto += l + QLatin1Char('\n');
    return texto;
}

QString textoAviso(const QString& mensagem)
{
    return QStringLiteral("Ocorreu um erro na aplicação.\n"
                          "Se o erro persistir, entre em contato com o administrador!!\n"
                          "\n"
                          "Descrição técnica:\n") +
           mensagem;
}

QString pastaLog()
{
    // The current directory is read at each call, so changing it moves the log.
    return QDir::currentPath() + QStringLiteral("/log/");
}

QString arquivoLog()
{
    return pastaLog() + QStringLiteral("LogExcecoes.txt");
}

QString caminhoImagem(const QString& pasta, const QDateTime& momento)
{
    const QString base = pasta + momento.toString(QStringLiteral("dd-MM-yyyy_HH-mm-ss"));
    QString caminho = base + QStringLiteral(".jpg");
    // Numbering starts at 2 and stops at the first name not on disk: with the plain name and _2
    // both taken, _3 is returned.
    for (int n = 2; QFileInfo::exists(caminho); ++n)
        caminho = base + QStringLiteral("_%1.jpg").arg(n);
    return caminho;
}

bool acrescentar(const QString& arquivo, const QString& texto, QString* erro)
{
    QFile f(arquivo);
    // The folder is checked first so that its absence gets its own reason. QFile's open creates a
    // missing file but not a missing folder.
    if (!QFileInfo(arquivo).absoluteDir().exists()) {
        if (erro)
            *erro = QStringLiteral("a pasta %1 não existe")
                        .arg(QDir::toNativeSeparators(QFileInfo(arquivo).absolutePath()));
        return false;
    }
    const QByteArray bytes = texto.toUtf8();
    // A short write or a failed flush also counts as failure, with QFile's error text as the
    // reason.
    if (!f.open(QIODevice::WriteOnly | QIODevice::Append) || f.write(bytes) != bytes.size() || !f.flush()) {
        if (erro)
            *erro = f.errorString();
        return false;
    }
    return true;
}

QString classeLegivel(const QString& demangled)
{
    if (demangled.startsWith(QLatin1String("std::")))
        return demangled;
    // The namespaces of the program's own classes say nothing to the administrator.
    const int ultimo = demangled.lastIndexOf(QLatin1String("::"));
    // Example: app::core::Erro gives Erro, and a name without :: is returned unchanged.
    return ultimo < 0 ? demangled : demangled.mid(ultimo + 2);
}

QString unitDoRemetente(const QObject* remetente)
{
    if (!remetente)
        return {};
    // The sender itself is checked first, then each parent in turn.
    for (const QObject* o = remetente; o; o = o->parent())
        if (classeDoPrograma(o))
            return QString::fromLatin1(o->metaObject()->className());
    return QString::fromLatin1(remetente->metaObject()->className());
}

QString nomeUsuario()
{
    // Falls back to the USER environment variable when the effective user has no passwd entry or
    // the entry has no name.
    if (const passwd* pw = ::getpwuid(::geteuid()); pw && pw->pw_name)
        return QString::fromLocal8Bit(pw->pw_name);
    return qEnvironmentVariable("USER");
}

QString nomeSistemaOperacional()
{
    return QSysInfo::prettyProductName();
}

} // namespace registroexcecoes
