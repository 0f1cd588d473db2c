#pragma once
// The rules of the process information window (TfrmInfoProcesso): what it shows of the
// current advance, when it offers the export, and the export itself to the web service
// (update when the service holds the request number, insert otherwise, then `web` := 1).
#include "EmpenhosWeb.h"
#include "UDM.h"

#include <QString>

class ClientDataSet;

namespace InfoProcesso {

// The value labels and the window's states, from the current row of the advances list.
struct Dados {
    QString solicitacao, abertura, empenho, ano, processo, responsavel, orgao, ordenador, finalidade, valor;
    QString op, retirada, fecharEm;
    QString titulo;                     // the group's caption
    QString rotuloAbertura;             // "Abertura:" or "Solicitado em:"
    bool solicitacaoSemEmpenho = false; // a request: OP, withdrawal and due date hidden
    bool fechado = false;               // "EMPENHO FECHADO"
    bool anulado = false;               // "EMPENHO ANULADO"
    bool exportar = false;              // "Exportar Dados" shown
};
// `nivel` is the user's access level: only "1" may export.
Dados le(const ClientDataSet& adiantamento, const QString& nivel);

// The body of the update and the insert, from the labels shown and the current row.
EmpenhosWeb::Corpo corpo(const Dados& d, const ClientDataSet& adiantamento);

enum class Envio {
    Alterado, // the service held it: update confirmed
    Incluido, // insert confirmed
    Recusado  // anything else: `mensagem` tells the user
};
struct Resultado {
    Envio envio = Envio::Recusado;
    QString mensagem; // for Recusado: what failed and what to do, the technical text after it
    // The advance is to be marked as sent (`web` := 1): after a confirmed insert, and after a
    // confirmed update of one not marked yet (the answer of its insert was lost).
    bool marcar = false;
};
// Looks the request number up and sends the update or the insert. Success is only the
// service's answer of success (EmpenhosWeb::Resposta::confirma); an error status, an empty
// or foreign body, no connection or a time-out is Recusado, and nothing may be marked as
// sent then. A look-up that fails sends nothing. Never throws for the transport. `base` is
// the web service's URL.
Resultado envia(EmpenhosWeb::Cliente& cliente, const QString& base, const Dados& d, const ClientDataSet& adiantamento);

// `web` := 1 on the current advance, posted and saved by the one place that decides what
// follows ("Registro gravado!!" once accepted); the list is not read again then.
TDM::Gravacao marcaWeb(TDM& dm);

} // namespace InfoProcesso
