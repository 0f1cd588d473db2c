#pragma once
// Access rights of a user for a module (table acesso): the rights string, and the
// update of one rights row.
#include "UModel.Base.h"

#include <string>

class TModelAcesso {
public:
    explicit TModelAcesso(srv::Conexao conexao);

    int ID = 0; // kept for callers; the row to change is the operation's chave
    std::string Modulo, Inserir, Ler, Editar, Deletar;

    // Rights of user id for modulo: with exactly one rights row, its create, read, update
    // and delete texts joined (a NULL is empty) when the read right is exactly "R",
    // otherwise "XXXX"; with no row or several rows, the empty text. Failures are thrown.
    std::string Acesso(int id, const std::string& modulo) const;
    // Updates rights row chave from the properties; a chave that names no row still
    // commits. True after commit, false after rollback.
    bool procAcesso(int chave) const;

private:
    srv::Conexao conexao_;
};
