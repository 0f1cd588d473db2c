#pragma once
// Barcode settings (table codbarra): the whole table as JSON, and the write of one row.
#include "UModel.Base.h"

#include <string>

class TModelCodBarra {
public:
    explicit TModelCodBarra(srv::Conexao conexao);

    int ID = 0; // kept for callers; the row to change is the operation's chave
    std::string Registro, Descricao, Banco, Juros, Bloqueio, Excessao, Posicao;
    int TipoJuros = 0;
    std::string Ativo, Recado;

    // The whole table as the dataset JSON named "codbarra", or {"Error": ...}.
    std::string getCodBarra() const;
    // operacao 0 insert, 1 update of row chave, 2 delete of row chave; any other code
    // writes nothing and answers false. True after commit, false after rollback.
    bool procCodBarra(int chave, int operacao) const;

private:
    std::vector<wire::Param> columnParams() const;

    srv::Conexao conexao_;
};
