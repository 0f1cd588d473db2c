/*
 * Builds a user's rights text for one module from its single acesso row, and writes one rights row
 * back from the public properties. Both calls reach the database through conexao_, the write by
 * way of writeRow.
 */
#include "UModel.Acesso.h"

using namespace srv::model;

TModelAcesso::TModelAcesso(srv::Conexao conexao) : conexao_(std::move(conexao)) {}

std::string TModelAcesso::Acesso(int id, const std::string& modulo) const
{
    const wire::DataSet rows = conexao_().read("Select * From ACESSO WHERE AC_USUARIO = :usuario AND AC_MODULO = :mod",
                                               {intParam("usuario", id), textParam("mod", modulo)}, kTextOptions);
    if (rows.rows.size() != 1)
        return {};
    const std::string read = textAt(rows, 0, "ac_read");
    if (read != "R")
        return "XXXX";
    // Joined in create, read, update, delete order, so the texts "S", "R", "N", "S" give "SRNS".
    return textAt(rows, 0, "ac_create") + read + textAt(rows, 0, "ac_update") + textAt(rows, 0, "ac_delete");
}

bool TModelAcesso::procAcesso(int chave) const
{
    return writeRow(conexao_,
                    "update Acesso set ac_modulo = :ac_modulo, ac_create = :ac_create, ac_read = :ac_read,"
                    " ac_update = :ac_update, ac_delete = :ac_delete where ac_id = :chave",
                    {textParam("ac_modulo", Modulo), textParam("ac_create", Inserir), textParam("ac_read", Ler),
                     textParam("ac_update", Editar), textParam("ac_delete", Deletar), intParam("chave", chave)});
}
