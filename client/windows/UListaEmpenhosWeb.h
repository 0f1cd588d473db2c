#pragma once
// The web commitment list: which commitments the web service holds for a request number
// (or for the first digits of one).
#include "EmpenhosWeb.h"

#include <QDialog>
#include <QString>

class QLineEdit;
class QPushButton;
class QStandardItemModel;
class QTableView;

class TfrmListaEmpenhosWeb : public QDialog {
    Q_OBJECT
public:
    explicit TfrmListaEmpenhosWeb(QWidget* owner = nullptr);
    ~TfrmListaEmpenhosWeb() override;

    // Opens the window modally from the advances window and frees it afterwards.
    static void abre(QWidget* owner);
    // Plugs the window into the advances window's "www" button.
    static void registrar();

    // Handlers.
    void FormShow();
    void Edit1Change();
    void btnBuscarClick();
    void btnSairClick();

    // The URL of the list call for the search box's text.
    QString urlBusca() const;

    QLineEdit* Edit1 = nullptr;
    QPushButton* btnBuscar = nullptr;
    QTableView* DBGrid1 = nullptr;
    QPushButton* btnSair = nullptr;
    // The rows of the last answer: "SOLICITAÇÃO" (id through the request mask) and "EMPENHO".
    QStandardItemModel* qEmpenho = nullptr;

protected:
    void showEvent(QShowEvent* event) override;

private:
    QString strURL;
    EmpenhosWeb::Cliente clientRest;
    bool mostrada_ = false;
};
