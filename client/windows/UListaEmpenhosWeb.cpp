/*
 * Looks up, by request number, the commitments the web service holds and lists them in a
 * two-column grid. The service URL is read from the settings at the first show. Each edit of Edit1
 * is rewritten to the request pattern. A search strips the "/" and sends the digits through
 * clientRest. The model qEmpenho is emptied before each search and on leaving, and is refilled
 * from the answer only when the query succeeds.
 */
#include "UListaEmpenhosWeb.h"

#include "DataBindings.h"
#include "Dialogs.h"
#include "DisplayFormat.h"
#include "UAdiantamento.h"
#include "UDM.h"
#include "uFuncoes.h"

#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTableView>
#include <QVBoxLayout>

#include <memory>

namespace {

// Edit mask applied to each returned id, so the grid shows it in the same pattern as the search
// box.
const QString kMascaraSolicitacao = QStringLiteral("!9999/000000;0;_");

} // namespace

void TfrmListaEmpenhosWeb::abre(QWidget* owner)
{
    // Freed by the unique_ptr as soon as exec returns.
    std::unique_ptr<TfrmListaEmpenhosWeb> janela(new TfrmListaEmpenhosWeb(owner));
    janela->exec();
}

void TfrmListaEmpenhosWeb::registrar()
{
    TfrmAdiantamento::registrarGancho(TfrmAdiantamento::Acao::EmpenhosWeb,
                                      [](TfrmAdiantamento& lista) { abre(&lista); });
}

TfrmListaEmpenhosWeb::TfrmListaEmpenhosWeb(QWidget* owner)
    : QDialog(owner, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint)
{
    setObjectName(QStringLiteral("frmListaEmpenhosWeb"));
    setWindowTitle(QStringLiteral("Verifica empenho cadastrado na nuvem"));
    setModal(true);
    resize(460, 420);

    auto* coluna = new QVBoxLayout(this);
    coluna->setContentsMargins(0, 0, 0, 0);
    coluna->setSpacing(0);

    auto* titulo = new QLabel(QStringLiteral("VERIFICAR CADASTRO NA NUVEM"), this);
    titulo->setObjectName(QStringLiteral("pnlTitulo"));
    QFont negrito = titulo->font();
    negrito.setBold(true);
    negrito.setPointSize(negrito.pointSize() + 2);
    titulo->setFont(negrito);
    titulo->setAlignment(Qt::AlignCenter);
    titulo->setMinimumHeight(40);
    coluna->addWidget(titulo);
    auto* linhaVerde = new QFrame(this);
    linhaVerde->setFixedHeight(3);
    linhaVerde->setStyleSheet(QStringLiteral("background-color: #008000;"));
    coluna->addWidget(linhaVerde);

    auto* corpo = new QVBoxLayout;
    corpo->setContentsMargins(10, 10, 10, 10);
    auto* grupo = new QGroupBox(QStringLiteral("Pesquisar por solicitação"), this);
    auto* busca = new QHBoxLayout(grupo);
    Edit1 = new QLineEdit(grupo);
    Edit1->setObjectName(QStringLiteral("Edit1"));
    // A request number: ten digits and the "/".
    Edit1->setMaxLength(11);
    SoDigitos(Edit1);
    btnBuscar = new QPushButton(QStringLiteral("Buscar Empenho"), grupo);
    btnBuscar->setObjectName(QStringLiteral("btnBuscar"));
    btnBuscar->setAutoDefault(false);
    busca->addWidget(Edit1, 1);
    busca->addWidget(btnBuscar);
    corpo->addWidget(grupo);

    // The grid model: zero rows and two columns, request and commitment. It is owned by the
    // dialog.
    qEmpenho = new QStandardItemModel(0, 2, this);
    qEmpenho->setHorizontalHeaderLabels({QStringLiteral("SOLICITAÇÃO"), QStringLiteral("EMPENHO")});
    DBGrid1 = new QTableView(this);
    DBGrid1->setObjectName(QStringLiteral("DBGrid1"));
    DBGrid1->setModel(qEmpenho);
    DBGrid1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tabLeavesReadOnlyView(DBGrid1);
    DBGrid1->setSelectionBehavior(QAbstractItemView::SelectRows);
    DBGrid1->verticalHeader()->setDefaultSectionSize(20);
    DBGrid1->horizontalHeader()->setStretchLastSection(true);
    DBGrid1->setColumnWidth(0, 160);
    corpo->addWidget(DBGrid1, 1);
    coluna->addLayout(corpo, 1);

    auto* rodape = new QFrame(this);
    rodape->setFrameShape(QFrame::StyledPanel);
    auto* botoes = new QHBoxLayout(rodape);
    botoes->addStretch(1);
    btnSair = new QPushButton(QStringLiteral("Sair"), rodape);
    btnSair->setObjectName(QStringLiteral("btnSair"));
    btnSair->setAutoDefault(false);
    botoes->addWidget(btnSair);
    coluna->addWidget(rodape);

    connect(Edit1, &QLineEdit::textChanged, this, [this] { Edit1Change(); });
    connect(btnBuscar, &QPushButton::clicked, this, [this] { btnBuscarClick(); });
    connect(btnSair, &QPushButton::clicked, this, [this] { btnSairClick(); });
}

TfrmListaEmpenhosWeb::~TfrmListaEmpenhosWeb() = default;

void TfrmListaEmpenhosWeb::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // FormShow runs only on the first show, so the URL is read once per window.
    if (!mostrada_) {
        mostrada_ = true;
        FormShow();
    }
}

void TfrmListaEmpenhosWeb::FormShow()
{
    // A missing setting gives an empty base URL, which is then passed as is to EmpenhosWeb::url.
    strURL = DM->RegIni.ReadString(QStringLiteral("geral"), QStringLiteral("url"), QString());
}

void TfrmListaEmpenhosWeb::Edit1Change()
{
    // The typed text is rewritten through the request pattern, four digits, "/", then six.
    const QString texto = Mascara(Edit1->text(), QStringLiteral("9999/999999"));
    if (texto != Edit1->text()) {
        // The blocker stops setText from emitting textChanged again, which would re-enter this
        // handler.
        const QSignalBlocker bloqueio(Edit1);
        Edit1->setText(texto);
    }
    // The caret is put back at the end after every edit, so typing continues after the last digit.
    Edit1->setCursorPosition(int(Edit1->text().size()));
}

QString TfrmListaEmpenhosWeb::urlBusca() const
{
    // Only the digits reach the service: "1234/567890" becomes "1234567890".
    return EmpenhosWeb::url(strURL, QString(Edit1->text()).remove(u'/'));
}

void TfrmListaEmpenhosWeb::btnBuscarClick()
{
    // Cleared first, so rows of an earlier search never sit under a failed one.
    qEmpenho->removeRows(0, qEmpenho->rowCount());
    const EmpenhosWeb::Consulta resposta = clientRest.consulta(urlBusca());
    if (resposta.falhou()) {
        // An empty grid would read as "the service holds none".
        Dialogs::Aviso(resposta.mensagem(), Dialogs::Icon::Warning);
        return;
    }
    for (const EmpenhoWeb& e : resposta.linhas) {
        auto* id = new QStandardItem(fmt::applyEditMask(kMascaraSolicitacao, e.id));
        // Only the first ten characters of the commitment are shown.
        auto* empenho = new QStandardItem(e.empenho.left(10));
        qEmpenho->appendRow({id, empenho});
    }
}

void TfrmListaEmpenhosWeb::btnSairClick()
{
    // Empties the grid before closing, which ends exec in abre.
    qEmpenho->removeRows(0, qEmpenho->rowCount());
    close();
}
