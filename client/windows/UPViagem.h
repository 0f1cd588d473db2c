#pragma once
// The trips window ("PLANILHA DE VIAGENS") of one advance on DM.qViagem, built on the
// register base window, with a third panel that hosts the expense-document frame for the
// documents of one trip. Opened modally by the advances window's "Planilha de Viagem".
#include "UCadastros.h"
#include "Viagens.h"

#include <QDate>

#include <memory>

class QGroupBox;
class QLineEdit;
class QPlainTextEdit;
class TfraPrestContas;
class TfrmAdiantamento;

class TfrmViagem : public TfrmCadastros {
    Q_OBJECT
public:
    explicit TfrmViagem(QWidget* owner, TDM& dm);
    ~TfrmViagem() override;

    // Makes the advances window's "Planilha de Viagem" open this window.
    static void registrar();
    // Today's date as the window sees it (the new trip's dates); tests fix it.
    static QDate Hoje();
    static void setHoje(const QDate& data);

    // Set by the opener before the window shows.
    int IdSolicitacao = 0;
    QString IdSecretaria;
    QString Responsavel;
    bool Aberto = false;
    QDate Retirada;
    QDate Fechar_em;
    QString dirRelatorio;

    void FormShow() override;
    void btnIncluirClick() override;
    void btnAlterarClick() override;
    void btnVerClick() override;
    void btnCancelarClick() override;
    void btnGravarClick() override;
    void btnExcluirClick() override;
    void FormClose() override;
    bool gravaDados();
    bool alteradoPorOutro_ = false; // the last refused save met another user's change
    void btnDespesasClick();
    void fraPrestContasbtnSaveClick();
    void btnOrfaosClick();
    void btnImprimirPlanilhaClick();
    void LimpaDados();
    void MostraDados();

    // Controls.
    QGroupBox* grpViagem = nullptr;
    QLineEdit* mskDataIda = nullptr;
    QLineEdit* mskDataVolta = nullptr;
    QLineEdit* edtCidades = nullptr;
    QLineEdit* edtVeiculo = nullptr;
    QLineEdit* edtMotorista = nullptr;
    QPlainTextEdit* edtLocal = nullptr;
    QPlainTextEdit* edtMotivo = nullptr;
    QPlainTextEdit* edtParticipantes = nullptr;
    QPlainTextEdit* edtObs = nullptr;
    QPushButton* btnDespesas = nullptr;
    QWidget* pnlDespesas = nullptr;
    TfraPrestContas* fraPrestContas = nullptr;
    QLineEdit* edtIdViagem = nullptr;
    QPushButton* btnVoltarDespesas = nullptr;
    QPushButton* btnImprimirPlanilha = nullptr;
    QPushButton* btnOrfaos = nullptr;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void mostra(const viagens::DadosViagem& d);
    viagens::DadosViagem dados() const;
    void abreDespesas(int idViagem);
    bool textoDaViagem(QObject* o) const;

    std::unique_ptr<viagens::CadastroViagem> regras_;
};
