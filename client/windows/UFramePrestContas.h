#pragma once
// The expense-document frame: the list of an advance's documents (DM.qPrestContas), the
// entry group where one document at a time is typed, checked and saved, and the totals of
// the documents and of their withheld ISS. Hosts: the expense report screen of the
// advances window and the trips window. The host opens DM.qPrestContas, leaves
// DM.qAdiantamento on the advance, sets Retirada, Fechar_em and IdViagem and calls
// calculaTotais; it reads lblTotal and lblTotalIssqn.
//
// The amount entry of the value and ISS boxes is shared with the commitment
// registration window: EntradaValor::instalar(edit).
#include "DocumentoDespesa.h"

#include <QDate>
#include <QFrame>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

class ClientDataSet;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
class QAction;
class QPushButton;
class QTableView;
class QTimer;
class QVariant;

// Amount entry: digits and backspace only; on the release of a digit key the text is
// rewritten from its digits with a decimal comma before the last two and a thousands
// point every three before them (3 to 14 digits; otherwise left as typed).
namespace EntradaValor {
// The rewritten text for the box's text, or nullopt when it stays as it is.
std::optional<QString> reescreve(const QString& texto);
// Whether a typed character passes the filter (digits and backspace).
bool caracterAceito(QChar c);
// An amount box's text read back: every "." removed, then read with a decimal comma.
// EConvertError when it is not a number (a pasted text).
double le(const QString& texto);
// Installs the filter and the rewrite on the box.
void instalar(QLineEdit* edit);
} // namespace EntradaValor

class TfraPrestContas : public QFrame {
    Q_OBJECT
public:
    explicit TfraPrestContas(QWidget* parent = nullptr);

    // The document types, in the order of the type box.
    static const QStringList& TiposDocumento();
    enum Tipo { SATe = 0, NFe, NFCe, CFe, REC, DOC, NFPS };

    // Set by the host before the frame is used.
    QDate Retirada;
    QDate Fechar_em;
    // The trip written into idviagem of every document saved; 0 = no trip. MantemViagem: a
    // new document on no trip, a corrected one keeps the trip it has.
    static constexpr int MantemViagem = -1;
    int IdViagem = 0;

    // Operations.
    void habilitaControles(bool status);
    void StatusColorText();
    // The totals of the list, or kTotalInvalido while it is closed (a failed read): no total
    // is computed from a closed list. Tells the host (totaisMudaram).
    void calculaTotais();
    // Before an action: a list closed by a failed read is read again; false, with the user
    // told, when it still cannot be read, and for an action on a row (`paraUmaLinha`) also
    // when it was just read: the user chooses the document first.
    bool listaDisponivel(bool paraUmaLinha = false);

    // Handlers. A save refused by its checks ends with SilentAbort (the host's own work
    // after the save does not run); btnSaveClick answers false when the data server
    // refused the row, true when it was saved or there was nothing to save.
    void cmbDocChange();
    void btnInsertClick();
    void btnEditClick();
    void btnCancelClick();
    void btnDelClick();
    bool btnSaveClick();
    void edtRazaoKeyUp();
    // Enter in the key box: the issuer looked up. False when the focus must stay on the key
    // (refused, or the look-up failed: the user was told).
    bool mskBarrasKeyDown(int key);
    void mnConsultarNfClick();

    // "Editar", "Gravar" and "Excluir" run the frame's own handlers until a host puts a
    // handler of its own in their place (which calls the frame's and adds its work).
    void substituiClique(QPushButton* botao, QObject* contexto, std::function<void()> handler);

    // Enter pressed in one of the frame's boxes while the host window takes the key
    // first (it then moves the focus): runs the frame's own key-down work for it.
    // False when the focus must stay where it is.
    bool teclaEnter(QObject* receiver);

    // The date box as the user sees it, blanks as spaces ("  /  /    " when empty).
    QString textoData() const;
    void setTextoData(const QString& texto);
    // The key box's digits; a position left blank inside reads as a space.
    QString textoBarras() const;
    void setTextoBarras(const QString& digitos);

    bool consultaEditando() const;

    // Colours of the boxes.
    static QColor corBloqueado();      // silver
    static QColor corJanela();         // the system's edit background
    static QColor corTextoBloqueado(); // the text of a disabled box: dark, readable on silver

    // What the user reads when the issuer's name could not be looked up.
    static QString textoFalhaBuscaCnpj(const QString& erro);

    // The documents grid's columns: each as wide as its title and values need, the issuer's
    // name the rest of the width.
    void DimensionaDocumentos();

    // Controls.
    QGroupBox* grpLancarNotas = nullptr;
    QPushButton* btnInsert = nullptr;
    QLineEdit* mskData = nullptr;
    QComboBox* cmbDoc = nullptr;
    QLineEdit* mskBarras = nullptr;
    QLineEdit* edtRazao = nullptr;
    QLineEdit* edtNumDoc = nullptr;
    QLineEdit* edtValor = nullptr;
    QLineEdit* edtIssqn = nullptr;
    QPushButton* btnSave = nullptr;
    QPushButton* btnEdit = nullptr;
    QPushButton* btnCancel = nullptr;
    QPushButton* btnDel = nullptr;
    QCheckBox* chkNull = nullptr;
    QCheckBox* chkValorNegativo = nullptr;
    QCheckBox* chkCBloqueado = nullptr;
    QTableView* DBGrid2 = nullptr;
    QMenu* PopupMenu1 = nullptr;
    QAction* mnConsultarNf = nullptr;
    QLabel* lblTotal = nullptr;
    QLabel* lblTotalIssqn = nullptr;
    // Shown in red while a failed read has left the documents' list closed.
    QLabel* lblListaFechada = nullptr;
    ClientDataSet* qBuscaRazao = nullptr;
    // The completion runs once the typing pauses this long, not at every key: one request
    // at a time, and the letters typed meanwhile are never held up by it.
    static constexpr int kPausaBuscaRazaoMs = 300;
    QTimer* tmrBuscaRazao = nullptr;

signals:
    void totaisMudaram();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void pinta(QWidget* w, const QColor& cor);
    // Locked: disabled and silver; otherwise enabled in the window colour.
    void trava(QWidget* w, bool travado);
    static void textoLegivel(QWidget* w);
    QString campoDocumento(int column) const;
    // While the entry is closed the boxes show the document the list points at, and nothing
    // when the list is empty or closed: never what was typed for another advance or trip.
    // Moving the list then, and not the entry's closing, changes them: after a save or a
    // cancel they keep what they show (so "Incluir" keeps the date just used).
    void mostraDocumentoAtual();
    bool entradaAberta_ = false;
    // The advance whose documents the list holds: "Desbloquear campos bloqueados" is
    // unticked when it changes.
    qint64 solicitacaoDaLista_ = 0;
    bool razaoEditada_ = false;
    // After a refused save (the list read again by then): the entry open again on the same
    // document (or a new one), with what was typed, for another "Gravar"; when another user
    // changed the document meanwhile (`alteradoPorOutro`), with the stored values instead.
    void reabreEntrada(bool inclusao, const QVariant& id, bool alteradoPorOutro = false);
    // A failing completion is told once, not at every pause in the typing.
    bool falhaBuscaAvisada_ = false;
    // The box where the user corrects a field the document checks refused.
    QWidget* caixa(DocumentoDespesa::Campo campo) const;
    // Fails a check: the warning, the focus on the box when it is enabled, the silent end.
    [[noreturn]] void recusa(const QString& aviso, QWidget* foco);
};
