#pragma once
// Before a write that rests on what a screen shows of an advance (saving or deleting one of
// its documents, closing or reopening its expense report), the advance is read again from
// the data server: another user may have closed, reopened or deleted it, or changed its
// documents, since the screen was filled. The answer says whether the write may go on and,
// when not, the text the user reads (what happened, that nothing was written, what to do).
#include "ClientDataSet.h"

#include <QString>
#include <QtGlobal>

class TDM;

namespace ConferenciaAdiantamento {

enum class Resultado {
    Confere,           // the database holds what the screen shows: go on
    Desconhecido,      // the screen no longer knows its advance (the list could not be read)
    Excluido,          // no such advance any more
    Encerrado,         // closed by another user while the screen shows it open
    Reativado,         // reopened by another user while the screen shows it closed
    Alterado,          // its status changed otherwise
    DocumentosMudaram, // its documents are not those on the screen
    SemResposta        // the data server did not answer or refused the read
};

struct Conferencia {
    Resultado resultado = Resultado::Confere;
    QString texto; // empty when it matches
    bool confere() const { return resultado == Resultado::Confere; }
};

// The advance a document saved now belongs to: `solicitacao` of the current row of
// dm.qAdiantamento, as long as the documents on screen were read for that same advance
// (the documents query's parameter `psolicitacao`, when it has one). 0 when it is unknown:
// the list is closed or empty, or its current row is another advance.
qint64 SolicitacaoDosDocumentos(TDM& dm);

// The status of the advance as the list row that the screen was filled from holds it.
QString StatusDaLista(TDM& dm);

// Reads the advance again and compares its status with `statusNaTela` (StatusDaLista: the
// state the screen shows). With `documentos`, the documents the screen holds (count and sum of `valordoc`)
// must also be those of the database, as a closing writes a refund worked out from them.
Conferencia Conferir(TDM& dm, qint64 solicitacao, const QString& statusNaTela,
                     const ClientDataSet* documentos = nullptr);

QString TextoDesconhecido();
// The refusal of a write that rests on documents another user changed meanwhile.
QString TextoDocumentosMudaram();

// The condition of a document's save or delete: its advance still exists with the status the
// screen shows, checked by the data server when the document is written (the advance's row
// is held until then, so that nobody closes it meanwhile).
SaveCondition AdiantamentoNoStatus(qint64 solicitacao, const QString& status);

} // namespace ConferenciaAdiantamento
