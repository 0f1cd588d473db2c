/*
 * Writes one holiday row from Data and Descricao through writeRow, binding Data as a Date
 * parameter in yyyy-mm-dd text.
 */
#include "UModel.Feriados.h"

using namespace srv::model;

// Data starts as the server's local date, so an insert without a date set stores today.
TModelFeriados::TModelFeriados(srv::Conexao conexao) : Data(today()), conexao_(std::move(conexao)) {}

std::string TModelFeriados::getFeriados() const
{
    return readTable(conexao_, "select * from feriados", "feriados");
}

bool TModelFeriados::procFeriados(int chave, int operacao) const
{
    switch (operacao) {
    case 0:
        return writeRow(conexao_, "insert into feriados (fe_data, fe_descricao) values (:fe_data, :fe_descricao)",
                        {dateParam("fe_data", Data), textParam("fe_descricao", Descricao)});
    case 1:
        return writeRow(conexao_,
                        "update feriados set fe_data = :fe_data, fe_descricao = :fe_descricao where fe_id = :chave",
                        {dateParam("fe_data", Data), textParam("fe_descricao", Descricao), intParam("chave", chave)});
    case 2:
        return writeRow(conexao_, "delete from feriados where fe_id = :chave", {intParam("chave", chave)});
    default:
        // Codes other than 0 to 2 reach writeRow with no statement and answer false.
        return writeRow(conexao_, {}, {});
    }
}
