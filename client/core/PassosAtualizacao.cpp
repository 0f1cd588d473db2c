/*
 * Carries out the steps that replace the installed program with a newer one. numeroVersaoFTP
 * downloads the offered version file into a temporary folder and keeps its text for
 * atualizarNumeroVersao. baixar fetches the archive into a work folder inside the program folder
 * and records the server's size, which verificar then uses, together with a libsodium signature
 * checked against the installation's public key. descompactar unpacks the archive with 7z into a
 * staging folder, refuses files that belong to this workstation, keeps the old executable as a
 * backup and moves the new files in, the executable last. The FTP client's transfer events become
 * progress signals only while the archive itself is downloading.
 */
#include "PassosAtualizacao.h"

#include "ClientSettings.h"
#include "FtpClient.h"

#include <QDir>
#include <QDirIterator>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSaveFile>
#include <QStringList>
#include <QTemporaryDir>
#include <QTemporaryFile>

#include <sodium.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <limits>
#include <stdexcept>
#include <system_error>

namespace {

const QString arquivoVersaoLocal = QStringLiteral("VersaoLocal.ini");
const QString arquivoVersaoFTP = QStringLiteral("VersaoFTP.ini");
const QString arquivoPacote = QStringLiteral("Morlidex.rar");
const QString arquivoAssinatura = QStringLiteral("Morlidex.rar.sig");
const QString pastaArquivos = QStringLiteral("arquivos"); // the staging folder, inside the work folder

// What every failure says after its Portuguese text: the technical detail, for the administrator.
QString detalhe(const QString& tecnico)
{
    // Text that is empty or only spaces adds no detail line at all.
    const QString t = tecnico.trimmed();
    return t.isEmpty() ? QString() : QStringLiteral("\n\nDetalhe técnico: ") + t;
}

QString nativo(const QString& caminho)
{
    return QDir::toNativeSeparators(caminho);
}

// Writes section/key of a Windows-style INI file, keeping every other line; the file,
// the section and the key are created when missing.
void gravarIni(const QString& caminho, const QString& secao, const QString& chave, const QString& valor)
{
    // A missing or unreadable file leaves the list empty, and the file is then written from
    // scratch.
    QStringList linhas;
    {
        QFile f(caminho);
        if (f.open(QIODevice::ReadOnly))
            linhas = QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'));
    }
    // The carriage return is dropped before comparing; every line gets CRLF again when written.
    for (QString& l : linhas)
        if (l.endsWith(QLatin1Char('\r')))
            l.chop(1);
    // Without trailing blank lines, a new section is appended after exactly one empty line.
    while (!linhas.isEmpty() && linhas.last().trimmed().isEmpty())
        linhas.removeLast();

    const QString novaLinha = chave + QLatin1Char('=') + valor;
    int inicio = -1; // line of the section header
    for (int i = 0; i < linhas.size(); ++i) {
        const QString t = linhas[i].trimmed();
        // Brackets, then the trimmed name compared case-insensitively: "[ versaolocal ]" matches
        // the section VersaoLocal.
        if (t.startsWith(QLatin1Char('[')) && t.endsWith(QLatin1Char(']')) &&
            t.mid(1, t.size() - 2).trimmed().compare(secao, Qt::CaseInsensitive) == 0) {
            inicio = i;
            break;
        }
    }
    if (inicio < 0) {
        // An empty file starts directly with the header; otherwise one blank line separates it
        // from the previous section.
        if (!linhas.isEmpty())
            linhas << QString();
        linhas << QLatin1Char('[') + secao + QLatin1Char(']') << novaLinha;
    } else {
        int fim = inicio + 1; // first line after the section's last non-empty line
        bool trocada = false;
        for (int i = inicio + 1; i < linhas.size(); ++i) {
            const QString t = linhas[i].trimmed();
            if (t.startsWith(QLatin1Char('[')))
                break;
            if (!t.isEmpty())
                fim = i + 1;
            const int igual = t.indexOf(QLatin1Char('='));
            // igual > 0 skips lines that start with '='. "Numero = 5" has '=' at 7, and its
            // trimmed left part "Numero" matches; only the first matching key is replaced.
            if (!trocada && igual > 0 && t.left(igual).trimmed().compare(chave, Qt::CaseInsensitive) == 0) {
                linhas[i] = novaLinha;
                trocada = true;
            }
        }
        // The new key goes after the section's last non-empty line: header at 0, keys at 1 and 2,
        // a blank at 3 and the next header at 4 give fim = 3, so the blank stays before the next
        // section.
        if (!trocada)
            linhas.insert(fim, novaLinha);
    }

    // QSaveFile writes to a temporary file and replaces the target only on commit, so a failed
    // write leaves the old file as it was.
    QSaveFile f(caminho);
    if (!f.open(QIODevice::WriteOnly))
        throw std::runtime_error("não foi possível gravar " + caminho.toStdString());
    f.write((linhas.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n")).toUtf8());
    if (!f.commit())
        throw std::runtime_error("não foi possível gravar " + caminho.toStdString());
}

PassosAtualizacao::Resultado falha(const QString& mensagem)
{
    return {false, mensagem};
}

std::filesystem::path caminhoLocal(const QString& caminho)
{
    // encodeName gives the file name in the local 8-bit encoding that the filesystem path expects.
    return std::filesystem::path(QFile::encodeName(caminho).toStdString());
}

// Renames, replacing a file already at the destination in one step.
bool renomear(const QString& de, const QString& para, QString* erro)
{
    std::error_code ec;
    // The error_code overload reports the failure instead of throwing; the text is passed back
    // only when the caller asked for it.
    std::filesystem::rename(caminhoLocal(de), caminhoLocal(para), ec);
    if (ec && erro)
        *erro = QString::fromLocal8Bit(ec.message().c_str());
    return !ec;
}

// The last lines of a tool's output, enough for the administrator to see why it failed.
QString finalDaSaida(const QByteArray& saida)
{
    // Blank and whitespace-only lines are dropped and at most the last six kept, joined into one
    // line.
    QStringList linhas = QString::fromLocal8Bit(saida).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (QString& l : linhas)
        l = l.trimmed();
    linhas.removeAll(QString());
    while (linhas.size() > 6)
        linhas.removeFirst();
    return linhas.join(QLatin1Char(' '));
}

const QString avisarAdministrador =
    QStringLiteral(" Avise o administrador do sistema; o programa instalado continua o mesmo.");

} // namespace

// The event handlers capture this object, which is why the destructor clears them.
PassosAtualizacao::PassosAtualizacao(FtpClient& ftp, QString pasta, QString pathAtualizacao, QObject* parent)
    : QObject(parent), ftp_(ftp), pasta_(std::move(pasta)), pathAtualizacao_(std::move(pathAtualizacao))
{
    FtpClient::Events eventos;
    eventos.workBegin = [this] { inicioDaTransferencia(); };
    eventos.work = [this](std::int64_t feito, std::int64_t) { transferencia(feito); };
    ftp_.setEvents(std::move(eventos));
}

PassosAtualizacao::~PassosAtualizacao()
{
    // After this the FTP client holds no handler that points into the destroyed object.
    ftp_.setEvents({});
}

QString PassosAtualizacao::NomeExecutavel()
{
#ifdef Q_OS_WIN
    return QStringLiteral("Morlidex.exe");
#else
    return QStringLiteral("Morlidex");
#endif
}

QString PassosAtualizacao::NomeBackup()
{
#ifdef Q_OS_WIN
    return QStringLiteral("Morlidex_Backup.exe");
#else
    return QStringLiteral("Morlidex_Backup");
#endif
}

QString PassosAtualizacao::NomePastaTrabalho()
{
    return QStringLiteral("Morlidex_Atualizacao");
}

// Only an executable that is missing, next to a backup that is a regular file, is restored; pasta
// must end with a separator, since the names are appended directly.
bool PassosAtualizacao::restaurarExecutavel(const QString& pasta)
{
    const QString executavel = pasta + NomeExecutavel();
    const QString backup = pasta + NomeBackup();
    if (QFileInfo::exists(executavel) || !QFileInfo(backup).isFile())
        return false;
    return renomear(backup, executavel, nullptr);
}

// Dots are removed before parsing as decimal: "1.2.3" becomes 123. Text that is not a number, or
// is out of 32-bit range, gives 0.
qint16 PassosAtualizacao::NumeroVersao(const QString& texto)
{
    QString digitos = texto;
    digitos.remove(QLatin1Char('.'));
    bool ok = false;
    const qint64 n = digitos.toLongLong(&ok, 10);
    if (!ok || n < std::numeric_limits<qint32>::min() || n > std::numeric_limits<qint32>::max())
        return 0;
    // Only the low 16 bits are kept: 40000 counts as -25536.
    return static_cast<qint16>(static_cast<quint16>(static_cast<quint32>(n) & 0xFFFFu));
}

// pasta_ is joined without a separator, so it must end with one.
QString PassosAtualizacao::pastaTrabalho() const
{
    return pasta_ + NomePastaTrabalho() + QLatin1Char('/');
}

void PassosAtualizacao::removerPastaTrabalho() const
{
    QDir(pastaTrabalho()).removeRecursively();
}

// Reads the key Numero of the section VersaoLocal in the program folder's local version file.
qint16 PassosAtualizacao::numeroVersaoLocal() const
{
    return NumeroVersao(
        ConfigIni(pasta_ + arquivoVersaoLocal).ReadString(QStringLiteral("VersaoLocal"), QStringLiteral("Numero")));
}

qint16 PassosAtualizacao::numeroVersaoFTP()
{
    // A fresh copy in a temporary folder, never one of an earlier check, and nothing
    // written to the program folder, which the user may not be allowed to change.
    versaoOferecida_.clear();
    // The folder and the downloaded file are deleted when temporaria goes out of scope, after the
    // file has been read.
    QTemporaryDir temporaria;
    if (!temporaria.isValid())
        throw std::runtime_error(
            (QStringLiteral("Não foi possível criar uma pasta temporária para verificar a atualização do sistema.") +
             detalhe(temporaria.errorString()))
                .toStdString());
    const QString local = temporaria.filePath(arquivoVersaoFTP);
    try {
        ftp_.download((pathAtualizacao_ + arquivoVersaoFTP).toStdString(), local.toStdString());
    } catch (const std::exception& e) {
        throw std::runtime_error(
            (QStringLiteral("Não foi possível obter o arquivo de versão %1 do servidor de atualização. "
                            "Avise o administrador do sistema.")
                 .arg(arquivoVersaoFTP) +
             detalhe(QString::fromUtf8(e.what())))
                .toStdString());
    }
    // The text itself is kept for atualizarNumeroVersao, which records it as offered rather than
    // as the 16-bit number.
    versaoOferecida_ = ConfigIni(local).ReadString(QStringLiteral("VersaoFTP"), QStringLiteral("Numero"));
    return NumeroVersao(versaoOferecida_);
}

bool PassosAtualizacao::pastaGravavel() const
{
    // The folder counts as writable when a uniquely named file can be created in it.
    QTemporaryFile prova(pasta_ + QStringLiteral(".gravacao-XXXXXX"));
    return prova.open(); // removed with the object
}

PassosAtualizacao::Resultado PassosAtualizacao::baixar()
{
    const QString prefixo = QStringLiteral("Erro ao baixar a atualização: ");
    // Reset first, so that a failed size request does not leave the size of an earlier download.
    tamanhoTotal_ = 0;
    removerPastaTrabalho();
    if (!QDir().mkpath(pastaTrabalho()))
        return falha(prefixo + QStringLiteral("não foi possível criar a pasta %1.").arg(nativo(pastaTrabalho())) +
                     avisarAdministrador);
    try {
        const auto tamanho = ftp_.size((pathAtualizacao_ + arquivoPacote).toStdString());
        // A size that is unknown or above the 32-bit maximum becomes 0, which turns off the size
        // check in verificar and the progress in transferencia.
        tamanhoTotal_ = tamanho && *tamanho <= std::numeric_limits<qint32>::max() ? static_cast<qint32>(*tamanho) : 0;
        emit tamanhoConhecido(tamanhoTotal_);
        // The flag is true only around the archive's transfer, so the event handlers ignore the
        // version file and the signature.
        baixandoPacote_ = true;
        ftp_.download((pathAtualizacao_ + arquivoPacote).toStdString(),
                      (pastaTrabalho() + arquivoPacote).toStdString());
        baixandoPacote_ = false;
    } catch (const std::exception& e) {
        // An orderly close by the server after the data is no failure: the FTP client
        // already accepts it when the bytes are all there.
        baixandoPacote_ = false;
        // A partial archive is not left behind for verificar to find.
        removerPastaTrabalho();
        return falha(
            prefixo +
            QStringLiteral("o arquivo %1 não pôde ser transferido por completo do servidor de atualização. "
                           "Abra o sistema de novo mais tarde; se o erro continuar, avise o administrador do sistema.")
                .arg(arquivoPacote) +
            detalhe(QString::fromUtf8(e.what())));
    }
    return {};
}

PassosAtualizacao::Resultado PassosAtualizacao::verificar()
{
    // The checks run inside a lambda so that every failure reaches the single cleanup below.
    const Resultado r = [this]() -> Resultado {
        const QString prefixo = QStringLiteral("A atualização foi recusada na verificação: ");
        const QString local = pastaTrabalho() + arquivoPacote;
        const QFileInfo info(local);
        if (!info.isFile())
            return falha(prefixo + QStringLiteral("o arquivo %1 não foi baixado.").arg(arquivoPacote) +
                         avisarAdministrador);
        // The size is compared only when the server gave one: 5,000,000 expected and 4,800,000 on
        // disk gives the incomplete-file message.
        if (tamanhoTotal_ > 0 && info.size() != tamanhoTotal_)
            return falha(prefixo +
                         QStringLiteral("o arquivo %1 chegou incompleto (%2 de %3 bytes). Abra o sistema de novo para "
                                        "baixá-lo outra vez; se o erro continuar, avise o administrador do sistema.")
                             .arg(arquivoPacote)
                             .arg(info.size())
                             .arg(tamanhoTotal_));

        QByteArray chave;
        try {
            chave = InstallSettings(pasta_ + QLatin1String(InstallSettings::FileName)).updatePublicKey();
        } catch (const std::exception& e) {
            return falha(prefixo +
                         QStringLiteral("esta instalação não tem uma chave pública de atualização válida em %1. "
                                        "Peça ao administrador do sistema que a configure.")
                             .arg(QLatin1String(InstallSettings::FileName)) +
                         detalhe(QString::fromUtf8(e.what())));
        }

        const QString localAssinatura = pastaTrabalho() + arquivoAssinatura;
        try {
            ftp_.download((pathAtualizacao_ + arquivoAssinatura).toStdString(), localAssinatura.toStdString());
        } catch (const std::exception& e) {
            return falha(prefixo +
                         QStringLiteral("a assinatura %1 não pôde ser obtida do servidor de atualização.")
                             .arg(arquivoAssinatura) +
                         avisarAdministrador + detalhe(QString::fromUtf8(e.what())));
        }

        QFile fa(localAssinatura);
        QFile fp(local);
        if (!fa.open(QIODevice::ReadOnly) || !fp.open(QIODevice::ReadOnly))
            return falha(prefixo + QStringLiteral("não foi possível ler os arquivos baixados.") + avisarAdministrador +
                         detalhe(fa.isOpen() ? fp.errorString() : fa.errorString()));
        // One byte more than a signature is requested, so a file that is too long is caught as
        // well; it must be exactly crypto_sign_BYTES.
        const QByteArray assinatura = fa.read(crypto_sign_BYTES + 1);
        if (assinatura.size() != crypto_sign_BYTES)
            return falha(prefixo +
                         QStringLiteral("a assinatura %1 está danificada (%2 bytes em vez de %3).")
                             .arg(arquivoAssinatura)
                             .arg(assinatura.size())
                             .arg(crypto_sign_BYTES) +
                         avisarAdministrador);
        // sodium_init returns 1 when it has already run; only a negative value means failure.
        if (sodium_init() < 0)
            return falha(prefixo + QStringLiteral("a biblioteca de criptografia não pôde ser iniciada.") +
                         avisarAdministrador);

        // The archive is read in blocks, so memory stays the same whatever its size.
        crypto_sign_state estado;
        // The multi-part init/update/final_verify sequence checks a signature made with the same
        // multi-part interface, not one made over the whole file in a single call.
        crypto_sign_init(&estado);
        QByteArray bloco(1 << 20, Qt::Uninitialized);
        for (;;) {
            const qint64 lidos = fp.read(bloco.data(), bloco.size());
            if (lidos < 0)
                return falha(prefixo + QStringLiteral("não foi possível ler o arquivo %1.").arg(arquivoPacote) +
                             avisarAdministrador + detalhe(fp.errorString()));
            if (lidos == 0)
                break;
            crypto_sign_update(&estado, reinterpret_cast<const unsigned char*>(bloco.constData()),
                               static_cast<unsigned long long>(lidos));
        }
        if (crypto_sign_final_verify(&estado, reinterpret_cast<const unsigned char*>(assinatura.constData()),
                                     reinterpret_cast<const unsigned char*>(chave.constData())) != 0) {
            // With the server's size matched, a short transfer is ruled out: what differs is the content.
            if (tamanhoTotal_ > 0)
                return falha(prefixo +
                             QStringLiteral("o arquivo %1 não confere com a assinatura %2: ele foi alterado ou não foi "
                                            "publicado pelo administrador.")
                                 .arg(arquivoPacote, arquivoAssinatura) +
                             avisarAdministrador);
            return falha(
                prefixo +
                QStringLiteral("o arquivo %1 não confere com a assinatura %2: ele chegou incompleto ou foi "
                               "alterado (o servidor não informa o tamanho dos arquivos). Abra o sistema de novo "
                               "mais tarde; se o erro continuar, avise o administrador do sistema.")
                    .arg(arquivoPacote, arquivoAssinatura));
        }
        return {};
    }();
    // Any refusal deletes the work folder, so the next attempt downloads everything again.
    if (!r.ok)
        removerPastaTrabalho();
    return r;
}

PassosAtualizacao::Resultado PassosAtualizacao::descompactar()
{
    const QString prefixo = QStringLiteral("Erro ao descompactar a atualização: ");
    const QString executavel = pasta_ + NomeExecutavel();
    const QString backup = pasta_ + NomeBackup();
    const QString arquivos = pastaTrabalho() + pastaArquivos + QLatin1Char('/');

    // Whatever the outcome, the work folder goes: the archive is no longer needed.
    struct Limpeza {
        const PassosAtualizacao& p;
        ~Limpeza() { p.removerPastaTrabalho(); }
    } limpeza{*this};

    // Leftovers of an earlier unpacking are removed so that only this archive's files are moved.
    QDir(arquivos).removeRecursively();
    if (!QDir().mkpath(arquivos))
        return falha(prefixo + QStringLiteral("não foi possível criar a pasta %1.").arg(nativo(arquivos)) +
                     avisarAdministrador);

    // 7-Zip unpacks into the staging folder only, awaited with events still served.
    QProcess zip;
    zip.setProgram(QStringLiteral("7z"));
    // The command "e" extracts without folder paths, so every file lands directly in the staging
    // folder; -aoa overwrites without asking and -bd turns off the progress indicator.
    zip.setArguments({QStringLiteral("e"), QStringLiteral("-aoa"), QStringLiteral("-bd"),
                      pastaTrabalho() + arquivoPacote, QStringLiteral("-o") + arquivos});
    // Error output is merged with standard output so that one readAll collects both.
    zip.setProcessChannelMode(QProcess::MergedChannels);
    zip.start();
    if (!zip.waitForStarted(-1))
        return falha(
            prefixo +
            QStringLiteral("o 7-Zip (comando 7z) não pôde ser executado nesta estação. Peça ao administrador do "
                           "sistema que instale o 7-Zip; o programa instalado continua o mesmo.") +
            detalhe(zip.errorString()));
    // The local event loop keeps the window responsive; the state is checked again after
    // connecting, because a process that ended before the connection would never signal the loop.
    if (zip.state() != QProcess::NotRunning) {
        QEventLoop espera;
        QObject::connect(&zip, &QProcess::finished, &espera, &QEventLoop::quit);
        if (zip.state() != QProcess::NotRunning)
            espera.exec();
    }
    // The process has ended before its output and exit status are read.
    zip.waitForFinished(-1);
    const QString saida = finalDaSaida(zip.readAll());
    if (zip.exitStatus() != QProcess::NormalExit)
        return falha(prefixo + QStringLiteral("o 7-Zip foi interrompido antes de terminar.") + avisarAdministrador +
                     detalhe(saida));
    if (zip.exitCode() != 0)
        return falha(prefixo +
                     QStringLiteral("o 7-Zip não conseguiu descompactar o arquivo %1 (código %2).")
                         .arg(arquivoPacote)
                         .arg(zip.exitCode()) +
                     avisarAdministrador + detalhe(saida));
    const QString novo = arquivos + NomeExecutavel();
    // The executable must be at the archive's top level, since the staging folder is flat.
    if (!QFileInfo(novo).isFile())
        return falha(prefixo +
                     QStringLiteral("o arquivo %1 não contém o programa %2.").arg(arquivoPacote, NomeExecutavel()) +
                     avisarAdministrador);

    // The installation's own files never come with a release: they would replace this
    // workstation's settings (its keys among them) with the publisher's, or the names the
    // update itself needs. Nothing has moved yet.
    const QStringList daEstacao{QStringLiteral("Config.ini"), QString::fromLatin1(InstallSettings::FileName),
                                arquivoVersaoLocal, NomeBackup(), NomePastaTrabalho()};
    QStringList trazidos;
    // Top-level entries of every kind, hidden and system ones and folders included, are compared
    // with the workstation's names, ignoring case.
    QDirIterator conteudo(arquivos, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    while (conteudo.hasNext()) {
        conteudo.next();
        if (daEstacao.contains(conteudo.fileName(), Qt::CaseInsensitive))
            trazidos << conteudo.fileName();
    }
    if (!trazidos.isEmpty()) {
        trazidos.sort(Qt::CaseInsensitive);
        return falha(prefixo +
                     QStringLiteral("o arquivo %1 traz arquivos que pertencem a esta estação e que uma atualização "
                                    "não pode substituir: %2. Nada foi instalado.")
                         .arg(arquivoPacote, trazidos.join(QStringLiteral(", "))) +
                     avisarAdministrador);
    }

    // An archive made where files carry no permission bits still gives a program that runs.
    const QFileInfo infoNovo(novo);
    // The new file gets its own permissions, those of the current executable, and owner read and
    // execute.
    if (!infoNovo.isExecutable())
        QFile::setPermissions(novo, infoNovo.permissions() | QFileInfo(executavel).permissions() | QFile::ExeOwner |
                                        QFile::ReadOwner);

    // The previous executable becomes the backup without ever leaving its place: a second
    // name (a hard link, or a copy where links are not possible) is made first, and the
    // new executable later replaces the first name in one rename.
    QString erro;
    // An old backup is removed first, because link fails when its target already exists.
    if (QFileInfo::exists(backup) && !QFile::remove(backup))
        return falha(prefixo + QStringLiteral("não foi possível apagar o arquivo %1.").arg(nativo(backup)) +
                     avisarAdministrador);
    if (QFileInfo(executavel).isFile()) {
        const QByteArray de = QFile::encodeName(executavel);
        const QByteArray para = QFile::encodeName(backup);
        // A hard link gives the current executable a second name without moving it; where linking
        // fails, a copy is made. With no current executable no backup is made.
        if (::link(de.constData(), para.constData()) != 0 && !QFile::copy(executavel, backup))
            return falha(prefixo +
                         QStringLiteral("não foi possível guardar o programa atual como %1.").arg(NomeBackup()) +
                         avisarAdministrador);
    }

    // The other files first, the executable last: a stop in between leaves the previous
    // executable in place with the new files beside it, and the version unrecorded.
    QDirIterator it(arquivos, QDir::Files | QDir::Hidden | QDir::System);
    // Only plain files at the top level are moved, each replacing a file of the same name in the
    // program folder.
    while (it.hasNext()) {
        const QString origem = it.next();
        if (it.fileName() == NomeExecutavel())
            continue;
        if (!renomear(origem, pasta_ + it.fileName(), &erro))
            return falha(
                prefixo +
                QStringLiteral("não foi possível colocar o arquivo %1 na pasta do programa.").arg(it.fileName()) +
                avisarAdministrador + detalhe(erro));
    }
    // The executable goes last, replacing the old name in a single rename.
    if (!renomear(novo, executavel, &erro))
        return falha(prefixo +
                     QStringLiteral("não foi possível colocar o novo %1 na pasta do programa.").arg(NomeExecutavel()) +
                     avisarAdministrador + detalhe(erro));

    // Files that earlier versions of the update left in the program folder.
    for (const QString& velho : {arquivoPacote, arquivoAssinatura, arquivoVersaoFTP})
        QFile::remove(pasta_ + velho);
    return {};
}

void PassosAtualizacao::atualizarNumeroVersao()
{
    // Writes the text that numeroVersaoFTP kept in this object; if it never ran or failed before
    // reading the file, the text is empty.
    gravarIni(pasta_ + arquivoVersaoLocal, QStringLiteral("VersaoLocal"), QStringLiteral("Numero"), versaoOferecida_);
}

void PassosAtualizacao::inicioDaTransferencia()
{
    if (!baixandoPacote_)
        return;
    // Kilobytes with a minimum of 1, so an unknown size (0) still gives a maximum of 1.
    emit downloadIniciado(std::max<qint32>(tamanhoTotal_ / 1024, 1));
}

void PassosAtualizacao::transferencia(std::int64_t bytes)
{
    // Before the archive's size is known (the version file, a server without SIZE)
    // nothing is told.
    const qint32 totalKb = tamanhoTotal_ / 1024;
    if (!baixandoPacote_ || totalKb <= 0)
        return;
    const qint64 feitoKb = bytes / 1024;
    // 2,048 KB of 4,096 KB gives 50; the position is capped at the total, but the percentage is
    // not.
    const qint64 percentual = qRound64(double(feitoKb) * 100.0 / double(totalKb));
    emit downloadProgresso(static_cast<int>(std::min<qint64>(feitoKb, totalKb)), percentual);
}
