#include "uCapturaExcecoes.h"

#include "Dialogs.h"
#include "RegistroExcecoes.h"
#include "UAdiantamento.h"
#include "UMain.h"

#include <QApplication>
#include <QFileInfo>
#include <QImageWriter>
#include <QMainWindow>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPixmap>
#include <QWidget>

namespace {

// The window the user is working in: the active top-level window, or, in the main
// window, its active child window (the advances window is one).
QWidget* formularioAtivo()
{
    QWidget* janela = QApplication::activeWindow();
    if (auto* principal = qobject_cast<QMainWindow*>(janela)) {
        if (auto* area = principal->findChild<QMdiArea*>();
            area && area->activeSubWindow() && area->activeSubWindow()->widget())
            return area->activeSubWindow()->widget();
    }
    return janela;
}

QString nomeDoControle(const QWidget* w)
{
    if (!w)
        return {};
    return w->objectName().isEmpty() ? QString::fromLatin1(w->metaObject()->className()) : w->objectName();
}

// An error raised while the log itself is at work (an image whose painting fails) is not
// logged again: it would start the same work over.
bool capturando = false;

} // namespace

void TCapturaExcecoes::CapturarExcecao(QObject* Sender, const MorlidexApplication::ExceptionInfo& E)
{
    if (capturando) {
        qWarning("Erro durante o registro de outro erro: %s", qPrintable(E.message));
        return;
    }
    QWidget* formulario = formularioAtivo();
    {
        capturando = true;
        struct Fim {
            ~Fim() { capturando = false; }
        } fim;

        registroexcecoes::Entrada entrada;
        entrada.momento = QDateTime::currentDateTime();
        entrada.mensagem = E.message;
        entrada.classe = registroexcecoes::classeLegivel(E.className);
        entrada.formulario = formulario ? formulario->objectName() : QString();
        entrada.unit = registroexcecoes::unitDoRemetente(Sender);
        entrada.controle = nomeDoControle(QApplication::focusWidget());
        entrada.usuario = ObterNomeUsuario();
        entrada.sistema = ObterVersaoWindows();

        QString erro;
        if (!registroexcecoes::acrescentar(registroexcecoes::arquivoLog(), registroexcecoes::textoEntrada(entrada),
                                           &erro))
            qWarning("Não foi possível gravar o registro de erros %s: %s", qPrintable(registroexcecoes::arquivoLog()),
                     qPrintable(erro));
        if (formulario) {
            const QString imagem = registroexcecoes::caminhoImagem(registroexcecoes::pastaLog(), entrada.momento);
            try {
                if (!GravarImagemFormulario(imagem.chopped(4), formulario))
                    qWarning("Não foi possível gravar a imagem %s", qPrintable(imagem));
            } catch (...) {
                qWarning("Não foi possível gravar a imagem %s", qPrintable(imagem));
            }
        }
    }
    Dialogs::Aviso(registroexcecoes::textoAviso(E.message), Dialogs::Icon::Warning);
}

bool TCapturaExcecoes::GravarImagemFormulario(const QString& NomeArquivo, QWidget* Formulario)
{
    // The log folder is not created: without it there is no image, as there is no entry.
    if (!QFileInfo(QFileInfo(NomeArquivo).absolutePath()).isDir())
        return false;
    const QPixmap area = Formulario->grab(); // the client area, without the frame
    QImageWriter escritor(NomeArquivo + QStringLiteral(".jpg"), "jpeg");
    escritor.setQuality(85);
    return escritor.write(area.toImage());
}

QString TCapturaExcecoes::ObterNomeUsuario() const
{
    return registroexcecoes::nomeUsuario();
}

QString TCapturaExcecoes::ObterVersaoWindows() const
{
    return registroexcecoes::nomeSistemaOperacional();
}

QWidget* TCapturaExcecoes::Anexar(QWidget* janela)
{
    MorlidexApplication::setExceptionHook([](const MorlidexApplication::ExceptionInfo& info) {
        TCapturaExcecoes captura;
        captura.CapturarExcecao(info.sender, info);
    });
    QObject::connect(janela, &QObject::destroyed, [] { MorlidexApplication::setExceptionHook({}); });
    return janela;
}

void RegistrarAdiantamentoComCapturaExcecoes()
{
    TfrmMain::registrarAdiantamento([] { return TCapturaExcecoes::Anexar(new TfrmAdiantamento()); });
}
