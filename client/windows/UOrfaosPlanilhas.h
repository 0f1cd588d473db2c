#pragma once
// Linking an advance's expense documents to the current trip of DM.qViagem, or unlinking
// them ("Vincular e Desvincular Despesas em Viagens"). Opened modally by the trips window.
#include "Viagens.h"

#include <QDialog>

class QButtonGroup;
class QGroupBox;
class QPushButton;
class QTableView;
class TDM;

class TfrmOrfaosPlanilhas : public QDialog {
    Q_OBJECT
public:
    TfrmOrfaosPlanilhas(QWidget* owner, TDM& dm);

    void FormShow();
    void rgItensClick();
    void Button2Click();
    void Button1Click();
    void FormClose();

    ClientDataSet* qDespesasOrfas() const { return vinculo_.consulta(); }
    int rgItensIndex() const;
    void setRgItensIndex(int i);

    QGroupBox* rgItens = nullptr;
    QButtonGroup* grupoItens = nullptr;
    QTableView* DBGrid1 = nullptr;
    QPushButton* Button2 = nullptr; // "Processar"
    QPushButton* Button1 = nullptr; // "Sair"

    void done(int r) override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    viagens::VinculoDespesas vinculo_;
};
