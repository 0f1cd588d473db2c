#pragma once
// The 44-digit access key of an electronic fiscal document (NF-e, NFC-e, SAT coupon):
// the key checks, the parts of the key the expense-document frame reads, the issuer's
// name from the public CNPJ look-up, and the tax authority's consultation pages.
//
// The expense-document frame calls, on Enter in its key box:
//     ChaveAcesso::buscaNomeCNPJ(mskBarras->text(), {mskBarras, cbxTipo, edtNome, edtNumero});
// and, for "Consultar Nota" on the document selected in its list:
//     ChaveAcesso::mnConsultarNf(q->fieldByName("tipodoc")->asString(), q->fieldByName("barras")->asString());
#include "DocumentoDespesa.h"

#include <QString>
#include <QUrl>

#include <optional>
#include <stdexcept>

class QComboBox;
class QLineEdit;
class QWidget;

namespace ChaveAcesso {

inline constexpr int Tamanho = DocumentoDespesa::TamanhoChave;

// Indexes of the expense-document type box that a key selects.
inline constexpr int TipoSATe = 0;
inline constexpr int TipoNFe = 1;
inline constexpr int TipoNFCe = 2;

// The two key checks of the document's save: the warning to show, or nullopt when the
// key passes. "Código de barras deve ser informado!!" for an empty or short key,
// "Erro na digitação do código de barras!!" for a wrong check digit. A non-digit among
// the first 43 characters raises EConvertError (CalculaDV11's conversion error).
std::optional<QString> verificaChave(const QString& chave);

// Positions 7 to 20: the issuer's CNPJ.
QString cnpjEmitente(const QString& chave);
// Positions 21 to 22: the model code ("55" NF-e, "59" SAT-e, "65" NFC-e).
QString modelo(const QString& chave);
// The type box index for a model code; nullopt for any other code (the type stays).
std::optional<int> tipoPorModelo(const QString& modelo);
// The document number with its leading zeros: positions 32 to 37 when tipo is "SAT-e",
// positions 26 to 34 otherwise.
QString numeroDocumento(const QString& chave, int tipo);

// A CNPJ look-up that did not bring an answer: no connection, an HTTP error status, or
// an answer that is not a JSON object. what() says which, for the error box.
class ECNPJLookup : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// GET baseUrl + "/v1/cnpj/" + the 14 digits, Accept "application/json"; the member
// "nome" of the answer ("" when the answer has none). The service's base URL is the
// installation's [consulta] cnpj_url when baseUrl is empty.
QString consultaNomeCNPJ(const QString& cnpj, const QString& baseUrl = {});

struct ResultadoBusca {
    std::optional<int> tipo; // the type the key's model selects; nullopt: keep the current one
    QString nome;            // the issuer's name, cut to the 100 characters of razaosocial
    QString numero;          // the document number for the type the box then shows
};

// The look-up of a key that passed verificaChave: the type from the model code, the name
// from the CNPJ service (the busy cursor shown meanwhile) and the number for the
// resulting type. Throws ECNPJLookup when the service gives no answer; nothing is
// returned then, so the caller's boxes stay as they were.
ResultadoBusca buscaNomeCNPJ(const QString& chave, int tipoAtual, const QString& baseUrl = {});

// The frame's boxes that the look-up reads and fills.
struct CaixasChave {
    QWidget* barras = nullptr;   // the key box: it gets the focus when a check fails
    QComboBox* tipo = nullptr;   // the document type box (TipoSATe, TipoNFe, TipoNFCe, ...)
    QLineEdit* nome = nullptr;   // the issuer's name
    QLineEdit* numero = nullptr; // the document number
};
// Enter in the key box, on the key's digits: nothing for a type past "NFC-e"; a key that
// fails a check gets its warning ("Aviso" box) and the focus, and the service is not
// asked; otherwise the type (set with the box's signals blocked, so the frame's type rule
// does not run), the name and the number are filled. True when the boxes were filled.
// Throws ECNPJLookup when the service gives no answer (the boxes stay as they were), and
// EConvertError for a skipped position inside the key.
bool buscaNomeCNPJ(const QString& chave, const CaixasChave& caixas, const QString& baseUrl = {});

// The consultation page of a stored document, by its tipodoc.
struct Consulta {
    QUrl url;
    bool copiaChave = false; // NFC-e: the key goes to the clipboard, not into the URL
};
// nullopt for a type without a public consultation page (CF-e, REC, DOC, NF-PS).
std::optional<Consulta> consultaPara(const QString& tipodoc, const QString& barras);

// "Consultar Nota": an empty key gives the plain box "Nenhum código de barras foi
// cadastrado neste registro!!"; an NFC-e key is put on the clipboard with the three-line
// warning; then the page opens in the desktop's browser. A type without a page gets an
// information box naming the type.
void mnConsultarNf(const QString& tipodoc, const QString& barras);

} // namespace ChaveAcesso
