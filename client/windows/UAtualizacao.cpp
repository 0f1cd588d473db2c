#include "UAtualizacao.h"

#include "ClientSettings.h"
#include "Dialogs.h"
#include "FtpClient.h"
#include "MorlidexApplication.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QFrame>
#include <QLabel>
#include <QProcess>
#include <QProgressBar>
#include <QSaveFile>
#include <QStringList>

#include <sodium.h>

#include <algorithm>
#include <limits>

namespace {

const QString arquivoVersaoLocal = QStringLiteral("VersaoLocal.ini");
const QString arquivoVersaoFTP = QStringLiteral("VersaoFTP.ini");
const QString arquivoPacote = QStringLiteral("Morlidex.rar");
const QString arquivoAssinatura = QStringLiteral("Morlidex.rar.sig");

TAtualizacao::Reinicio& reinicioRegistrado()
{
    static TAtualizacao::Reinicio r;
    return r;
}

void reinicioPadrao(const QString& programa)
{
    // This run ends either way: the new executable is in place and will be the next one.
    if (!QProcess::startDetached(programa, {}, QFileInfo(programa).absolutePath()))
        Dialogs::Mensagem(QStringLiteral("Não foi possível reiniciar o sistema: ") + QDir::toNativeSeparators(programa));
    QCoreApplication::quit();
}

void removerSeExiste(const QString& caminho)
{
    if (QFileInfo::exists(caminho) && !QFile::remove(caminho))
        throw std::runtime_error("não foi possível apagar " + caminho.toStdString());
}

// The bar's maximum in whole kilobytes. Zero kilobytes (no size, or under 1 KB) leaves an
// empty bar that stays still: a 0..0 range would turn it into a moving busy indicator.
void maximoDaBarra(QProgressBar* barra, qint32 kb)
{
    barra->setRange(0, std::max<qint32>(kb, 1));
    barra->setValue(0);
}

[[noreturn]] void encerrarVerificacao(const QString& mensagem)
{
    Dialogs::Mensagem(mensagem);
    throw SilentAbort();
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

} // namespace

TAtualizacao::TAtualizacao(TfrmMain& main) : main_(main), pasta_(TfrmMain::ObterDiretorioDoExecutavel())
{
    FtpClient::Events eventos;
    eventos.workBegin = [this] { IdFTPWorkBegin(); };
    eventos.work = [this](std::int64_t feito, std::int64_t) { IdFTPWork(feito); };
    main_.IdFTP->setEvents(std::move(eventos));
}

TAtualizacao::~TAtualizacao()
{
    main_.IdFTP->setEvents({});
}

QString TAtualizacao::NomeExecutavel()
{
#ifdef Q_OS_WIN
    return QStringLiteral("Morlidex.exe");
#else
    return QStringLiteral("Morlidex");
#endif
}

QString TAtualizacao::NomeBackup()
{
#ifdef Q_OS_WIN
    return QStringLiteral("Morlidex_Backup.exe");
#else
    return QStringLiteral("Morlidex_Backup");
#endif
}

void TAtualizacao::registrarReinicio(Reinicio reinicio)
{
    reinicioRegistrado() = std::move(reinicio);
}

qint16 TAtualizacao::NumeroVersao(const QString& texto)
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

void TAtualizacao::VerificaAtualizacao()
{
    // Whatever happens, the update group ends hidden and empty.
    struct Fim {
        TfrmMain& m;
        ~Fim()
        {
            m.lbStatus->clear();
            m.grpAtualizacao->hide();
        }
    } fim{main_};

    if (!main_.ConectarAoServidorFTP()) {
        Dialogs::Mensagem(QStringLiteral("Não foi possível conexão com o servidor ftp na internet!!!"));
        return;
    }
    main_.grpAtualizacao->hide();
    QCoreApplication::processEvents();

    const qint16 local = ObterNumeroVersaoLocal();
    const qint16 oferecida = ObterNumeroVersaoFTP();
    if (local < oferecida) {
        maximoDaBarra(main_.pbDownload, main_.FnTamanhoTotal / 1024);
        main_.grpAtualizacao->show();
        main_.grpAtualizacao->raise();
        BaixarAtualizacao();
        VerificarAtualizacao();
        DescompactarAtualizacao();
        AtualizarNumeroVersao();
        Dialogs::Mensagem(QStringLiteral("O sistema foi atualizado com sucesso!"));
        const QString programa = pasta_ + NomeExecutavel();
        if (const Reinicio& r = reinicioRegistrado())
            r(programa);
        else
            reinicioPadrao(programa);
        return;
    }
    main_.doLogin();
}

qint16 TAtualizacao::ObterNumeroVersaoLocal() const
{
    return NumeroVersao(ConfigIni(pasta_ + arquivoVersaoLocal).ReadString(QStringLiteral("VersaoLocal"), QStringLiteral("Numero")));
}

qint16 TAtualizacao::ObterNumeroVersaoFTP()
{
    // Never the file of an earlier check: a failed download must not leave it to be read.
    const QString local = pasta_ + arquivoVersaoFTP;
    removerSeExiste(local);
    main_.IdFTP->download((main_.pathAtualizacao + arquivoVersaoFTP).toStdString(), local.toStdString());
    return NumeroVersao(ConfigIni(local).ReadString(QStringLiteral("VersaoFTP"), QStringLiteral("Numero")));
}

void TAtualizacao::BaixarAtualizacao()
{
    const QString local = pasta_ + arquivoPacote;
    try {
        removerSeExiste(local);
        removerSeExiste(pasta_ + arquivoAssinatura);
        const auto tamanho = main_.IdFTP->size((main_.pathAtualizacao + arquivoPacote).toStdString());
        main_.FnTamanhoTotal =
            tamanho && *tamanho <= std::numeric_limits<qint32>::max() ? static_cast<qint32>(*tamanho) : 0;
        baixandoPacote_ = true;
        main_.IdFTP->download((main_.pathAtualizacao + arquivoPacote).toStdString(), local.toStdString());
        baixandoPacote_ = false;
    } catch (const std::exception& e) {
        // An orderly close by the server after the data is no failure: the FTP client
        // already accepts it when the bytes are all there.
        baixandoPacote_ = false;
        encerrarVerificacao(QStringLiteral("Erro ao baixar a atualização: ") + QString::fromUtf8(e.what()));
    }
}

void TAtualizacao::VerificarAtualizacao()
{
    const QString prefixo = QStringLiteral("A atualização foi recusada na verificação: ");
    const QString local = pasta_ + arquivoPacote;
    const QFileInfo info(local);
    if (!info.isFile())
        encerrarVerificacao(prefixo + arquivoPacote + QStringLiteral(" não foi baixado."));
    if (main_.FnTamanhoTotal > 0 && info.size() != main_.FnTamanhoTotal)
        encerrarVerificacao(prefixo + QStringLiteral("o arquivo baixado tem %1 bytes e o servidor informa %2.")
                                          .arg(info.size())
                                          .arg(main_.FnTamanhoTotal));

    QByteArray chave;
    try {
        chave = InstallSettings().updatePublicKey();
    } catch (const std::exception& e) {
        encerrarVerificacao(prefixo + QString::fromUtf8(e.what()));
    }
    if (chave.size() != crypto_sign_PUBLICKEYBYTES)
        encerrarVerificacao(prefixo + QStringLiteral("chave pública de atualização inválida."));

    const QString localAssinatura = pasta_ + arquivoAssinatura;
    try {
        removerSeExiste(localAssinatura);
        main_.IdFTP->download((main_.pathAtualizacao + arquivoAssinatura).toStdString(), localAssinatura.toStdString());
    } catch (const std::exception& e) {
        encerrarVerificacao(prefixo + QStringLiteral("assinatura %1 indisponível: ").arg(arquivoAssinatura) +
                            QString::fromUtf8(e.what()));
    }

    QFile fa(localAssinatura);
    QFile fp(local);
    if (!fa.open(QIODevice::ReadOnly) || !fp.open(QIODevice::ReadOnly))
        encerrarVerificacao(prefixo + QStringLiteral("não foi possível ler os arquivos baixados."));
    const QByteArray assinatura = fa.readAll();
    const QByteArray pacote = fp.readAll();
    if (sodium_init() < 0)
        encerrarVerificacao(prefixo + QStringLiteral("biblioteca de criptografia indisponível."));
    if (assinatura.size() != crypto_sign_BYTES ||
        crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(assinatura.constData()),
                                    reinterpret_cast<const unsigned char*>(pacote.constData()),
                                    static_cast<unsigned long long>(pacote.size()),
                                    reinterpret_cast<const unsigned char*>(chave.constData())) != 0)
        encerrarVerificacao(prefixo + QStringLiteral("a assinatura de %1 não confere.").arg(arquivoPacote));
}

