/*
 * Keeps passwords as libsodium Argon2id strings. Writes hash Pass before binding it. Login reads
 * candidate rows by user name and active flag, then verifies each stored hash in process. Each
 * hashing or verifying call first initialises libsodium, and reads and writes go through the
 * shared helpers over conexao_.
 */
#include "UModel.Usuarios.h"

#include <sodium.h>

#include <stdexcept>

using namespace srv::model;

namespace {

void ensureSodium()
{
    // sodium_init returns 0 on first success and 1 when already initialised; only a negative value
    // is a failure, so repeated calls do no harm.
    if (sodium_init() < 0)
        throw std::runtime_error("libsodium could not be initialised");
}

} // namespace

TModelUsuarios::TModelUsuarios(srv::Conexao conexao) : conexao_(std::move(conexao)) {}

std::string TModelUsuarios::hashPassword(const std::string& password)
{
    ensureSodium();
    char out[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str(out, password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                          crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
        throw std::runtime_error("the password could not be hashed (out of memory)");
    // crypto_pwhash_str writes a NUL-terminated string into out, so the std::string ends at the
    // terminator.
    return out;
}

bool TModelUsuarios::verifyPassword(const std::string& stored, const std::string& password)
{
    ensureSodium();
    // Only libsodium's Argon2id strings are hashes; anything else (a legacy clear text
    // included) never matches.
    if (stored.size() >= crypto_pwhash_STRBYTES || stored.rfind(crypto_pwhash_argon2id_STRPREFIX, 0) != 0)
        return false;
    return crypto_pwhash_str_verify(stored.c_str(), password.data(), password.size()) == 0;
}

std::string TModelUsuarios::getUsuarios() const
{
    return readTable(conexao_, "select * from usuarios", "usuarios");
}

bool TModelUsuarios::procUsuarios(int chave, int operacao) const
{
    switch (operacao) {
    case 0:
        return writeRow(conexao_,
                        "insert into usuarios (us_nome, us_user, us_pass, us_ativo)"
                        " values (:us_nome, :us_user, :us_pass, :us_ativo)",
                        {textParam("us_nome", Nome), textParam("us_user", User),
                         textParam("us_pass", hashPassword(Pass)), textParam("us_ativo", Ativo)});
    case 1:
        return writeRow(conexao_,
                        "update usuarios set us_nome = :us_nome, us_user = :us_user, us_pass = :us_pass,"
                        " us_ativo = :us_ativo where us_id = :chave",
                        {textParam("us_nome", Nome), textParam("us_user", User),
                         textParam("us_pass", hashPassword(Pass)), textParam("us_ativo", Ativo),
                         intParam("chave", chave)});
    case 2:
        return writeRow(conexao_, "delete from usuarios where us_id = :chave", {intParam("chave", chave)});
    default:
        return writeRow(conexao_, {}, {});
    }
}

int TModelUsuarios::getLogin() const
{
    // The hash is salted, so the database cannot compare it: select the active rows of
    // that user name and verify each one here.
    const wire::DataSet rows = conexao_().read("Select * From USUARIOS WHERE US_USER = :user and US_ATIVO = :ativo",
                                               {textParam("user", User), textParam("ativo", "S")}, kTextOptions);
    int found = 0;
    int matches = 0;
    // The loop stops at a second match, since two matches already make the answer 0.
    for (std::size_t r = 0; r < rows.rows.size() && matches < 2; ++r) {
        if (verifyPassword(textAt(rows, r, "us_pass"), Pass)) {
            ++matches;
            // intAt throws DbError when us_id is NULL or not whole, which ends the login with an
            // exception.
            found = static_cast<int>(intAt(rows, r, "us_id"));
        }
    }
    return matches == 1 ? found : 0;
}
