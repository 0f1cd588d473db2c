#pragma once
// The client's free helper routines. They keep no state between calls. One header for
// all of them; the definitions are split by topic (funcoes_*.cpp here, and the grid
// routines, which need widgets, in client/windows/funcoes_janelas.cpp).
// Dates are read and written as dd/mm/yyyy and amounts with a decimal comma and a
// thousands point, whatever the machine's locale.
#include <QDate>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <optional>
#include <stdexcept>
#include <type_traits>

class ClientDataSet;
class QDateTimeEdit;
class QLineEdit;
class QLabel;
class QTableView;
class QWidget;

// A text that does not read as the number or the date asked for.
class EConvertError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// ---- Texts and numbers ----------------------------------------------------------------

// "1.234,56" -> "1234.56": every "." removed, then every "," made ".".
QString LimpaValor(const QString& valor);
// Keeps the digits and commas of pStr, in order.
QString ApenasNumerosStr(const QString& pStr);
// Keeps the decimal digits "0" to "9" of s, in order (dots, hyphens, blanks dropped).
QString SoOsDigitos(const QString& s);
// Fills with blanks up to tam characters; a longer text is cut to its first tam.
QString AjustaStr(const QString& str, int tam);
// Puts "0" in front up to tam characters; a longer text is cut to its first tam.
QString ZeroEsquerda(const QString& str, int tam);
// A box's text read as a 32-bit integer (blanks around and a sign allowed, decimal digits).
// Either the value, or the message that tells the user what is wrong with the box named
// campo: not a whole number ("12a", "4,5", pasted letters) or beyond 2147483647.
struct LeituraInteiro {
    std::optional<int> valor;
    QString erro;
};
LeituraInteiro LeInteiro(const QString& texto, const QString& campo);
// The same, raising EConvertError with that message.
int LeInteiroOuErro(const QString& texto, const QString& campo);
// Fits str to tamanho characters: cut when longer; filled with caracter when shorter, on
// the right for alinhamento "D" and on the left for anything else.
QString FixStr(const QString& str, int tamanho, QChar caracter, QChar alinhamento);
// Inserts the literals of the mask str ("9" = a digit place) into the digits of edt as
// they are typed. Characters of edt beyond the mask's length are kept as they are.
QString Mascara(const QString& edt, const QString& str);

// verdadeiro when condicao holds, else falso (both computed before the call).
template <typename T>
T iif(bool condicao, const T& verdadeiro, const std::type_identity_t<T>& falso)
{
    return condicao ? verdadeiro : falso;
}
QVariant iif(bool condicao, const QVariant& verdadeiro, const QVariant& falso);
inline QString iif(bool condicao, const char* verdadeiro, const char* falso)
{
    return QString::fromUtf8(condicao ? verdadeiro : falso);
}

// The total of amounts as the screens show it, "###,###,##0.00" ("1.234,56"). A sum that
// is no number (infinite or NaN: amounts that no document holds, left by an older import)
// is never formatted: it shows kTotalInvalido, which the screens refuse to close on.
extern const QString kTotalInvalido;
QString TextoTotal(double soma);

// ---- Accents --------------------------------------------------------------------------

// The letter without its accent for the accented vowels of Portuguese and the cedilla,
// keeping its case; every other character unchanged.
QChar RemoverAcento(QChar Key);
QString SemAcento(const QString& palavra);

// ---- Dates ----------------------------------------------------------------------------

// Reads a date written as day/month/year: blanks before each number are skipped, the year
// may be left out (the current year) or written with one or two digits (taken within
// the 100 years from 50 years ago). EConvertError when it is not a date.
QDate StrToDate(const QString& s);
bool TryStrToDate(const QString& s, QDate& date);
// (Dates to text: fmt::dateToStr of the dataset library.)

// A date text to "yyyy-mm-dd". A text not 8 to 10 characters long shows "Data Invalida"
// in a plain message box and gives ""; one that is not a date raises EConvertError.
QString DataParaMySQL(const QString& Data);
// "yyyymmdd" to day, separator, month, separator, year (an empty separator stands for
// "/"); the characters are moved, not checked. Same length check as DataParaMySQL.
QString DataInvertidaParaNormal(const QString& Data, const QString& CaracterSeparacao);
// True when data reads as a date; false for the empty date box "  /  /    ". Never raises.
bool validaData(const QString& data);
// Due-date factor of bank payment forms: whole days from 07/10/1997 to DataVenc,
// truncated toward zero.
int FatorVencimento(const QDateTime& DataVenc);
int FatorVencimento(const QDate& DataVenc);

// ---- Check digits ---------------------------------------------------------------------

// Mod-11 check digit (weights 2..9 from the right, repeating): "0" for a remainder of 0
// or 1, else 11 - remainder. EConvertError on a character that is not a digit.
QString CalculaDV11(const QString& numero_base);
// Check digits of a CPF (11 digits) or a CNPJ (14 digits), on ApenasNumerosStr(Numero).
bool CalculaCnpjCpf(const QString& Numero);