void TAtualizacao::DescompactarAtualizacao()
{
    const QString prefixo = QStringLiteral("Erro ao descompactar a atualização: ");
    const QString executavel = pasta_ + NomeExecutavel();
    const QString backup = pasta_ + NomeBackup();

    if (QFileInfo::exists(backup) && !QFile::remove(backup))
        encerrarVerificacao(prefixo + QStringLiteral("não foi possível apagar %1.").arg(NomeBackup()));
    if (!QFile::rename(executavel, backup))
        encerrarVerificacao(prefixo + QStringLiteral("não foi possível mover %1 para %2.").arg(NomeExecutavel(), NomeBackup()));

    // 7-Zip is awaited (with the window kept responsive), so that the program is never
    // started again before its new executable is complete.
    QProcess zip;
    zip.setProgram(QStringLiteral("7z"));
    zip.setArguments({QStringLiteral("e"), QStringLiteral("-aoa"), pasta_ + arquivoPacote, QStringLiteral("-o") + pasta_});
    zip.setProcessChannelMode(QProcess::MergedChannels);
    zip.start();
    QString falha;
    if (!zip.waitForStarted(-1)) {
        falha = QStringLiteral("não foi possível iniciar o 7z (%1).").arg(zip.errorString());
    } else {
        if (zip.state() != QProcess::NotRunning) {
            QEventLoop espera;
            QObject::connect(&zip, &QProcess::finished, &espera, &QEventLoop::quit);
            if (zip.state() != QProcess::NotRunning)
                espera.exec();
        }
        zip.waitForFinished(-1);
        if (zip.exitStatus() != QProcess::NormalExit)
            falha = QStringLiteral("o 7z terminou de forma anormal.");
        else if (zip.exitCode() != 0)
            falha = QStringLiteral("o 7z terminou com o código %1.").arg(zip.exitCode());
        else if (!QFileInfo(executavel).isFile())
            falha = QStringLiteral("o pacote não contém %1.").arg(NomeExecutavel());
    }

    if (!falha.isEmpty()) {
        // The program folder keeps a runnable executable: the previous one goes back.
        if (QFileInfo::exists(executavel) || QFileInfo(executavel).isSymLink())
            QFile::remove(executavel);
        QFile::rename(backup, executavel);
        encerrarVerificacao(prefixo + falha);
    }
    // An archive made where files carry no permission bits still gives a program that runs.
    const QFileInfo novo(executavel);
    if (!novo.isExecutable())
        QFile::setPermissions(executavel, novo.permissions() | QFileInfo(backup).permissions());
}

