/*
 * Shows the current advance of DM->qAdiantamento in a read-only modal window and, when the data
 * allow it, exports it to the web service. The constructor builds labels that hold "-" until the
 * first show. That show reads the configured URL, loads the row through InfoProcesso::le into
 * dados_, and fills the labels from it. The export button sends that same dados_ through
 * InfoProcesso::envia. When the service accepts an inclusion, or an alteration that asks for it,
 * the advance is then marked through InfoProcesso::marcaWeb.
 */
#include "UInfoProcesso.h"

#include "Dialogs.h"
#include "InfoProcesso.h"
#include "UAdiantamento.h"
#include "UDM.h"
#include "UMain.h"

#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <memory>

void TfrmInfoProcesso::abre(QWidget* owner)
{
    // The unique_ptr deletes the window once exec returns, whether it was closed by the button or
    // the title bar.
    std::unique_ptr<TfrmInfoProcesso> janela(new TfrmInfoProcesso(owner));
    janela->exec();
}

void TfrmInfoProcesso::registrar()
{
    // The hook receives the advances window and makes it the owner, so the modal window opens over
    // the list.
    TfrmAdiantamento::registrarGancho(TfrmAdiantamento::Acao::InfoProcesso,
                                      [](TfrmAdiantamento& lista) { abre(&lista); });
}

