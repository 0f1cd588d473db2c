#pragma once
// The process number of a new advance: the next number of its year in the table
// `processo`, drawn in one statement on the data server, so that two workstations that
// register advances of the same year at the same moment never get the same number.
#include "SqlConnection.h"

#include <QString>

#include <stdexcept>

namespace transport {
class PoolerConnection;
}

// A draw that the data server refused, or no connection to it; what() is the server's
// (or the transport's) text.
// Carries how the data server's side failed (refused, not reached, no answer).
class ErroNumeroProcesso : public transport::PoolerError {
public:
    using transport::PoolerError::PoolerError;
};

namespace NumeroProcesso {

// Draws and stores the next process number of `ano` and answers it: 1 for the first of a
// year, whose counter row it creates. Each draw is its own transaction on the server; a
// draw that collides with a concurrent one is tried again (a bounded number of times).
// Throws ErroNumeroProcesso.
qint64 sorteia(transport::PoolerConnection& conexao, int ano);

// What the user reads of a failed draw. A draw whose answer never came (and whose fate the
// server could not tell) may have used its number: the user hears so, and that a new try
// takes the next number; every other failure is told by its cause.
QString mensagemFalha(const ErroNumeroProcesso& e);

// True when the server's text reports a collision with a concurrent transaction (Firebird's
// update conflict, lock conflict or duplicate key, SQLite's busy database or unique key).
bool colisao(const QString& erro);
// The pause before the next try of a collided statement, growing with the try's number and
// spread apart at random so that the colliding workstations do not meet again at once.
void espera(int tentativa);

} // namespace NumeroProcesso
