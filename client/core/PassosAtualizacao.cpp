#include "PassosAtualizacao.h"

#include "ClientSettings.h"
#include "FtpClient.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSaveFile>
#include <QStringList>

#include <sodium.h>

#include <algorithm>
#include <limits>
#include <stdexcept>

namespace {

const QString arquivoVersaoLocal = QStringLiteral("VersaoLocal.ini");
const QString arquivoVersaoFTP = QStringLiteral("VersaoFTP.ini");
const QString arquivoPacote = QStringLiteral("Morlidex.rar");
const QString arquivoAssinatura = QStringLiteral("Morlidex.rar.sig");

void removerSeExiste(const QString& caminho)
{
    if (QFileInfo::exists(caminho) && !QFile::remove(caminho))
        throw std::runtime_error("não foi possível apagar " + caminho.toStdString());
}

// Writes section/key of a Windows-style INI file, keeping every other line; the file,
// the section and the key are created when missing.
void gravarIni(const QString& caminho, const QString& secao, const QString& chave, const QString& valor)
{
    QStringList linhas;
    {
        QFile f(caminho);
        if (f.open(QIODevice::ReadOnly))
            linhas = QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'));
    }
    for (QString& l : linhas)
        if (l.endsWith(QLatin1Char('\r')))
            l.chop(1);
    while (!linhas.isEmpty() && linhas.last().trimmed().isEmpty())
        linhas.removeLast();

    const QString novaLinha = chave + QLatin1Char('=') + valor;
    int inicio = -1; // line of the section header
    for (int i = 0; i < linhas.size(); ++i) {
        const QString t = linhas[i].trimmed();
        if (t.startsWith(QLatin1Char('[')) && t.endsWith(QLatin1Char(']')) &&
            t.mid(1, t.size() - 2).trimmed().compare(secao, Qt::CaseInsensitive) == 0) {
            inicio = i;
            break;
        }
    }
    if (inicio < 0) {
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
            if (!trocada && igual > 0 && t.left(igual).trimmed().compare(chave, Qt::CaseInsensitive) == 0) {
                linhas[i] = novaLinha;
                trocada = true;
            }
        }
        if (!trocada)
            linhas.insert(fim, novaLinha);
    }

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

} // namespace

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

qint16 PassosAtualizacao::numeroVersaoLocal() const
{
    return NumeroVersao(ConfigIni(pasta_ + arquivoVersaoLocal).ReadString(QStringLiteral("VersaoLocal"), QStringLiteral("Numero")));
}

qint16 PassosAtualizacao::numeroVersaoFTP()
{
    // Never the file of an earlier check: a failed download must not leave it to be read.
    const QString local = pasta_ + arquivoVersaoFTP;
    removerSeExiste(local);
    ftp_.download((pathAtualizacao_ + arquivoVersaoFTP).toStdString(), local.toStdString());
    return NumeroVersao(ConfigIni(local).ReadString(QStringLiteral("VersaoFTP"), QStringLiteral("Numero")));
}

PassosAtualizacao::Resultado PassosAtualizacao::baixar()
{
    const QString local = pasta_ + arquivoPacote;
    try {
        removerSeExiste(local);
        removerSeExiste(pasta_ + arquivoAssinatura);
        const auto tamanho = ftp_.size((pathAtualizacao_ + arquivoPacote).toStdString());
        tamanhoTotal_ = tamanho && *tamanho <= std::numeric_limits<qint32>::max() ? static_cast<qint32>(*tamanho) : 0;
        emit tamanhoConhecido(tamanhoTotal_);
        baixandoPacote_ = true;
        ftp_.download((pathAtualizacao_ + arquivoPacote).toStdString(), local.toStdString());
        baixandoPacote_ = false;
    } catch (const std::exception& e) {
        // An orderly close by the server after the data is no failure: the FTP client
        // already accepts it when the bytes are all there.
        baixandoPacote_ = false;
        return falha(QStringLiteral("Erro ao baixar a atualização: ") + QString::fromUtf8(e.what()));
    }
    return {};
}

