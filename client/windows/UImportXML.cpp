/*
 * Builds the "Importação de Arquivos" dialog in two groups: a local file chosen with "..." and
 * imported by "Processar", and an FTP listing with connect, disconnect, process and delete
 * buttons. Each click goes to a handler that hands the work to the owned FtpClient and to an
 * intercambio::TImportacao bound to the data module. The client's status and transfer events and
 * the import's progress callback all write into lblMensagem. FormCreate reads the FTP account and
 * the remote folder from DM->RegIni. Processing or deleting a remote file does nothing until a
 * connection exists, and closing the window disconnects.
 */
#include "UImportXML.h"

#include "AcaoLonga.h"
#include "ClientSettings.h"
#include "Dialogs.h"
#include "MorlidexApplication.h"
#include "UDM.h"
#include "uFuncoes.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// The chooser set by setEscolhaArquivo, held in one static shared by every window; while it is
// empty, Button1Click opens QFileDialog.
TfrmImportXML::Escolha& escolhaTestes()
{
    static TfrmImportXML::Escolha e;
    return e;
}

} // namespace

void TfrmImportXML::setEscolhaArquivo(Escolha escolha)
{
    escolhaTestes() = std::move(escolha);
}

// IdFTP is created before importacao_, which is built on the data module *DM.
TfrmImportXML::TfrmImportXML(QWidget* parent) : QDialog(parent), IdFTP(std::make_unique<FtpClient>()), importacao_(*DM)
{
    setObjectName(QStringLiteral("frmImportXML"));
    setWindowTitle(QStringLiteral("Importação de Arquivos"));
    setModal(true);

    auto* raiz = new QVBoxLayout(this);

    auto* local = new QGroupBox(QStringLiteral("Importar Arquivo XML (diretório local)"), this);
    auto* ll = new QHBoxLayout(local);
    edtArquivoXML = new QLineEdit(local);
    edtArquivoXML->setObjectName(QStringLiteral("edtArquivoXML"));
    Button1 = new QPushButton(QStringLiteral("..."), local);
    Button1->setObjectName(QStringLiteral("Button1"));
    Button1->setFixedWidth(32);
    btnProcessarDir = new QPushButton(QStringLiteral("Processar"), local);
    btnProcessarDir->setObjectName(QStringLiteral("btnProcessarDir"));
    ll->addWidget(edtArquivoXML, 1);
    ll->addWidget(Button1);
    ll->addWidget(btnProcessarDir);
    raiz->addWidget(local);

    auto* ftp = new QGroupBox(QStringLiteral("Importar Arquivo FTP"), this);
    auto* gl = new QGridLayout(ftp);
    lstArquivos = new QListWidget(ftp);
    lstArquivos->setObjectName(QStringLiteral("lstArquivos"));
    btnConect = new QPushButton(QStringLiteral("Conectar e Listar"), ftp);
    btnConect->setObjectName(QStringLiteral("btnConect"));
    btnDisconect = new QPushButton(QStringLiteral("Desconectar"), ftp);
    btnDisconect->setObjectName(QStringLiteral("btnDisconect"));
    btnDisconect->setEnabled(false);
    btnProcessarFTP = new QPushButton(QStringLiteral("Processar"), ftp);
    btnProcessarFTP->setObjectName(QStringLiteral("btnProcessarFTP"));
    btnDel = new QPushButton(QStringLiteral("X"), ftp);
    btnDel->setObjectName(QStringLiteral("btnDel"));
    btnDel->setToolTip(QStringLiteral("Deletar arquivo"));
    lblMensagem = new QLabel(QStringLiteral("--"), ftp);
    lblMensagem->setObjectName(QStringLiteral("lblMensagem"));
    auto* botoes = new QVBoxLayout;
    botoes->addWidget(btnConect);
    botoes->addWidget(btnDisconect);
    botoes->addWidget(btnProcessarFTP);
    botoes->addWidget(btnDel);
    botoes->addStretch();
    gl->addWidget(lstArquivos, 0, 0);
    gl->addLayout(botoes, 0, 1);
    gl->addWidget(lblMensagem, 1, 0, 1, 2);
    raiz->addWidget(ftp, 1);

    Button3 = new QPushButton(QStringLiteral("Sair"), this);
    Button3->setObjectName(QStringLiteral("Button3"));
    auto* rodape = new QHBoxLayout;
    rodape->addStretch();
    rodape->addWidget(Button3);
    raiz->addLayout(rodape);
    resize(520, 420);

    connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });
    connect(btnProcessarDir, &QPushButton::clicked, this, [this] { btnProcessarDirClick(); });
    connect(btnConect, &QPushButton::clicked, this, [this] { btnConectClick(); });
    connect(btnDisconect, &QPushButton::clicked, this, [this] { btnDisconectClick(); });
    connect(btnProcessarFTP, &QPushButton::clicked, this, [this] { btnProcessarFTPClick(); });
    connect(btnDel, &QPushButton::clicked, this, [this] { btnDelClick(); });
    connect(Button3, &QPushButton::clicked, this, [this] { Button3Click(); });

    // Only the bytes done reach the label; the transfer total passed as the second argument is
    // ignored.
    FtpClient::Events eventos;
    eventos.status = [this](FtpClient::Status s) { IdFTPStatus(s); };
    eventos.work = [this](std::int64_t feito, std::int64_t) { IdFTPWork(feito); };
    eventos.workEnd = [this] { IdFTPWorkEnd(); };
    IdFTP->setEvents(std::move(eventos));

    // A long import shows where it is and lets the window repaint; its guard (AcaoLonga)
    // drops clicks meanwhile.
    importacao_.setProgresso([this](const QString& texto) {
        lblMensagem->setText(texto);
        QCoreApplication::processEvents();
    });

    // A bad setting reaches the application's handling; the window opens all the same.
    try {
        // A failure here leaves IdFTP without the stored account and path_arquivos as it was.
        FormCreate();
    } catch (...) {
        MorlidexApplication::handleException(this, std::current_exception());
    }
}

