#pragma once
// The CSV export window ("Exportação de Registros"): the advance's trips and the documents
// of the current trip in two tabs; "Salvar CSV" writes the selected trips and their
// documents into Arquivos/CSV beside the executable. Opened modally by the advances
// window's "CSV".
#include <QDialog>

class QLabel;
class QProgressBar;
class QPushButton;
class QTabWidget;
class QTableView;
class TDM;

class TfrmExportCSV : public QDialog {
    Q_OBJECT
public:
    TfrmExportCSV(QWidget* owner, TDM& dm);

    // Makes the advances window's "CSV" open this window.
    static void registrar();

    // Set by the opener.
    int IdSolicitacao = 0;
    QString IdSecretaria;
    QString Responsavel;
    QString Empenho;
    QString Ano;
    // The folder the files go to; Arquivos/CSV/ beside the executable unless a test says.
    QString pasta;

    void FormShow();
    void tbDespesasShow();
    void tbPlanilhasShow();
    void Button1Click();
    void Button2Click();

    QLabel* lblResponsavel = nullptr;
    QLabel* lblEmpenho = nullptr;
    QLabel* lblOrgao = nullptr;
    QTabWidget* paginas = nullptr;
    QWidget* tbPlanilhas = nullptr;
    QWidget* tbDespesas = nullptr;
    QTableView* dbgPlanilhas = nullptr;
    QTableView* dbgDespesas = nullptr;
    QPushButton* Button1 = nullptr;
    QPushButton* Button2 = nullptr;
    QWidget* pnlStatus = nullptr;
    QProgressBar* pb = nullptr;
    QLabel* lblStatus = nullptr;

protected:
    void showEvent(QShowEvent* event) override;

private:
    TDM& dm_;
};
