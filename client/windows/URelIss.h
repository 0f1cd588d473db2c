#pragma once
// The service-tax report window: the documents with withheld service tax (ISSQN) of a
// period, from the "Data Inicial" to the "Data Final", printed from "RelIss.fr3".
#include <QDialog>

class ClientDataSet;
class QDateEdit;
class QPushButton;

class TfrmRelIss : public QDialog {
    Q_OBJECT
public:
    explicit TfrmRelIss(QWidget* parent = nullptr);
    ~TfrmRelIss() override;

    QString dirRelatorio;
    ClientDataSet* qSQL = nullptr;

    QDateEdit* dtpData1 = nullptr;
    QDateEdit* dtpData2 = nullptr;
    QPushButton* Button1 = nullptr; // "Gerar"
    QPushButton* Button2 = nullptr; // "Sair"

    void FormShow();
    void Button1Click();
    void Button2Click();
    void FormClose();

protected:
    void showEvent(QShowEvent* event) override;
    void done(int result) override;
};
