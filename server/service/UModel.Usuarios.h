#pragma once
// Users (table usuarios): the whole table as JSON, the write of one row and the login
// check. us_pass holds an Argon2id hash of the password (libsodium's string form), never
// the password itself: the write hashes Pass, the login check verifies Pass against it.
#include "UModel.Base.h"

#include <string>

class TModelUsuarios {
public:
    explicit TModelUsuarios(srv::Conexao conexao);

    int ID = 0; // kept for callers; the row to change is the operation's chave
    std::string Nome, User, Pass;
    std::string Ativo = "S";

    // The whole table as the dataset JSON named "usuarios", or {"Error": ...}; us_pass
    // carries the stored hash.
    std::string getUsuarios() const;
    // operacao 0 insert, 1 update of row chave (all four columns), 2 delete of row chave;
    // any other code writes nothing and answers false. True after commit, false after
    // rollback.
    bool procUsuarios(int chave, int operacao) const;
    // us_id of the one active user ("S") whose us_user is User and whose hash matches
    // Pass; 0 when no row or more than one row matches. Query failures are thrown.
    int getLogin() const;

    // Argon2id hash of a password in libsodium's string form (interactive limits).
    static std::string hashPassword(const std::string& password);
    // Whether password matches a stored hash; a stored text that is no hash never matches.
    static bool verifyPassword(const std::string& stored, const std::string& password);

private:
    srv::Conexao conexao_;
};
