#pragma once
// Holidays (table feriados): the whole table as JSON, and the write of one row.
#include "UModel.Base.h"

#include <chrono>
#include <string>

class TModelFeriados {
public:
    explicit TModelFeriados(srv::Conexao conexao);

    int ID = 0; // kept for callers; the row to change is the operation's chave
    std::chrono::year_month_day Data;
    std::string Descricao;

    // The whole table as the dataset JSON named "feriados", or {"Error": ...}.
    std::string getFeriados() const;
    // operacao 0 insert, 1 update of row chave, 2 delete of row chave; any other code
    // writes nothing and answers false. True after commit, false after rollback.
    bool procFeriados(int chave, int operacao) const;

private:
    srv::Conexao conexao_;
};