TfrmImportXML::~TfrmImportXML() = default;

void TfrmImportXML::FormCreate()
{
    intercambio::leContaFtp(DM->RegIni, *IdFTP);
    path_arquivos = DM->RegIni.ReadString(QStringLiteral("ftp"), QStringLiteral("path_arquivos"));
}

void TfrmImportXML::IdFTPStatus(FtpClient::Status status)
{
    lblMensagem->setText(intercambio::textoStatusFtp(status));
}

void TfrmImportXML::IdFTPWork(qint64 bytes)
{
    lblMensagem->setText(intercambio::textoBytesCopiados(bytes));
}

void TfrmImportXML::IdFTPWorkEnd()
{
    lblMensagem->setText(intercambio::textoFimTransferencia());
}

void TfrmImportXML::btnConectClick()
{
    listarArquivos();
}

void TfrmImportXML::listarArquivos()
{
    try {
        // The names are appended to whatever the list already shows.
        const QStringList nomes = intercambio::TImportacao::listaRemota(*IdFTP, path_arquivos);
        lstArquivos->addItems(nomes);
        lblMensagem->setText(QStringLiteral("Arquivos listados..."));
        // After a successful listing only "Desconectar" is enabled; any std::exception leaves only
        // "Conectar e Listar" enabled, for another try.
        btnConect->setEnabled(false);
        btnDisconect->setEnabled(true);
    } catch (const std::exception&) {
        lblMensagem->setText(QStringLiteral("Erro ao listar arquivos..."));
        btnConect->setEnabled(true);
        btnDisconect->setEnabled(false);
    }
}

void TfrmImportXML::btnDisconectClick()
{
    try {
        // If the disconnect throws, the buttons stay in the connected state and the message is
        // cleared after the user is told.
        IdFTP->disconnect();
        btnConect->setEnabled(true);
        btnDisconect->setEnabled(false);
    } catch (const std::exception& e) {
        Dialogs::Mensagem(QStringLiteral("Erro ao tentar desconectar ") + QString::fromUtf8(e.what()));
        btnConect->setEnabled(false);
        btnDisconect->setEnabled(true);
        lblMensagem->clear();
    }
}