void TAtualizacao::AtualizarNumeroVersao()
{
    const QString numero = ConfigIni(pasta_ + arquivoVersaoFTP).ReadString(QStringLiteral("VersaoFTP"), QStringLiteral("Numero"));
    gravarIni(pasta_ + arquivoVersaoLocal, QStringLiteral("VersaoLocal"), QStringLiteral("Numero"), numero);
}

void TAtualizacao::IdFTPWorkBegin()
{
    if (!baixandoPacote_)
        return;
    maximoDaBarra(main_.pbDownload, main_.FnTamanhoTotal / 1024);
}

void TAtualizacao::IdFTPWork(std::int64_t bytes)
{
    // Before the archive's size is known (the version file, a server without SIZE)
    // nothing is shown.
    const qint32 totalKb = main_.FnTamanhoTotal / 1024;
    if (!baixandoPacote_ || totalKb <= 0)
        return;
    const qint64 feitoKb = bytes / 1024;
    const qint64 percentual = qRound64(double(feitoKb) * 100.0 / double(totalKb));
    main_.lbStatus->setText(QStringLiteral("Download: %1%").arg(percentual));
    main_.pbDownload->setValue(static_cast<int>(std::min<qint64>(feitoKb, totalKb)));
    QCoreApplication::processEvents();
}

void RegistrarAtualizacao()
{
    TfrmMain::registrarVerificaAtualizacao([](TfrmMain& main) {
        TAtualizacao atualizacao(main);
        atualizacao.VerificaAtualizacao();
    });
}