TfrmInfoProcesso::TfrmInfoProcesso(QWidget* owner)
    : QDialog(owner, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint)
{
    setObjectName(QStringLiteral("frmInfoProcesso"));
    setWindowTitle(QStringLiteral("Informações do Processo"));
    setModal(true);

    auto* coluna = new QVBoxLayout(this);
    coluna->setContentsMargins(0, 0, 0, 0);
    coluna->setSpacing(0);
    auto* linhaVerde = new QFrame(this);
    linhaVerde->setFixedHeight(4);
    linhaVerde->setStyleSheet(QStringLiteral("background-color: #008000;"));
    coluna->addWidget(linhaVerde);

    grpInfo = new QGroupBox(QStringLiteral("Informações"), this);
    grpInfo->setObjectName(QStringLiteral("grpInfo"));
    grpInfo->setStyleSheet(QStringLiteral("QGroupBox#grpInfo { font-weight: bold; }"));
    auto* g = new QGridLayout(grpInfo);
    g->setHorizontalSpacing(8);
    // Column 1 takes the spare width. Columns 2 and 3 hold the opening date on the first row and
    // the state labels below it.
    g->setColumnStretch(1, 1);
    auto titulo = [this](const QString& texto) {
        auto* l = new QLabel(texto, grpInfo);
        QFont f = l->font();
        f.setBold(true);
        l->setFont(f);
        return l;
    };
    // Value labels are not bold, so they read apart from the bold titles made by titulo.
    auto valor = [this](const char* nome) {
        auto* l = new QLabel(QStringLiteral("-"), grpInfo);
        l->setObjectName(QString::fromLatin1(nome));
        QFont f = l->font();
        f.setBold(false);
        l->setFont(f);
        return l;
    };
    lblSolicitacao = valor("lblSolicitacao");
    Label12 = titulo(QStringLiteral("Abertura:"));
    Label12->setObjectName(QStringLiteral("Label12"));
    lblAbertura = valor("lblAbertura");
    lblEmpenho = valor("lblEmpenho");
    lblAno = valor("lblAno");
    lblProcesso = valor("lblProcesso");
    lblResponsavel = valor("lblResponsavel");
    lblOrgao = valor("lblOrgao");
    lblOrdenador = valor("lblOrdenador");
    lblFinalidade = valor("lblFinalidade");
    lblValor = valor("lblValor");
    Label11 = titulo(QStringLiteral("OP.:"));
    Label11->setObjectName(QStringLiteral("Label11"));
    lblOp = valor("lblOp");
    Label14 = titulo(QStringLiteral("Retirada:"));
    Label14->setObjectName(QStringLiteral("Label14"));
    lblRetirada = valor("lblRetirada");
    Label7 = titulo(QStringLiteral("Fechar em:"));
    Label7->setObjectName(QStringLiteral("Label7"));
    lblFecharEm = valor("lblFecharEm");

    auto estado = [this](const QString& texto, const char* nome) {
        auto* l = new QLabel(texto, grpInfo);
        l->setObjectName(QString::fromLatin1(nome));
        l->setAlignment(Qt::AlignCenter);
        // Colour value 8421631 of the original palette: light red.
        l->setStyleSheet(QStringLiteral("background-color: #FF8080; font-weight: bold; padding: 3px 8px;"));
        l->setVisible(false);
        return l;
    };
    lblAnulado = estado(QStringLiteral("EMPENHO ANULADO"), "lblAnulado");
    lblEmpenhoFechado = estado(QStringLiteral("EMPENHO FECHADO"), "lblEmpenhoFechado");
    // Both state labels get the larger of their two natural sizes, so whichever one FormShow shows
    // fills the same box.
    const QSize tamanho = lblAnulado->sizeHint().expandedTo(lblEmpenhoFechado->sizeHint());
    lblAnulado->setFixedSize(tamanho);
    lblEmpenhoFechado->setFixedSize(tamanho);

    auto* empenhoAno = new QHBoxLayout;
    empenhoAno->setSpacing(4);
    empenhoAno->addWidget(lblEmpenho);
    empenhoAno->addWidget(titulo(QStringLiteral("/")));
    empenhoAno->addWidget(lblAno);
    empenhoAno->addStretch(1);

    int r = 0;
    g->addWidget(titulo(QStringLiteral("Solicitação:")), r, 0);
    g->addWidget(lblSolicitacao, r, 1);
    g->addWidget(Label12, r, 2);
    g->addWidget(lblAbertura, r, 3);
    ++r;
    g->addWidget(titulo(QStringLiteral("Empenho:")), r, 0);
    g->addLayout(empenhoAno, r, 1);
    // The two state labels share one place, top right.
    g->addWidget(lblAnulado, r, 2, 2, 2, Qt::AlignRight | Qt::AlignVCenter);
    g->addWidget(lblEmpenhoFechado, r, 2, 2, 2, Qt::AlignRight | Qt::AlignVCenter);
    ++r;
    // Each pair is a title and its value label, one grid row each, with the value spanning columns
    // 1 to 3.
    for (auto [texto, l] : {std::pair{"Processo:", lblProcesso}, std::pair{"Responsável:", lblResponsavel},
                            std::pair{"Secretaria:", lblOrgao}, std::pair{"Ordenador:", lblOrdenador},
                            std::pair{"Finalidade:", lblFinalidade}, std::pair{"Valor:", lblValor}}) {
        // fromUtf8 keeps the accented letters of the char literals, such as "Responsável".
        g->addWidget(titulo(QString::fromUtf8(texto)), r, 0);
        g->addWidget(l, r, 1, 1, 3);
        ++r;
    }
    auto* linhaCinza = new QFrame(grpInfo);
    linhaCinza->setFrameShape(QFrame::HLine);
    linhaCinza->setStyleSheet(QStringLiteral("color: #A0A0A0;"));
    g->addWidget(linhaCinza, r++, 0, 1, 4);
    g->addWidget(Label11, r, 0);
    g->addWidget(lblOp, r++, 1, 1, 3);
    g->addWidget(Label14, r, 0);
    g->addWidget(lblRetirada, r++, 1, 1, 3);
    g->addWidget(Label7, r, 0);
    g->addWidget(lblFecharEm, r++, 1, 1, 3);

    auto* corpo = new QVBoxLayout;
    corpo->setContentsMargins(10, 10, 10, 10);
    corpo->addWidget(grpInfo);
    coluna->addLayout(corpo, 1);

    auto* rodape = new QFrame(this);
    rodape->setFrameShape(QFrame::StyledPanel);
    auto* botoes = new QHBoxLayout(rodape);
    botoes->addStretch(1);
    btnSalvarWeb = new QPushButton(QStringLiteral("Exportar Dados"), rodape);
    btnSalvarWeb->setObjectName(QStringLiteral("btnSalvarWeb"));
    // Hidden until FormShow learns from dados_.exportar whether this user may export.
    btnSalvarWeb->setVisible(false);
    btnCancel = new QPushButton(QStringLiteral("Fechar"), rodape);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    for (QPushButton* b : {btnSalvarWeb, btnCancel}) {
        // With autoDefault off, pressing Enter in the dialog does not fire the export or close the
        // window.
        b->setAutoDefault(false);
        botoes->addWidget(b);
    }
    coluna->addWidget(rodape);
    setMinimumWidth(560);

    connect(btnSalvarWeb, &QPushButton::clicked, this, [this] { btnSalvarWebClick(); });
    connect(btnCancel, &QPushButton::clicked, this, [this] { btnCancelClick(); });
}

