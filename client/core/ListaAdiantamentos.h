#pragma once
// The advances list of the advances window: the filters the user set, the query they
// make (with bound parameters) and the count shown above the grid.
#include "Failure.h"

#include <QString>
#include <QtGlobal>

#include <optional>

class TDM;

struct FiltroAdiantamentos {
    // In the order of the status and order boxes.
    enum class Status { Aberto, Fechado, Solicitacao };
    enum class Ordem { Solicitacao, Responsavel, FecharEm };

    Status status = Status::Aberto;
    std::optional<int> ano;           // none: no year matches and the list stays empty
    std::optional<qint64> finalidade; // idfinalidade; none: every purpose
    std::optional<qint64> tomador;    // idtomador; none: every person
    Ordem ordem = Ordem::Solicitacao;
};

class ListaAdiantamentos {
public:
    explicit ListaAdiantamentos(TDM& dm) : dm_(dm) {}

    // "A", "F" or "S", as the status column holds it.
    static QString codigoStatus(FiltroAdiantamentos::Status status);
    // The list's SQL: only the clauses of the filters that are set, values as parameters.
    static QString sql(const FiltroAdiantamentos& filtro);
    static QString textoContagem(int registros); // "Registros exibidos: n"

    // The outcome of a read: on failure the list stays closed (no row shown) and `erro`
    // holds the technical text (the data server's or the transport's).
    struct Leitura {
        bool ok = true;
        QString erro;
        transport::Failure falha; // how the read failed (the transport's code, the status)
    };
    // Reads the list into the data module's qAdiantamento (closed first).
    Leitura abre(const FiltroAdiantamentos& filtro);
    // Reads the open list again, back on the same advance (the same row number when it is gone).
    Leitura releia();
    int contagem() const;

    // What the user reads when the list could not be read: what failed, what to do, then
    // the technical text.
    static QString textoFalha(const Leitura& leitura);

private:
    TDM& dm_;
};
