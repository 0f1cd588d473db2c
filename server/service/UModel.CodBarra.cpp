/*
 * Maps the barcode model's public properties onto codbarra columns and runs each write through
 * writeRow. columnParams builds the ten shared parameters on each call, so insert and update bind
 * the same names. Update appends chave for its where clause.
 */
#include "UModel.CodBarra.h"

using namespace srv::model;

TModelCodBarra::TModelCodBarra(srv::Conexao conexao) : conexao_(std::move(conexao)) {}

std::string TModelCodBarra::getCodBarra() const
{
    return readTable(conexao_, "select * from codbarra", "codbarra");
}

std::vector<wire::Param> TModelCodBarra::columnParams() const
{
    // TipoJuros is the only column bound as an integer; every other column goes as text.
    return {textParam("cb_registro", Registro), textParam("cb_descricao", Descricao),
            textParam("cb_bloqueio", Bloqueio), textParam("cb_juros", Juros),
            textParam("cb_banco", Banco),       textParam("cb_excessao", Excessao),
            textParam("cb_posicao", Posicao),   intParam("cb_tipojuros", TipoJuros),
            textParam("cb_ativo", Ativo),       textParam("cb_recado", Recado)};
}

bool TModelCodBarra::procCodBarra(int chave, int operacao) const
{
    switch (operacao) {
    case 0:
        return writeRow(conexao_,
                        "insert into codbarra (cb_registro, cb_descricao, cb_bloqueio, cb_juros, cb_banco, cb_excessao,"
                        " cb_posicao, cb_tipojuros, cb_ativo, cb_recado)\n"
                        " values (:cb_registro, :cb_descricao, :cb_bloqueio, :cb_juros, :cb_banco, :cb_excessao,"
                        " :cb_posicao, :cb_tipojuros, :cb_ativo, :cb_recado)",
                        columnParams());
    case 1: {
        auto params = columnParams();
        // Only update adds chave; insert binds the ten column names alone.
        params.push_back(intParam("chave", chave));
        return writeRow(conexao_,
                        "update codbarra set cb_registro = :cb_registro, cb_descricao = :cb_descricao,"
                        " cb_bloqueio = :cb_bloqueio,\n"
                        " cb_juros = :cb_juros, cb_banco = :cb_banco, cb_excessao = :cb_excessao,"
                        " cb_posicao = :cb_posicao, cb_tipojuros = :cb_tipojuros,\n"
                        " cb_ativo = :cb_ativo, cb_recado = :cb_recado where cb_id = :chave",
                        params);
    }
    case 2:
        return writeRow(conexao_, "delete from codbarra where cb_id = :chave", {intParam("chave", chave)});
    default:
        // An empty statement makes writeRow start and then roll back a transaction, so an unknown
        // code such as 3 answers false.
        return writeRow(conexao_, {}, {});
    }
}
