#pragma once
// The advances window and the expense-document frame against a real data server on
// loopback over its own SQLite file, with the client's program folder (Config.ini and the
// installation settings), the data module, and a main window that is never shown (it
// holds the user label, the level and the overdue check). Questions and messages go to
// the scripted dialog service.
#include "DataServerFixture.h"
#include "Dialogs.h"
#include "FonteTahoma.h"
#include "MorlidexApplication.h"
#include "UAdiantamento.h"
#include "UDM.h"
#include "UFramePrestContas.h"
#include "UMain.h"
#include "WindowTestHelpers.h"
#include "uFuncoes.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTableView>
#include <QTest>
#include <QTimer>

#include <memory>

namespace advtest {

// A valid NF-e access key (model 55); its issuer's CNPJ is kCnpjChave.
inline const QString kChaveNFe = QStringLiteral("52060433009911002506550120000007800267301615");
inline const char* kCnpjChave = "33009911002506";

class Ambiente {
public:
    explicit Ambiente(const QString& cnpjUrl = QStringLiteral("http://127.0.0.1:9"))
    {
        servidor.exec(QStringLiteral(R"SQL(
INSERT INTO tomador (re, nome, rg, cpf, funcao, ativo) VALUES
  (101, 'MARIA SILVA', '1', '11111111111', 'ASSESSORA', 'S'),
  (102, 'ANA SOUZA', '2', '22222222222', 'DIRETORA', 'S');
INSERT INTO executor (re, nome, rg, cpf, funcao, ativo) VALUES (201, 'CARLOS PREFEITO', '3', '33333333333', 'PREFEITO', 'S');
INSERT INTO orgao (id, orgao) VALUES (1, 'SECRETARIA MUNICIPAL DE OBRAS E SERVIÇOS'), (2, 'SAUDE');
INSERT INTO finalidade (id, tipo, elemento, lei, materiais, prazo, ativo, planilha) VALUES
  (1, 'VIAGEM', '3.3.90.14', 'LEI 1', 'DIARIAS', 30, 'S', 'S'),
  (2, 'MATERIAL DE CONSUMO', '3.3.90.30', 'LEI 2', 'MATERIAIS', 30, 'S', 'N');
INSERT INTO adiantamento (solicitacao, empenho, processo, idorgao, idexecutor, idtomador, idfinalidade, abertura,
  retirada, fechar_em, fechamento, datadev, anulado, status, ano, op, devolucao, valor, web) VALUES
  (2024000001, 512, 7, 1, 201, 102, 1, '2024-02-20', '2024-03-01', '2024-04-30', NULL, NULL, 'N', 'A', 2024, '4455', 0, 1000, 1),
  (2024000002, 513, 8, 2, 201, 101, 2, '2024-02-21', '2024-03-02', '2024-03-31', NULL, NULL, 'N', 'A', 2024, '4456', 0, 1500, 0),
  (2024000003, 0, 9, 2, 201, 101, 1, '2024-02-22', NULL, NULL, NULL, NULL, 'N', 'S', 2024, NULL, 0, 300, 0),
  (2024000004, 600, 10, 1, 201, 102, 1, '2024-01-10', '2024-01-15', '2024-02-15', '2024-02-16', '2024-02-16', 'N', 'F', 2024, '4457', -50, 200, 1),
  (2024000005, 601, 11, 1, 201, 999, 1, '2024-01-10', '2024-01-15', '2024-02-15', NULL, NULL, 'N', 'A', 2024, NULL, 0, 100, 0),
  (2023000001, 100, 1, 1, 201, 101, 1, '2023-05-10', '2023-05-11', '2023-06-11', NULL, NULL, 'N', 'A', 2023, NULL, 0, 900, 0);
)SQL"));
        pasta.writeConfig(QStringLiteral("[servidor]\nip=127.0.0.1\nport=%1\nuser=%2\npass=%3\n"
                                         "[ftp]\nhost=127.0.0.1\nport=2121\n[report]\ndir=/tmp/relatorios/\n")
                              .arg(servidor.port())
                              .arg(clienttest::ClientFolder::cipher(QString::fromStdString(servidor.user())),
                                   clienttest::ClientFolder::cipher(QString::fromStdString(servidor.password()))));
        clienttest::writeText(pasta.path() + QStringLiteral("/Morlidex.install.ini"),
                              QStringLiteral("[crypt]\nkey=%1\n[devolucao]\nbanco=BANCO DO BRASIL\nagencia=1234-5\n"
                                             "conta=98765-0\ncnpj=12.345.678/0001-95\n[consulta]\ncnpj_url=%2\n")
                                  .arg(QString::fromLatin1(clienttest::kCryptKey), cnpjUrl));
        dm = std::make_unique<TDM>();
        principal = std::make_unique<TfrmMain>();
        principal->lblUser->setText(QStringLiteral("OPERADOR"));
        principal->setNivel(QStringLiteral("1"));
        TfrmAdiantamento::setHoje(QDate(2024, 6, 15));
    }
    ~Ambiente()
    {
        if (janela) {
            Sair = true;
            delete janela.data();
        }
        principal.reset();
        dm.reset();
        TfrmAdiantamento::setHoje(QDate());
    }

    // The advances window, shown (its list read) on its own.
    TfrmAdiantamento& abre()
    {
        janela = new TfrmAdiantamento();
        janela->resize(1280, 800);
        janela->show();
        return *janela;
    }

    // Opens the expense report of the listed advance with this request number.
    void abrePrestContas(qint64 solicitacao)
    {
        QVERIFY(DM->qAdiantamento->locate(QStringLiteral("solicitacao"), solicitacao));
        QTest::mouseClick(janela->btnVer, Qt::LeftButton);
        QCOMPARE(janela->telas->currentWidget(), janela->pnlCadastro);
    }

    Dialogs::ScriptedScope dialogos;
    clienttest::DataServer servidor;
    clienttest::ClientFolder pasta;
    std::unique_ptr<TDM> dm;
    std::unique_ptr<TfrmMain> principal;
    QPointer<TfrmAdiantamento> janela;
};

using clienttest::digita;
using clienttest::excecoes;
using clienttest::salvaPng;

} // namespace advtest

// The tests run under the client's own application object, so that an error leaving a
// handler ends where it ends in the program, and in the font the program loads.
#define ADVANCES_TEST_MAIN(TestClass)                                                                                  \
    int main(int argc, char** argv)                                                                                    \
    {                                                                                                                  \
        MorlidexApplication app(argc, argv);                                                                           \
        CarregarFonteTahoma();                                                                                         \
        TestClass t;                                                                                                   \
        return QTest::qExec(&t, argc, argv);                                                                           \
    }
