#pragma once
// The rules of the commitment registration window (TfrmImportar): the due date, the look-up
// answer turned into the boxes' values, the save checks in their order (each answering
// its message and the box to focus), the field writes of an insert and of an alteration,
// and the apply with the list positioned on the request. The window reads its boxes into
// an Entrada, calls these and shows the outcome.
#include "ClientDataSet.h"
#include <QDate>

#include <QString>
#include <QVariant>

#include <optional>

class TDM;
struct EmpenhoWeb;

namespace CadastroEmpenho {

// The boxes a check may put the focus on.
enum class Campo { Nenhum, Solicitacao, Responsavel, Finalidade, Secretaria, Ordenador, Empenho, Valor, Op };

// What the window's boxes hold when "Gravar" is pressed.
struct Entrada {
    QString solicitacao; // the request number's digits, without "/"
    QString empenho;     // edtEmpenho
    QString ano;         // edtAno
    QString valor;       // edtValor as typed ("1.500,50")
    QString op;          // edtOp
    QDate abertura, retirada, fecharEm;
    // The keys chosen in the combo boxes; null when the box has no choice.
    QVariant idorgao, idexecutor, idtomador, idfinalidade;
    bool solicitacaoMarcada = false; // "Cadastro de Solicitação?"
    bool anular = false;             // "Anular este Empenho?"
};

struct Recusa {
    QString mensagem;
    Campo foco = Campo::Nenhum;
};

// The commitment number's box takes this many digits; it shows a number with leading zeros.
inline constexpr int DigitosEmpenho = 6;
// A commitment number as the boxes and labels show it: six digits with leading zeros; a
// longer number (stored before the box was limited) whole, never cut into another one.
QString textoEmpenho(qint64 empenho);

// The due date: withdrawal + term - 1 days (a term of 1 gives the withdrawal date).
QDate fecharEm(const QDate& retirada, int prazo);

// "#0.00" with a decimal comma: 1500.5 -> "1500,50".
QString formataValor(double valor);
// The value box read back: every "." removed, read with the decimal comma. EConvertError.
double leValor(const QString& texto);

// The look-up answer in the form the boxes take. Every member is converted before any
// box changes, so an answer that does not convert changes nothing (EConvertError).
struct DadosBusca {
    QString op;      // as received
    QString empenho; // six digits
    QString ano;     // decimal digits
    QString valor;   // "#0.00"
    QDate abertura, retirada;
    int idorgao = 0, idexecutor = 0, idtomador = 0, idfinalidade = 0;
};
DadosBusca converte(const EmpenhoWeb& resposta);

// True when the advances list as filtered holds this request number; the list moves to it.
bool solicitacaoListada(TDM& dm, const QString& digitos);

// The save checks 1 to 11 in their order; nullopt when all pass. Checks 2 to 4 run in
// insert mode only; check 4 asks the data server (a refused read throws DataSetError).
std::optional<Recusa> verifica(TDM& dm, bool insercao, const Entrada& e);
// Numbers the database keeps as 32-bit integers (a text that is no whole number, or one
// beyond 2147483647, each told as such), a commitment number of at most six digits, and the
// amount: refused before the process number is drawn, so no number is used up by a save
// that cannot succeed.
std::optional<Recusa> verificaNumeros(const Entrada& e);

// Right before a new commitment's process number is drawn: the department, authoriser, person
// and purpose chosen, looked up on the data server, so that a choice another user removed (or
// whose key changed) uses up no number. The refusal names the first that no longer exists (the
// message of its condition in guarda) with the focus on its box; nothing when all exist, or
// when they cannot be looked up now: the save's own conditions check them again.
std::optional<Recusa> verificaChaves(TDM& dm, const Entrada& e);

// The pending advances (status "A" or "S") of a responsible person, on the whole table.
int pendencias(TDM& dm, qint64 idtomador);

// Field writes; the row is posted, not applied. `hoje` is the annulment date.
void inserir(TDM& dm, const Entrada& e, qint64 processo);
void alterar(TDM& dm, const Entrada& e, const QDate& hoje);

// What an insert or an alteration requires of the database when it is written: the
// department, authoriser, responsible person and purpose chosen in the boxes still exist
// (their rows are held until the advance is written, so that nobody removes them or
// changes their key meanwhile); an alteration also requires the status it was read with.
ChangeGuard guarda(const Entrada& e, bool alteracao);

// Applies the list's cached changes with the save habit; when accepted, the list (read
// again) is positioned on the request. True when accepted. When a key chosen in a box no
// longer exists, the boxes' lists are read again (the user was told which) and
// escolhaDeNovo, when given, is set: the window stays open for another choice. It is set too
// when the save was never sent: the list row is as it was read, the boxes as typed.
bool grava(TDM& dm, const QString& solicitacao, bool* escolhaDeNovo = nullptr);

} // namespace CadastroEmpenho
