#pragma once
// The process information window: the current advance of the list, and for users of
// level "1" its export to the web service. The rules live in InfoProcesso (client core).
#include "EmpenhosWeb.h"
#include "InfoProcesso.h"

#include <QDialog>
#include <QString>

class QGroupBox;
class QLabel;
class QPushButton;

class TfrmInfoProcesso : public QDialog {
    Q_OBJECT
public:
    explicit TfrmInfoProcesso(QWidget* owner = nullptr);
    ~TfrmInfoProcesso() override;

    // Opens the window modally from the advances window and frees it afterwards.
    static void abre(QWidget* owner);
    // Plugs the window into the double click on the advances list.
    static void registrar();

    // Handlers and operations.
    void FormShow();
    void btnSalvarWebClick();
    void editaWeb();
    void salvarWeb();
    void alteraEmpenho();
    void btnCancelClick();

    QGroupBox* grpInfo = nullptr;
    QLabel* lblSolicitacao = nullptr;
    QLabel* Label12 = nullptr; // "Abertura:"
    QLabel* lblAbertura = nullptr;
    QLabel* lblEmpenho = nullptr;
    QLabel* lblAno = nullptr;
    QLabel* lblProcesso = nullptr;
    QLabel* lblResponsavel = nullptr;
    QLabel* lblOrgao = nullptr;
    QLabel* lblOrdenador = nullptr;
    QLabel* lblFinalidade = nullptr;
    QLabel* lblValor = nullptr;
    QLabel* Label11 = nullptr; // "OP.:"
    QLabel* lblOp = nullptr;
    QLabel* Label14 = nullptr; // "Retirada:"
    QLabel* lblRetirada = nullptr;
    QLabel* Label7 = nullptr; // "Fechar em:"
    QLabel* lblFecharEm = nullptr;
    QLabel* lblAnulado = nullptr;
    QLabel* lblEmpenhoFechado = nullptr;
    QPushButton* btnSalvarWeb = nullptr;
    QPushButton* btnCancel = nullptr;

protected:
    void showEvent(QShowEvent* event) override;

private:
    QString strUrl;
    // What FormShow put on the labels; the export sends it.
    InfoProcesso::Dados dados_;
    EmpenhosWeb::Cliente clientRest;
    bool mostrada_ = false;
};
