#pragma once
// The columns of an exchange file of trips, as the sender's program writes them.
#include "ExchangeFile.h"

namespace testsupport {

inline QVector<exchange::Column> colunasViagens()
{
    return {{"id", exchange::DataType::Int32, 0, true},
            {"idsolicitacao", exchange::DataType::Int32},
            {"dtsaida", exchange::DataType::Date},
            {"dtchegada", exchange::DataType::Date},
            {"cidades", exchange::DataType::AnsiString, 200},
            {"local", exchange::DataType::Memo},
            {"veiculo", exchange::DataType::AnsiString, 100},
            {"motivo", exchange::DataType::Memo},
            {"motorista", exchange::DataType::AnsiString, 50},
            {"participantes", exchange::DataType::Memo},
            {"obs", exchange::DataType::Memo}};
}

} // namespace testsupport