PassosAtualizacao::Resultado PassosAtualizacao::verificar()
{
    const QString prefixo = QStringLiteral("A atualização foi recusada na verificação: ");
    const QString local = pasta_ + arquivoPacote;
    const QFileInfo info(local);
    if (!info.isFile())
        return falha(prefixo + arquivoPacote + QStringLiteral(" não foi baixado."));
    if (tamanhoTotal_ > 0 && info.size() != tamanhoTotal_)
        return falha(prefixo + QStringLiteral("o arquivo baixado tem %1 bytes e o servidor informa %2.")
                                   .arg(info.size())
                                   .arg(tamanhoTotal_));

    QByteArray chave;
    try {
        chave = InstallSettings().updatePublicKey();
    } catch (const std::exception& e) {
        return falha(prefixo + QString::fromUtf8(e.what()));
    }
    if (chave.size() != crypto_sign_PUBLICKEYBYTES)
        return falha(prefixo + QStringLiteral("chave pública de atualização inválida."));

    const QString localAssinatura = pasta_ + arquivoAssinatura;
    try {
        removerSeExiste(localAssinatura);
        ftp_.download((pathAtualizacao_ + arquivoAssinatura).toStdString(), localAssinatura.toStdString());
    } catch (const std::exception& e) {
        return falha(prefixo + QStringLiteral("assinatura %1 indisponível: ").arg(arquivoAssinatura) +
                     QString::fromUtf8(e.what()));
    }

    QFile fa(localAssinatura);
    QFile fp(local);
    if (!fa.open(QIODevice::ReadOnly) || !fp.open(QIODevice::ReadOnly))
        return falha(prefixo + QStringLiteral("não foi possível ler os arquivos baixados."));
    const QByteArray assinatura = fa.readAll();
    const QByteArray pacote = fp.readAll();
    if (sodium_init() < 0)
        return falha(prefixo + QStringLiteral("biblioteca de criptografia indisponível."));
    if (assinatura.size() != crypto_sign_BYTES ||
        crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(assinatura.constData()),
                                    reinterpret_cast<const unsigned char*>(pacote.constData()),
                                    static_cast<unsigned long long>(pacote.size()),
                                    reinterpret_cast<const unsigned char*>(chave.constData())) != 0)
        return falha(prefixo + QStringLiteral("a assinatura de %1 não confere.").arg(arquivoPacote));
    return {};
}

PassosAtualizacao::Resultado PassosAtualizacao::descompactar()
{
    const QString prefixo = QStringLiteral("Erro ao descompactar a atualização: ");
    const QString executavel = pasta_ + NomeExecutavel();
    const QString backup = pasta_ + NomeBackup();

    if (QFileInfo::exists(backup) && !QFile::remove(backup))
        return falha(prefixo + QStringLiteral("não foi possível apagar %1.").arg(NomeBackup()));
    if (!QFile::rename(executavel, backup))
        return falha(prefixo + QStringLiteral("não foi possível mover %1 para %2.").arg(NomeExecutavel(), NomeBackup()));

    // 7-Zip is awaited (with the window kept responsive), so that the program is never
    // started again before its new executable is complete.
    QProcess zip;
    zip.setProgram(QStringLiteral("7z"));
    zip.setArguments({QStringLiteral("e"), QStringLiteral("-aoa"), pasta_ + arquivoPacote, QStringLiteral("-o") + pasta_});
    zip.setProcessChannelMode(QProcess::MergedChannels);
    zip.start();
    QString motivo;
    if (!zip.waitForStarted(-1)) {
        motivo = QStringLiteral("não foi possível iniciar o 7z (%1).").arg(zip.errorString());
    } else {
        if (zip.state() != QProcess::NotRunning) {
            QEventLoop espera;
            QObject::connect(&zip, &QProcess::finished, &espera, &QEventLoop::quit);
            if (zip.state() != QProcess::NotRunning)
                espera.exec();
        }
        zip.waitForFinished(-1);
        if (zip.exitStatus() != QProcess::NormalExit)
            motivo = QStringLiteral("o 7z terminou de forma anormal.");
        else if (zip.exitCode() != 0)
            motivo = QStringLiteral("o 7z terminou com o código %1.").arg(zip.exitCode());
        else if (!QFileInfo(executavel).isFile())
            motivo = QStringLiteral("o pacote não contém %1.").arg(NomeExecutavel());
    }

    if (!motivo.isEmpty()) {
        // The program folder keeps a runnable executable: the previous one goes back.
        if (QFileInfo::exists(executavel) || QFileInfo(executavel).isSymLink())
            QFile::remove(executavel);
        QFile::rename(backup, executavel);
        return falha(prefixo + motivo);
    }
    // An archive made where files carry no permission bits still gives a program that runs.
    const QFileInfo novo(executavel);
    if (!novo.isExecutable())
        QFile::setPermissions(executavel, novo.permissions() | QFileInfo(backup).permissions());
    return {};
}

void PassosAtualizacao::atualizarNumeroVersao()
{
    const QString numero = ConfigIni(pasta_ + arquivoVersaoFTP).ReadString(QStringLiteral("VersaoFTP"), QStringLiteral("Numero"));
    gravarIni(pasta_ + arquivoVersaoLocal, QStringLiteral("VersaoLocal"), QStringLiteral("Numero"), numero);
}

void PassosAtualizacao::inicioDaTransferencia()
{
    if (!baixandoPacote_)
        return;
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
    const qint64 percentual = qRound64(double(feitoKb) * 100.0 / double(totalKb));
    emit downloadProgresso(static_cast<int>(std::min<qint64>(feitoKb, totalKb)), percentual);
}