TfrmInfoProcesso::~TfrmInfoProcesso() = default;

void TfrmInfoProcesso::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // FormShow runs only on the first show, after the base class has handled the event. Later
    // shows keep the labels as they were.
    if (!mostrada_) {
        mostrada_ = true;
        FormShow();
    }
}

void TfrmInfoProcesso::FormShow()
{
    // An empty string is read when the setting is missing. It is kept for the export and is not
    // checked here.
    strUrl = DM->RegIni.ReadString(QStringLiteral("geral"), QStringLiteral("url"), QString());
    // The names are looked up in the registers: one a failure left closed is read first.
    DM->LeCadastrosFechados();
    // Without a main window the level passed is empty. dados_ keeps what is shown, so the export
    // later sends exactly these values.
    dados_ = InfoProcesso::le(*DM->qAdiantamento, frmMain ? frmMain->Nivel() : QString());
    const InfoProcesso::Dados& d = dados_;
    lblSolicitacao->setText(d.solicitacao);
    lblProcesso->setText(d.processo);
    lblOp->setText(d.op);
    lblAno->setText(d.ano);
    lblValor->setText(d.valor);
    lblAbertura->setText(d.abertura);
    lblRetirada->setText(d.retirada);
    lblOrgao->setText(d.orgao);
    lblOrdenador->setText(d.ordenador);
    lblResponsavel->setText(d.responsavel);
    lblFinalidade->setText(d.finalidade);
    lblFecharEm->setText(d.fecharEm);
    lblEmpenhoFechado->setVisible(d.fechado);
    lblAnulado->setVisible(d.anulado);
    lblEmpenho->setText(d.empenho);
    grpInfo->setTitle(d.titulo);
    Label12->setText(d.rotuloAbertura);
    // A request without a commitment has no OP, withdrawal or closing date, so those titles and
    // values are hidden together.
    for (QLabel* l : {Label14, lblRetirada, Label11, lblOp, Label7, lblFecharEm})
        l->setVisible(!d.solicitacaoSemEmpenho);
    btnSalvarWeb->setVisible(d.exportar);
    // Laid out for the new texts before the first paint.
    grpInfo->layout()->invalidate();
    grpInfo->layout()->activate();
    layout()->activate();
}

void TfrmInfoProcesso::btnSalvarWebClick()
{
    const InfoProcesso::Resultado r = InfoProcesso::envia(clientRest, strUrl, dados_, *DM->qAdiantamento);
    // Alterado and Incluido each show their own message. Only Incluido always goes on to mark the
    // advance.
    switch (r.envio) {
    case InfoProcesso::Envio::Alterado:
        editaWeb();
        // After an alteration the advance is marked only when the answer's marcar flag asks for
        // it.
        if (r.marcar)
            alteraEmpenho();
        break;
    case InfoProcesso::Envio::Incluido:
        salvarWeb();
        break;
    case InfoProcesso::Envio::Recusado:
        // Never shown as done: `web` stays as it was.
        Dialogs::Mensagem(r.mensagem);
        break;
    }
}

void TfrmInfoProcesso::editaWeb()
{
    Dialogs::Mensagem(QStringLiteral("Upload de Edição Realizado!!!"));
}

void TfrmInfoProcesso::salvarWeb()
{
    Dialogs::Mensagem(QStringLiteral("Upload de Inclusão Realizado!!!"));
    // Marking runs after the message, so the user sees the upload confirmed before the advance
    // changes.
    alteraEmpenho();
}

void TfrmInfoProcesso::alteraEmpenho()
{
    // update only schedules a repaint. The labels keep dados_ as it was read at the show.
    if (InfoProcesso::marcaWeb(*DM).aceita())
        update();
}

void TfrmInfoProcesso::btnCancelClick()
{
    // Closing ends exec in abre, which then frees the window.
    close();
}
