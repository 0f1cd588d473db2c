#pragma once
// Commitment registration: registers a new advance (a commitment, or a request without
// one) and alters the current advance of the list; fetches a commitment's data from the
// web service by its request number. The rules live in CadastroEmpenho (client core).
#include "CadastroEmpenho.h"
#include "EmpenhosWeb.h"

#include <QDialog>
#include <QList>
#include <QString>

#include <functional>
#include <memory>

class QCheckBox;
class QComboBox;
class QDateEdit;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class ClientDataSet;

class TfrmImportar : public QDialog {
    Q_OBJECT
public:
    explicit TfrmImportar(QWidget* owner = nullptr);
    ~TfrmImportar() override;

    // "I" registers a new advance; "A" alters the current advance of DM.qAdiantamento.
    QString Crud;

    // The register windows the small buttons open (departments, authorisers, responsible
    // persons, purposes). They are modules of their own: each registers how it opens
    // itself, modally, with the given owner. Until one is registered its button does nothing.
    enum class Cadastro { Orgao, Executor, Tomador, Finalidade };
    using AbreCadastro = std::function<void(QWidget* owner)>;
    static void registrarCadastro(Cadastro cadastro, AbreCadastro abre);

    // Opens the window modally from the advances window (owner) and frees it afterwards.
    static void abre(QWidget* owner, const QString& crud);
    // Plugs the window into the advances window's "Incluir novo Empenho" and "Alterar
    // Empenho Selecionado" buttons.
    static void registrar();

    // Handlers.
    void FormShow();
    void chkSolicitacaoClick();
    void dtpAberturaChange();
    void dtpRetiradaChange();
    void btnBuscarClick();
    void btnSecretariaClick();
    void btnOrdenadorClick();
    void btnResponsavelClick();
    void btnFinalidadeClick();
    void btnGravarClick();
    void btnCancelClick();
    void FormClose();

    // Internal operations.
    void mostraDados();
    qint64 geraProcesso();
    void InserirEmpenho();
    void AlterarEmpenho();

    // The request number's value: the digits typed, without "/".
    QString valorSolicitacao() const;
    // What the boxes hold, for the save's rules.
    CadastroEmpenho::Entrada entrada() const;

    // Controls.
    QGroupBox* gbBuscarSolicitacao = nullptr;
    QLineEdit* mskSolicitacao = nullptr;
    QPushButton* btnBuscar = nullptr;
    QGroupBox* GroupBox2 = nullptr;
    QCheckBox* chkSolicitacao = nullptr;
    QCheckBox* chkAnular = nullptr;
    QLineEdit* edtEmpenho = nullptr;
    QLineEdit* edtAno = nullptr;
    QLabel* Label1 = nullptr;
    QDateEdit* dtpAbertura = nullptr;
    QComboBox* cmbSecretaria = nullptr;
    QComboBox* cmbOrdenador = nullptr;
    QComboBox* cmbResponsavel = nullptr;
    QComboBox* cmbFinalidade = nullptr;
    QPushButton* btnSecretaria = nullptr;
    QPushButton* btnOrdenador = nullptr;
    QPushButton* btnResponsavel = nullptr;
    QPushButton* btnFinalidade = nullptr;
    QLineEdit* edtValor = nullptr;
    QGroupBox* grpOP = nullptr;
    QLineEdit* edtOp = nullptr;
    QLabel* Label12 = nullptr;
    QDateEdit* dtpRetirada = nullptr;
    QLabel* Label11 = nullptr;
    QDateEdit* dtpFecharEm = nullptr;
    QPushButton* btnGravar = nullptr;
    QPushButton* btnCancel = nullptr;

protected:
    void showEvent(QShowEvent* event) override;
    void done(int result) override;

private:
    // The boxes filled from the register lists; leTodas: every list read again first (at the
    // show, so that other users' rows are offered), else only a list a failed read closed.
    void preencheCombos(bool leTodas = false);
    void escolhe(QComboBox* combo, const QVariant& chave);
    void recalculaFecharEm();
    void foca(CadastroEmpenho::Campo campo);
    void abreCadastro(Cadastro cadastro);
    [[noreturn]] void recusa(const CadastroEmpenho::Recusa& r);

    QString strUrl;
    // The look-up trio: its client and the rows of its last answer.
    EmpenhosWeb::Cliente clientRest;
    QList<EmpenhoWeb> qEmpenho;
    bool mostrada_ = false;
    bool fechada_ = false;
    int preenchendo_ = 0; // > 0 while the window itself sets the boxes
};
