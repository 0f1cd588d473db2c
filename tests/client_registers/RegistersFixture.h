#pragma once
// The register windows and their rules against a real data server on loopback over its own
// SQLite file, with the client's program folder and data module. Questions and messages go
// to the scripted dialog service.
#include "DataServerFixture.h"
#include "Dialogs.h"
#include "UDM.h"
#include "WindowTestHelpers.h"

#include <memory>

namespace regtest {

// Valid CPFs (check digits right) and one with a wrong last digit.
inline const QString kCpfValido = QStringLiteral("52998224725");
inline const QString kCpfValido2 = QStringLiteral("11144477735");
inline const QString kCpfDigitoErrado = QStringLiteral("52998224726");

class Ambiente {
public:
    Ambiente()
    {
        servidor.exec(QStringLiteral(R"SQL(
INSERT INTO tomador (re, nome, rg, cpf, funcao, ativo) VALUES
  (101, 'MARIA SILVA', '1', '11111111111', 'ASSESSORA', 'S'),
  (102, 'ANA SOUZA', '2', '22222222222', 'DIRETORA', 'S'),
  (103, 'JOÃO PEREIRA', '3', '33333333333', 'MOTORISTA', 'F'),
  (104, 'MARCOS LIMA', '4', '44444444444', 'AUXILIAR', 'S');
INSERT INTO executor (re, nome, rg, cpf, funcao, ativo) VALUES (201, 'CARLOS PREFEITO', '3', '52998224725', 'PREFEITO', 'S');
INSERT INTO orgao (id, orgao) VALUES (1, 'OBRAS'), (2, 'SAUDE'), (3, 'CULTURA');
INSERT INTO finalidade (id, tipo, elemento, lei, materiais, prazo, ativo, planilha) VALUES
  (1, 'VIAGEM', '33901400', 'LEI 1', 'DIARIAS', 30, 'S', 'S'),
  (2, 'MATERIAL DE CONSUMO', '33903000', 'LEI 2', 'MATERIAIS', 30, 'S', 'N');
INSERT INTO adiantamento (solicitacao, empenho, processo, idorgao, idexecutor, idtomador, idfinalidade, abertura,
  retirada, fechar_em, fechamento, datadev, anulado, status, ano, op, devolucao, valor, web) VALUES
  (2024000001, 512, 7, 1, 201, 102, 1, '2024-02-20', '2024-03-01', '2024-04-30', NULL, NULL, 'N', 'A', 2024, '4455', 0, 1000, 1);
)SQL"));
        pasta.writeConfigFor(servidor);
        dm = std::make_unique<TDM>();
    }

    QString sql(const QString& consulta) const { return servidor.scalar(consulta); }

    Dialogs::ScriptedScope dialogos;
    clienttest::DataServer servidor;
    clienttest::ClientFolder pasta;
    std::unique_ptr<TDM> dm;
};

using clienttest::digita;
using clienttest::excecoes;
using clienttest::salvaPng;

} // namespace regtest
