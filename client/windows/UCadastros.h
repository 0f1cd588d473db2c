#pragma once
// The register base window: a heading with its coloured rule, a list view (grid and the
// buttons "Incluir", "Alterar", "Excluir", "Ver", "Sair") and a record view (the derived
// window's fields and "Voltar", "Gravar", "Cancelar"), one in front at a time, over one
// query of the data module. The handlers are virtual: a derived window overrides them and
// calls the base where it keeps its behaviour. Never shown by itself.
#include "Cadastros.h"

#include <QDialog>

class ClientDataSet;
class DataSetModel;
class QFrame;
class QLabel;
class QPushButton;
class QStackedWidget;
class QTableView;
class QVBoxLayout;
class TDM;

class TfrmCadastros : public QDialog {
    Q_OBJECT
public:
    ~TfrmCadastros() override;

    // True when the latest show of a register opened its query (one flag for all of them:
    // these windows are modal, so only one is open at a time).
    static bool DataSetAberto;

    // The window's query (dsAux's dataset).
    ClientDataSet* dsAux() const { return dsAux_; }
    TDM& dm() const { return dm_; }

    // Handlers, in the order the window declares them.
    virtual void FormShow();
    virtual void btnIncluirClick();
    virtual void btnAlterarClick();
    virtual void btnExcluirClick() {}
    virtual void btnVerClick();
    virtual void btnVoltarClick();
    virtual void btnGravarClick();
    virtual void btnCancelarClick();
    virtual void btnSairClick();
    virtual void FormClose();

    // The icons by their index in the image list (1 "Cancelar", 6 "Alterar", 7 "Sair",
    // 9 "Ver", 11 "Incluir", 12 "Gravar", 13 "Voltar", 15 "Excluir").
    static QIcon icone(int indice);
    // The window's font: Tahoma 13 pixels.
    static QFont fonte(int pixels = 13, bool negrito = false);
    // A button of the bars, with its icon and a hand cursor.
    static QPushButton* botao(const QString& nome, const QString& texto, int indiceIcone, QWidget* pai);

    // A failed check: its warning in the "Aviso" box, then the save ends there (silent abort).
    static void avisaOuSegue(const cadastros::Verificacao& v);

    // Creates the register T with owner as its owner, shows it modally until it closes and
    // frees it.
    template <typename T>
    static void executarModal(QWidget* owner, TDM& dm)
    {
        T janela(owner, dm);
        janela.exec();
    }

    // Controls.
    QLabel* pnlTitle = nullptr;
    QFrame* Shape1 = nullptr;
    QStackedWidget* paineis = nullptr;
    QWidget* pnlLista = nullptr;
    QTableView* DBGrid1 = nullptr;
    QWidget* pnlButoes = nullptr;
    QPushButton* btnIncluir = nullptr;
    QPushButton* btnAlterar = nullptr;
    QPushButton* btnExcluir = nullptr;
    QPushButton* btnVer = nullptr;
    QPushButton* btnSair = nullptr;
    QLabel* lblListaFechada = nullptr;
    QWidget* pnlCadastro = nullptr;
    QWidget* pnlButoes2 = nullptr;
    QPushButton* btnVoltar = nullptr;
    QPushButton* btnGravar = nullptr;
    QPushButton* btnCancelar = nullptr;

protected:
    // The window over query q, headed by titulo, owned by owner (centred on the main window
    // when it shows).
    TfrmCadastros(TDM& dm, ClientDataSet* q, const QString& titulo, QWidget* owner);

    // Grid columns: field names and their titles, in order; centred titles where asked.
    struct Coluna {
        QString campo;
        QString titulo;
        bool tituloCentrado = false;
        int largura = 0; // pixels, 0 = from the field
        // Takes the width the other columns leave (the last column when none does), so that
        // the grid shows no empty strip on its right.
        bool ocupaResto = false;
    };
    void defineColunas(const QList<Coluna>& colunas);
    DataSetModel* modeloGrade() const { return modelo_; }

    // Where derived windows add their controls: above the grid, and the record view above
    // its button bar.
    QVBoxLayout* layoutLista = nullptr;
    QVBoxLayout* layoutCadastro = nullptr;

    void mostraLista();
    void mostraCadastro(bool somenteLeitura);
    // Before an action of the list: a list that a failed read left closed is read again;
    // false (and the user told what to do) when it still cannot be read, and for an action
    // on a row (`paraUmaLinha`) also when it was just read: the user chooses the row first.
    bool listaDisponivel(bool paraUmaLinha = false);

    void showEvent(QShowEvent* event) override;

public:
    // Every way out (Sair, the close box, Esc) passes here: FormClose, then the dialog ends.
    void done(int r) override;

private:
    void centraNaJanelaPrincipal();
    void atualizaAvisoLista();

    TDM& dm_;
    ClientDataSet* dsAux_;
    DataSetModel* modelo_ = nullptr;
    bool fechando_ = false;
};
