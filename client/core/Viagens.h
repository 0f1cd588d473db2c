#pragma once
// The rules of the trips window: the trip's boxes as plain values, the save checks in their
// order, the field writes of a save and the id of the trip the save inserted, the
// documents of a trip, and the linking of an advance's documents to a trip.
#include "Cadastros.h"
#include "Failure.h"

#include <QDate>
#include <QList>
#include <QString>

class ClientDataSet;
class TDM;

namespace viagens {

struct DadosViagem {
    QString id;        // edtIdViagem
    QString dataIda;   // "Data da Ida", dd/mm/yyyy as typed
    QString dataVolta; // "Data da Volta"
    QString cidades, veiculo, motorista, local, motivo, participantes, obs;
};

// ";" is dropped from what is typed into the seven text boxes.
bool caracterAceito(QChar c);

class CadastroViagem {
public:
    CadastroViagem(TDM& dm, int idSolicitacao);
    ClientDataSet* consulta() const;

    // Today's date in both date boxes, everything else empty.
    DadosViagem limpaDados(const QDate& hoje) const;
    DadosViagem mostraDados() const;
    cadastros::Verificacao verifica(const DadosViagem& d) const;

    // What a save ended with.
    struct Gravacao {
        bool gravado = false; // the data server accepted the row
        int idViagem = 0;     // the trip saved (the new row's id for an insert)
        // Refused because another user changed or deleted the trip meanwhile: the list
        // shows what is stored, and so must the boxes.
        bool alteradoPorOutro = false;
    };
    // Writes the boxes into the current row and saves it ("Registro gravado!!", or "ERRO!! "
    // and the server's text). A new trip is inserted by one statement that answers the id
    // the database gave that very row, so a trip another workstation inserts at the same
    // moment is never taken for it; the trips query is then read again and left on the trip
    // saved. A refused insert leaves the query inserting, so "Gravar" can be tried again;
    // an insert whose answer never came may have been written: the new row is dropped and
    // the list read again (TDM::Conclui), never sent again by itself.
    // An edit is posted and applied as the registers do; a refused one leaves the trips read
    // again and the trip editing, for another "Gravar". Nothing happens when the query is
    // neither inserting nor editing.
    Gravacao gravaDados(const DadosViagem& d);

    // The delete of a trip; its documents stay as they are.
    bool excluir();

private:
    void escreve(const DadosViagem& d);
    // The insert of a new trip; its id, or 0 with erro set.
    int insere(const DadosViagem& d, QString& erro, transport::Failure& falha);

    TDM& dm_;
    int idSolicitacao_;
};

// Opens DM.qPrestContas with the documents of trip idViagem of advance idSolicitacao.
void abreDespesas(TDM& dm, qint64 idSolicitacao, int idViagem);

// ---- Linking documents to trips --------------------------------------------------------

class VinculoDespesas {
public:
    enum class Modo { Vincular = 0, Desvincular = 1 };
    // The window's own query on the data module's connection, owned by owner.
    VinculoDespesas(TDM& dm, QObject* owner);
    ClientDataSet* consulta() const { return q_; }

    // Reads the documents of the advance of the current trip of DM.qViagem: those on other
    // trips (or none) to link, or those on this trip to unlink.
    void carrega(Modo modo);
    Modo modo() const { return modo_; }
    // Writes idviagem of the given rows (0-based) in one apply: the current trip's id to
    // link, 0 to unlink. "Registros vinculados!!" and a re-read, or "ERRO!! " and the
    // server's text. Nothing at all for an empty selection.
    bool processa(QList<int> linhas);

private:
    TDM& dm_;
    ClientDataSet* q_;
    Modo modo_ = Modo::Vincular;
};

} // namespace viagens
