#pragma once
// The rules of the register windows (departments, expense authorisers, responsible
// persons, advance purposes) and of their base window: the dataset kept in step with the
// view, the record boxes' contents as plain values, the save checks in their order, the
// field writes of a save, the delete and the search by name. The windows read their boxes
// into these values, call these classes and show the outcome.
#include <QString>

class ClientDataSet;
class TDM;

namespace cadastros {

// Outcome of a check: an empty message means it passed; otherwise the warning to show and
// the record box it is about (the registers leave the focus where it was).
struct Verificacao {
    QString mensagem;
    QString campo;
    bool ok() const { return mensagem.isEmpty(); }
};

// ---- The base window ------------------------------------------------------------------

// The dataset has a current record: open and holding at least one row.
bool temRegistroAtual(const ClientDataSet* q);
// At the show: opens a closed dataset, reads an open one again (other users' rows show up).
// True when the show opened it (DataSetAberto).
bool abreAoMostrar(ClientDataSet* q);
// At the close: a pending insert or edit is cancelled; when the show opened the dataset,
// every open query of the data module is closed; when it found it open and a failed read
// closed it since, it is read again.
void fechaAoSair(TDM& dm, ClientDataSet* q, bool dataSetAberto);

// The list read again: after a refusal, and at the next action when a failed read left
// the query closed. Never throws: false, with the failure's text in erro, when the query
// could not be read (it is closed then).
bool releLista(ClientDataSet* q, QString* erro = nullptr);
// What the list view says while a failed read has left its query closed.
QString avisoListaFechada();
// Before an action on a list that a failed read left closed: read again; when it still
// cannot be read, the user is told (avisoListaFechada and the failure) and the answer is false.
bool leDeNovoParaAcao(ClientDataSet* q);
// An action on the row the user chose waits, after a list had to be read again (it showed no
// row to choose), for the user's choice on the rows now shown: what the window says then.
QString avisoListaLidaDeNovo();

// ---- Delete, shared by the registers --------------------------------------------------

// How the advances refer to a register's rows: the column of `adiantamento` that holds the
// value of the register's field `campo`.
struct Referencia {
    QString campo;
    QString colunaAdiantamento;
};

// The delete of a register: the question, the empty check, the advances that still refer
// to the row (none checked when referencia.campo is empty), the delete and its apply, each
// with its message. True when the data server deleted the row.
bool excluir(TDM& dm, ClientDataSet* q, const Referencia& referencia);

// How many advances refer to the current row of q and would lose it: 0 when another row
// of q holds the same value (registration numbers are not unique).
int adiantamentosQueReferem(TDM& dm, ClientDataSet* q, const Referencia& referencia);

// ---- Departments ----------------------------------------------------------------------

struct DadosOrgao {
    QString id;   // "ID:"
    QString nome; // "Orgão:"
};

class CadastroOrgao {
public:
    explicit CadastroOrgao(TDM& dm);
    ClientDataSet* consulta() const;

    DadosOrgao limpaDados() const { return {}; }
    DadosOrgao mostraDados() const;
    // The save checks in their order; the last one refuses a new ID while advances refer
    // to the department's current one (asks the data server; DataSetError when it cannot).
    Verificacao verifica(const DadosOrgao& d) const;
    // Writes, posts and applies when the query is inserting or editing (EConvertError for an
    // ID that is not an integer, before anything is written). A refused change is answered
    // by the data server's text and the query is read again, so that the list never shows
    // a department the server does not hold. True when the server accepted it.
    bool grava(const DadosOrgao& d);
    bool excluir();
    // How advances refer to a department: by its `id`.
    static Referencia referencia();

private:
    TDM& dm_;
};

// ---- Expense authorisers and responsible persons ---------------------------------------

struct DadosPessoa {
    QString id;     // hidden box
    QString re;     // "RE:"
    QString nome;   // "Nome:"
    QString funcao; // "Cargo:"
    QString rg;     // "RG:"
    QString cpf;    // "CPF:", digits only
    bool ativo = true;
};

class CadastroPessoa {
public:
    enum class Tabela { Executor, Tomador };
    CadastroPessoa(TDM& dm, Tabela tabela);
    ClientDataSet* consulta() const;

    DadosPessoa limpaDados() const;
    DadosPessoa mostraDados() const;
    // The save checks in their order; the last one refuses a new RE while advances refer
    // to the person's current one (asks the data server; DataSetError when it cannot).
    Verificacao verifica(const DadosPessoa& d) const;
    // What follows the checks of a save.
    enum class Gravacao {
        Gravado,  // accepted: back to the list
        Recusado, // refused by the data server: the record panel stays
        Cancelar  // the query was neither inserting nor editing: the window cancels
    };
    // EConvertError for an RE that is not an integer, before anything is written. A refused
    // change is followed by a re-read of the list.
    Gravacao gravaDados(const DadosPessoa& d);
    bool excluir();
    // How advances refer to a person: by the registration number `re`.
    Referencia referencia() const;
    // The name of the person of this register that holds the RE typed (asks the data
    // server; DataSetError when it cannot), or empty: none does, or the row keeps the RE it
    // was read with (stored rows may share one).
    QString donoDoRe(const QString& re) const;
    // The refusal of an RE that another person holds, naming that person.
    static QString msgReDeOutraPessoa(const QString& re, const QString& dono);
    // The search by name; the row found becomes current.
    void localizar(const QString& texto);

private:
    // Whether the current row gets an RE it was not read with (a new row always does).
    bool reNovo(int re) const;
    TDM& dm_;
    Tabela tabela_;
};

// ---- Advance purposes -----------------------------------------------------------------

// The budget element: its digits alone, without the dots of the box's mask.
inline constexpr int DigitosElemento = 8;

struct DadosFinalidade {
    QString id;        // hidden box
    QString tipo;      // "Tipo:"
    QString elemento;  // "Elemento:", digits only
    QString prazo;     // "Prazo:"
    QString lei;       // "Lei:"
    QString materiais; // "Materiais:"
    bool ativo = true;
    bool planilha = false;
};

class CadastroFinalidade {
public:
    explicit CadastroFinalidade(TDM& dm);
    ClientDataSet* consulta() const;

    // The new purpose's boxes; "Requer Planilha de Viagens?" is left as it is (planilhaAtual).
    DadosFinalidade limpaDados(bool planilhaAtual) const;
    // The element by its digits, whatever punctuation the row stores.
    DadosFinalidade mostraDados() const;
    // The save checks in their order; an element of other than 8 digits is refused.
    Verificacao verifica(const DadosFinalidade& d) const;
    // True when the query was inserting or editing and the data server accepted the row;
    // a refused change is followed by a re-read of the list.
    // EConvertError for a term that is not an integer, before anything is written.
    bool gravaDados(const DadosFinalidade& d);
    bool excluir();

private:
    TDM& dm_;
};

// The first row, in the order of the names compared without letter case and accents, whose
// name is equal to or follows texto (an empty text: the first row; a text after every
// name: the last row). -1 on an empty or closed dataset.
int linhaMaisProxima(const ClientDataSet* q, const QString& campo, const QString& texto);

} // namespace cadastros
