#pragma once
// The commitment rules without a window: a real data server on loopback over its own
// SQLite file (the client data tests' fixture), the client's program folder, the data
// module with its register queries open and the advances list read with a filter, and the
// scripted dialog service. The web service comes from the test support library.
#include "DataServerFixture.h"
#include "Dialogs.h"
#include "ReferenceWebService.h"
#include "UDM.h"
#include "WebServiceStore.h"

#include <memory>

namespace nucleo {

// Registers and advances of the tests. Responsible persons: 101 has three pending advances
// (two "A", one "S"), 102 one, 103 exactly two (one of them in 2023), 104 none.
inline const char* const kDados = R"SQL(
INSERT INTO tomador (re, nome, rg, cpf, funcao, ativo) VALUES
  (101, 'MARIA SILVA', '1', '11111111111', 'ASSESSORA', 'S'),
  (102, 'ANA SOUZA', '2', '22222222222', 'DIRETORA', 'S'),
  (103, 'JOAO PEREIRA', '3', '33333333333', 'MOTORISTA', 'S'),
  (104, 'PAULA LIMA', '4', '44444444444', 'CONTADORA', 'S'),
  (5678, 'RITA BARROS', '5', '55555555555', 'TECNICA', 'S');
INSERT INTO executor (re, nome, rg, cpf, funcao, ativo) VALUES
  (201, 'CARLOS PREFEITO', '3', '33333333333', 'PREFEITO', 'S'),
  (1234, 'VICE PREFEITA', '6', '66666666666', 'VICE', 'S');
INSERT INTO orgao (id, orgao) VALUES (1, 'OBRAS'), (2, 'SAUDE'), (3, 'EDUCACAO');
INSERT INTO finalidade (id, tipo, elemento, lei, materiais, prazo, ativo, planilha) VALUES
  (1, 'VIAGEM', '3.3.90.14', 'LEI 1', 'DIARIAS', 30, 'S', 'S'),
  (2, 'MATERIAL DE CONSUMO', '3.3.90.30', 'LEI 2', 'MATERIAIS', 1, 'S', 'N');
INSERT INTO adiantamento (solicitacao, empenho, processo, idorgao, idexecutor, idtomador, idfinalidade, abertura,
  retirada, fechar_em, fechamento, datadev, anulado, status, ano, op, devolucao, valor, web) VALUES
  (2024000001, 512, 7, 1, 201, 102, 1, '2024-02-20', '2024-03-01', '2024-03-30', NULL, NULL, 'N', 'A', 2024, '4455', 0, 1000, 1),
  (2024000002, 513, 8, 2, 201, 101, 2, '2024-02-21', '2024-03-02', '2024-03-02', NULL, NULL, 'N', 'A', 2024, '4456', 0, 1500, 0),
  (2024000003, 0, 9, 2, 201, 101, 1, '2024-02-22', NULL, NULL, NULL, NULL, 'N', 'S', 2024, '0', 0, 300, 0),
  (2024000004, 600, 10, 1, 201, 102, 1, '2024-01-10', '2024-01-15', '2024-02-13', '2024-02-16', NULL, 'N', 'F', 2024, '4457', 0, 200, 1),
  (2024000005, 601, 11, 3, 201, 103, 1, '2024-01-11', '2024-01-16', '2024-02-14', NULL, NULL, 'N', 'A', 2024, '4458', 0, 100, 0),
  (2023000001, 100, 1, 1, 201, 101, 1, '2023-05-10', '2023-05-11', '2023-06-09', NULL, NULL, 'N', 'A', 2023, '77', 0, 900, 0),
  (2023000002, 0, 2, 1, 201, 103, 1, '2023-05-12', NULL, NULL, NULL, NULL, 'N', 'S', 2023, '0', 0, 800, 0);
INSERT INTO processo (ano, sequencia) VALUES (2023, 2), (2024, 11);
)SQL";

// The web service's base URL, as Config.ini holds it.
inline QString urlDe(const testsupport::ReferenceWebService& ws)
{
    return QString::fromStdString(ws.url());
}

// The look-up answer of the worked example: 1500.5, 05/03/2024, commitment 123.
inline webservice::Empenho empenhoExemplo()
{
    webservice::Empenho e;
    e.id = "2024000123";
    e.empenho = "123";
    e.op = "456";
    e.idorgao = "3";
    e.idexecutor = "1234";
    e.idtomador = "5678";
    e.idfinalidade = "1";
    e.valor = "1500.5";
    e.abertura = "2024-03-05";
    e.retirada = "2024-03-10";
    e.ano = "2024";
    return e;
}

class Nucleo {
public:
    Nucleo()
    {
        servidor.exec(QString::fromUtf8(kDados));
        pasta.writeConfigFor(servidor);
        dm = std::make_unique<TDM>();
        for (ClientDataSet* q : {dm->qOrgao, dm->qExecutor, dm->qTomador, dm->qFinalidade})
            q->open();
        abreLista(QStringLiteral("A"), 2024);
    }

    // The advances list as the advances window reads it for a status and a year.
    void abreLista(const QString& status, int ano)
    {
        ClientDataSet* q = dm->qAdiantamento;
        q->close();
        q->setSql(QStringLiteral("select adiantamento.*, tomador.nome from adiantamento, tomador "
                                 "where adiantamento.idtomador = tomador.re and status = :pstatus and ano = :pano "
                                 "order by solicitacao"));
        q->paramByName(QStringLiteral("pstatus"))->setAsString(status);
        q->paramByName(QStringLiteral("pano"))->setAsInteger(ano);
        q->open();
    }

    Dialogs::ScriptedScope dialogos;
    clienttest::DataServer servidor;
    clienttest::ClientFolder pasta;
    std::unique_ptr<TDM> dm;
};

} // namespace nucleo
