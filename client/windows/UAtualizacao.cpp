#include "UAtualizacao.h"

#include "AcaoLonga.h"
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

#include <optional>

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
        Dialogs::Mensagem(
            QStringLiteral("Não foi possível abrir o sistema de novo. Abra-o pelo atalho de sempre; a nova "
                           "versão já está instalada.\n\nDetalhe técnico: não foi possível executar ") +
            QDir::toNativeSeparators(programa));
    // The terminate request, without the close query: that one would refuse while the
    // update group is shown and keep this run open beside the new one.
    QCoreApplication::exit(0);
}

// A failed step is shown, and stays told on the main window: the check ends without a login.
void encerrarSeFalhou(TfrmMain& main, const PassosAtualizacao::Resultado& r)
{
    if (r.ok)
        return;
    Dialogs::Mensagem(r.mensagem);
    main.MostraSemUsuario(r.mensagem);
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
    // Whatever happens, the update group ends hidden and empty, and no box still says the
    // update goes on.
    struct Fim {
        TfrmMain& m;
        ~Fim()
        {
            m.lbStatus->clear();
            m.grpAtualizacao->hide();
            Dialogs::FechaMensagemSemEspera(TfrmMain::msgAtualizando());
        }
    } fim{main_};

    if (!main_.ConectarAoServidorFTP()) {
        const QString semFtp = QStringLiteral("Não foi possível conexão com o servidor ftp na internet!!!");
        Dialogs::Mensagem(semFtp);
        main_.MostraSemUsuario(semFtp);
        return;
    }
    // The steps let events through (the hidden group painted, the download's progress, the
    // wait for 7-Zip): meanwhile the main window takes no click (the overdue notice, opened
    // from the alert, would hold the download as long as it stays open). The login comes
    // after the guard.
    std::optional<AcaoLonga> emCurso(std::in_place, main_.centralWidget());
    main_.grpAtualizacao->hide();
    QCoreApplication::processEvents();

    const qint16 local = ObterNumeroVersaoLocal();
    qint16 oferecida = 0;
    try {
        oferecida = ObterNumeroVersaoFTP();
    } catch (const std::exception& e) {
        // Told by the standard error box; the window says it too, after the box.
        main_.MostraSemUsuario(QString::fromUtf8(e.what()));
        throw;
    }
    if (local < oferecida && !passos_.pastaGravavel()) {
        // This user cannot install it: say so and go on working with the installed version.
        Dialogs::Mensagem(
            QStringLiteral("Há uma nova versão do sistema (%1), mas este usuário não tem permissão para "
                           "alterar a pasta do programa (%2). Peça ao administrador do sistema que instale "
                           "a atualização. Você pode continuar usando a versão atual.")
                .arg(passos_.versaoOferecida(), QDir::toNativeSeparators(pasta_)));
        emCurso.reset();
        main_.doLogin();
        return;
    }
    if (local < oferecida) {
        main_.pbDownload->setRange(0, std::max<qint32>(main_.FnTamanhoTotal / 1024, 1));
        main_.pbDownload->setValue(0);
        main_.grpAtualizacao->show();
        main_.grpAtualizacao->raise();
        BaixarAtualizacao();
        VerificarAtualizacao();
        DescompactarAtualizacao();
        AtualizarNumeroVersao();
        emCurso.reset();
        Dialogs::FechaMensagemSemEspera(TfrmMain::msgAtualizando());
        Dialogs::Mensagem(QStringLiteral("O sistema foi atualizado com sucesso!"));
        main_.lbStatus->clear();
        main_.grpAtualizacao->hide();
        const QString programa = pasta_ + NomeExecutavel();
        if (const Reinicio& r = reinicioRegistrado())
            r(programa);
        else
            reinicioPadrao(programa);
        return;
    }
    emCurso.reset();
    main_.doLogin();
}

void TAtualizacao::BaixarAtualizacao()
{
    encerrarSeFalhou(main_, passos_.baixar());
}

void TAtualizacao::VerificarAtualizacao()
{
    encerrarSeFalhou(main_, passos_.verificar());
}

void TAtualizacao::DescompactarAtualizacao()
{
    encerrarSeFalhou(main_, passos_.descompactar());
}

void RegistrarAtualizacao()
{
    TfrmMain::registrarVerificaAtualizacao([](TfrmMain& main) {
        TAtualizacao atualizacao(main);
        atualizacao.VerificaAtualizacao();
    });
}