QString TfrmImportXML::nomeSelecionado() const
{
    const QListWidgetItem* item = lstArquivos->currentItem();
    // An entry counts only when it is both current and selected; semEscolha clears both, so after
    // a processed or deleted file this answers an empty name.
    return item && item->isSelected() ? item->text() : QString();
}

void TfrmImportXML::btnProcessarFTPClick()
{
    // Without a connection the click does nothing and shows nothing.
    if (!IdFTP->connected())
        return;
    const AcaoLonga emCurso(this);
    btnProcessarFTP->setEnabled(false);
    // Re-enables the button on every way out of the handler: the empty-name return, a thrown error
    // and the normal end.
    struct Reabilita {
        QPushButton* b;
        ~Reabilita() { b->setEnabled(true); }
    } reabilita{btnProcessarFTP};
    const QString nome = nomeSelecionado();
    if (nome.isEmpty()) {
        Dialogs::Mensagem(QStringLiteral("Nenhum arquivo foi selecionado!! Repita a operação."));
        return;
    }
    // The row is taken before the download, while the chosen entry is still current.
    const int linha = lstArquivos->currentRow();
    const auto remoto = importacao_.baixaEApaga(*IdFTP, nome);
    using Remoto = intercambio::TImportacao::Remoto;
    // The entry leaves the list when the file was processed or was no longer on the server; any
    // other outcome keeps it for another try.
    if (remoto == Remoto::Processado || remoto == Remoto::Sumiu)
        delete lstArquivos->takeItem(linha);
    // The next entry is the user's to choose: none stands chosen after a file.
    semEscolha();
    // Only a processed download imports the local files folder.
    if (remoto == Remoto::Processado)
        importacao_.processaPastaArquivos();
}

void TfrmImportXML::semEscolha()
{
    lstArquivos->clearSelection();
    lstArquivos->setCurrentItem(nullptr);
}

void TfrmImportXML::btnDelClick()
{
    if (!IdFTP->connected())
        return;
    const QString nome = nomeSelecionado();
    if (nome.isEmpty())
        return;
    const int linha = lstArquivos->currentRow();
    // The entry is removed for any outcome except NaoApagado.
    if (importacao_.apagaRemoto(*IdFTP, nome) != intercambio::TImportacao::Remoto::NaoApagado) {
        delete lstArquivos->takeItem(linha);
        semEscolha();
    }
}

void TfrmImportXML::Button1Click()
{
    // The dialog starts in the received-files folder and offers xml, json or any file.
    const QString pasta = intercambio::pastaRecebidos();
    QString escolhido;
    if (escolhaTestes())
        escolhido = escolhaTestes()(this, pasta);
    else
        escolhido = QFileDialog::getOpenFileName(
            this, QString(), pasta, QStringLiteral("xml (*.xml *.XML);;json (*.json);;Todos os arquivos (*)"));
    // A cancel leaves the name chosen before.
    if (!escolhido.isEmpty())
        escolhido_ = escolhido;
    // The box always shows the last name actually chosen, even after a cancel.
    edtArquivoXML->setText(escolhido_);
}

void TfrmImportXML::btnProcessarDirClick()
{
    const AcaoLonga emCurso(this);
    // Uses the box's text, which the user may also have typed by hand.
    importacao_.importaLocal(edtArquivoXML->text());
}

void TfrmImportXML::gravaPrestContas(const QString& arquivo)
{
    importacao_.gravaPrestContas(arquivo);
}

void TfrmImportXML::gravaPlanilhaViagem(const QString& arquivo)
{
    importacao_.gravaPlanilhaViagem(arquivo);
}

void TfrmImportXML::Button3Click()
{
    close();
}

void TfrmImportXML::closeEvent(QCloseEvent* event)
{
    // FormClose runs before the base handling, so both "Sair" and the window's close button
    // disconnect.
    FormClose();
    QDialog::closeEvent(event);
}

void TfrmImportXML::FormClose()
{
    if (IdFTP->connected())
        IdFTP->disconnect();
}