// ---- Cipher of the stored credentials -------------------------------------------------

// Action "C" enciphers, "D" deciphers (exactly these upper-case letters; anything else
// gives ""). An empty Src gives "". The key is the installation's [crypt] key, read at
// every call (EInstallSettings when it is absent or malformed). "D" raises EConvertError
// on a text that is not hexadecimal or is too short.
QString Crypt(const QString& Action, const QString& Src);
// The same with the 40-letter key given.
QString Crypt(const QString& Action, const QString& Src, const QString& key);

// ---- Grids, folders, connection, windows ----------------------------------------------

// The header role through which a grid's model tells DimensionarGrid the declared size
// of a column's field: an int (a text field's length, 0 for numbers and dates); no value
// for a column without a field. The dataset model answers it.
inline constexpr int FieldSizeRole = Qt::UserRole + 0x4d46; // "MF"

// Fits the visible columns of dbg to its viewport, in proportion to their fields' sizes
// plus 15 (1 for a column without a field), starting from each caption's width.
void DimensionarGrid(QTableView* dbg);

// A read-only grid over q: the given fields under the given captions (bold when asked),
// whole rows selected, several at once with Ctrl and Shift.
QTableView* GradeDeConsulta(QWidget* pai, const QString& nome, ClientDataSet* q, const QStringList& campos,
                            const QStringList& titulos, bool titulosNegrito = false);

// The red notice a list shows, hidden until then, while a failed read has left its query
// closed (the text of cadastros::avisoListaFechada).
QLabel* RotuloListaFechada(QWidget* pai);

// Sizes each column of a read-only grid to its caption and its longest text, and gives
// column `resto` exactly the width the others leave (its longest texts cut short where
// that is less), so that the columns fill the grid and a scroll bar appears only when even
// that column's caption does not fit. vazio answers, for a column, a text whose width it
// keeps while the list is empty (the width it shows when filled); none when empty.
// minimos, by column, replaces the caption's width as the least width of a column other
// than resto where given (a window's declared widths).
void AjustaColunasAoConteudo(QTableView* grade, int resto, const std::function<QString(int coluna)>& vazio = {},
                             const QList<int>& minimos = {});
// The same now and again at every resize and show of the grid and every change of its rows.
void AjustaColunasSempre(QTableView* grade, int resto, std::function<QString(int coluna)> vazio = {},
                         QList<int> minimos = {});

// The width a dialog needs for a window manager's title bar to show its whole caption beside
// the window icon, the buttons and the margins (about 120 pixels of them).
int LarguraDoTitulo(const QWidget* janela);

// Lets the box take only backspace and the digits "0" to "9" as typed characters; keys
// that type nothing (arrows, Tab, Delete) still work.
void SoDigitos(QLineEdit* edit);

// Letters typed into edit become upper case (the upper-case text boxes).
void maiusculas(QLineEdit* edit);

// A date box, masked as dd/mm/yyyy or a date editor: a click selects the part clicked (day,
// month or year), so that the digits typed next fill that part, wherever in it the click
// fell. A drag still selects what it covers.
void DigitaNaParteClicada(QLineEdit* data);
void DigitaNaParteClicada(QDateTimeEdit* data);

// Deletes every file directly in aDirectory (hidden ones too); subfolders stay. False at
// the first file that cannot be deleted; true when all went, the folder is empty or it
// does not exist.
bool ClearDirectory(const QString& aDirectory);

// The system's own view of connectivity: some non-loopback interface is up and running
// and carries a default route. Sends nothing over the network.
bool VerificarExisteConexaoComInternet();
// The interfaces that carry a usable default route in the text of /proc/net/route
// (IPv4) or /proc/net/ipv6_route (IPv6).
QStringList defaultRouteInterfaces(const QByteArray& procNetRoute, const QByteArray& procNetIpv6Route);

// Opens a child window in the MDI area at most once: when area already holds a child
// window of any class, answers true and creates nothing; otherwise creates the window with
// factory, stores it in Instance, shows it in the area and answers false.
// Area is QMdiArea (a template parameter so that this header needs no widget header).
template <typename Area, typename Ref, typename Factory>
bool OpenForm(Area* area, Ref& Instance, Factory&& factory)
{
    if (!area->subWindowList().isEmpty())
        return true;
    auto* window = factory();
    Instance = window;
    area->addSubWindow(window)->show();
    return false;
}
template <typename Area, typename T>
bool OpenForm(Area* area, T*& Instance)
{
    return OpenForm(area, Instance, [] { return new T(); });
}

// ---- Amount in words ------------------------------------------------------------------

// The amount in Portuguese words, in reais and centavos ("um mil, um real").
QString valorPorExtenso(double vlr);
