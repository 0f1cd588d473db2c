#include "UAtualizacao.h"

#include "Dialogs.h"
#include "FtpClient.h"
#include "MorlidexApplication.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QFrame>
#include <QLabel>
#include <QProcess>
#include <QProgressBar>

namespace {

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

// A failed step was shown: the check ends without a login.
void encerrarSeFalhou(const PassosAtualizacao::Resultado& r)
{
    if (r.ok)
        return;
    Dialogs::Mensagem(r.mensagem);
    throw SilentAbort();
}

} // namespace

TAtualizacao::TAtualizacao(TfrmMain& main)
    : main_(main), pasta_(TfrmMain::ObterDiretorioDoExecutavel()), passos_(*main.IdFTP, pasta_, main.pathAtualizacao)
{
    QObject::connect(&passos_, &PassosAtualizacao::tamanhoConhecido, &passos_,
                     [this](qint32 bytes) { main_.FnTamanhoTotal = bytes; });
    // The bar's maximum in whole kilobytes; an unknown size leaves it empty and still.
    QObject::connect(&passos_, &PassosAtualizacao::downloadIniciado, &passos_, [this](int maximoKb) {
        main_.pbDownload->setRange(0, maximoKb);
        main_.pbDownload->setValue(0);
    });
    QObject::connect(&passos_, &PassosAtualizacao::downloadProgresso, &passos_, [this](int feitoKb, qint64 percentual) {
        main_.lbStatus->setText(QStringLiteral("Download: %1%").arg(percentual));
        main_.pbDownload->setValue(feitoKb);
        QCoreApplication::processEvents();
    });
}

void TAtualizacao::registrarReinicio(Reinicio reinicio)
{
    reinicioRegistrado() = std::move(reinicio);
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
        main_.pbDownload->setRange(0, std::max<qint32>(main_.FnTamanhoTotal / 1024, 1));
        main_.pbDownload->setValue(0);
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

void TAtualizacao::BaixarAtualizacao()
{
    encerrarSeFalhou(passos_.baixar());
}

void TAtualizacao::VerificarAtualizacao()
{
    encerrarSeFalhou(passos_.verificar());
}

void TAtualizacao::DescompactarAtualizacao()
{
    encerrarSeFalhou(passos_.descompactar());
}

void RegistrarAtualizacao()
{
    TfrmMain::registrarVerificaAtualizacao([](TfrmMain& main) {
        TAtualizacao atualizacao(main);
        atualizacao.VerificaAtualizacao();
    });
}
