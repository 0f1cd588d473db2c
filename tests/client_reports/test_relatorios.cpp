// What the client offers to the layouts, without a server: the expense report's and the
// payment form's variables, the report function, and the payment code's positions.
#include "Relatorios.h"

#include <QTest>

using namespace relatorios;

namespace {

// Builds the expense-report screen that every variable test reads. All captions are fixed; only
// the balance, the total and the withheld tax come from the caller. The defaults 1012,34 and 25,50
// are the figures of the PDF tests' first advance.
TelaPrestContas tela(const QString& saldo, const QString& total = QStringLiteral("1012,34"),
                     const QString& iss = QStringLiteral("25,50"))
{
    TelaPrestContas t;
    t.abertura = QStringLiteral("20/02/2024");
    t.retirada = QStringLiteral("01/03/2024");
    t.empenho = QStringLiteral("512/2024");
    t.responsavel = QStringLiteral("ANA SOUZA");
    t.ordenador = QStringLiteral("CARLOS PREFEITO");
    t.orgao = QStringLiteral("SECRETARIA MUNICIPAL DE OBRAS E SE");
    t.cargo = QStringLiteral("DIRETORA");
    t.valor = QStringLiteral("1.000,00");
    t.totalIssqn = iss;
    t.saldo = saldo;
    t.total = total;
    t.finalidade = QStringLiteral("VIAGEM");
    t.fecharEm = QStringLiteral("30/04/2024");
    t.op = QStringLiteral("4455");
    return t;
}

} // namespace

class TesteRelatorios : public QObject {
    Q_OBJECT
private slots:
    // Each row gives the three varied captions, the variable a layout would ask for, and the text
    // expected back. "<sem valor>" marks an invalid QVariant, so missing variables fit in the same
    // string column.
    void variaveisDstUser_data()
    {
        QTest::addColumn<QString>("saldo");
        QTest::addColumn<QString>("total");
        QTest::addColumn<QString>("iss");
        QTest::addColumn<QString>("nome");
        QTest::addColumn<QString>("valor");
        const QString semValor = QStringLiteral("<sem valor>");
        // A negative balance prints as 0,00 and its words as "--". With saldo -12,34 and total
        // 1012,34, nothing is owed back.
        QTest::newRow("saldo negativo") << "-12,34"
                                        << "1012,34"
                                        << "25,50"
                                        << "saldo"
                                        << "0,00";
        QTest::newRow("saldo negativo por extenso") << "-12,34"
                                                    << "1012,34"
                                                    << "25,50"
                                                    << "saldoExtenso"
                                                    << "--";
        QTest::newRow("saldo zero") << "0,00"
                                    << "1000,00"
                                    << "0,00"
                                    << "saldo"
                                    << "0,00";
        // A zero balance is spelled "(zero)", unlike a negative one, which gives "--".
        QTest::newRow("saldo zero por extenso") << "0,00"
                                                << "1000,00"
                                                << "0,00"
                                                << "saldoExtenso"
                                                << "(zero)";
        QTest::newRow("saldo") << "1.234,56"
                               << "0,00"
                               << "0,00"
                               << "saldo"
                               << "1.234,56";
        QTest::newRow("saldo por extenso") << "1.234,56"
                                           << "0,00"
                                           << "0,00"
                                           << "saldoExtenso"
                                           << "(um mil, duzentos e trinta e quatro reais e cinquenta e seis centavos)";
        // The total in words is "--" whenever the total is 0,00, whatever the balance.
        QTest::newRow("total zero") << "1.000,00"
                                    << "0,00"
                                    << "0,00"
                                    << "totalExtenso"
                                    << "--";
        QTest::newRow("total") << "-12,34"
                               << "1012,34"
                               << "0,00"
                               << "totalExtenso"
                               << "(um mil, doze reais e trinta e quatro centavos)";
        QTest::newRow("iss zero") << "0,00"
                                  << "0,00"
                                  << "0,00"
                                  << "totalIssExtenso"
                                  << "--";
        QTest::newRow("iss") << "0,00"
                             << "0,00"
                             << "1.025,50"
                             << "totalIssExtenso"
                             << "(um mil, vinte e cinco reais e cinquenta centavos)";
        // valoriss gives the tax without the thousands dots: 1.025,50 comes back as 1025,50.
        QTest::newRow("iss sem pontos") << "0,00"
                                        << "0,00"
                                        << "1.025,50"
                                        << "valoriss"
                                        << "1025,50";
        QTest::newRow("valor") << "0,00"
                               << "0,00"
                               << "0,00"
                               << "valor"
                               << "1.000,00";
        QTest::newRow("orgao") << "0,00"
                               << "0,00"
                               << "0,00"
                               << "orgao"
                               << "SECRETARIA MUNICIPAL DE OBRAS E SE";
        // Lookups are case-sensitive: "Saldo" gets no value although "saldo" does.
        QTest::newRow("outra caixa") << "0,00"
                                     << "0,00"
                                     << "0,00"
                                     << "Saldo" << semValor;
        QTest::newRow("desconhecida") << "0,00"
                                      << "0,00"
                                      << "0,00"
                                      << "contribuinte" << semValor;
    }
    void variaveisDstUser()
    {
        QFETCH(QString, saldo);
        QFETCH(QString, total);
        QFETCH(QString, iss);
        QFETCH(QString, nome);
        QFETCH(QString, valor);
        // An invalid result is turned into the marker before comparing, so a "<sem valor>" row
        // passes only when valorDstUser returns no value at all.
        const QVariant v = valorDstUser(tela(saldo, total, iss), nome);
        QCOMPARE(v.isValid() ? v.toString() : QStringLiteral("<sem valor>"), valor);
    }

    void variaveisDaGuia()
    {
        const TelaPrestContas t = tela(QStringLiteral("-12,34"));
        // On the payment form, "total" gives the balance (-12,34 here), not the screen's total of
        // 1012,34. contribuinte, endereco, descricao and vencimento come from responsavel, orgao,
        // finalidade and fecharEm.
        QCOMPARE(valorDstUserGuia(t, QStringLiteral("total")).toString(), QStringLiteral("-12,34"));
        QCOMPARE(valorDstUserGuia(t, QStringLiteral("contribuinte")).toString(), QStringLiteral("ANA SOUZA"));
        QCOMPARE(valorDstUserGuia(t, QStringLiteral("endereco")).toString(), t.orgao);
        QCOMPARE(valorDstUserGuia(t, QStringLiteral("descricao")).toString(), QStringLiteral("VIAGEM"));
        QCOMPARE(valorDstUserGuia(t, QStringLiteral("vencimento")).toString(), QStringLiteral("30/04/2024"));
        QCOMPARE(valorDstUserGuia(t, QStringLiteral("op")).toString(), QStringLiteral("4455"));
        // The form's names are case-sensitive too. saldo, though an expense-report variable, is
        // not one of the form's.
        QVERIFY(!valorDstUserGuia(t, QStringLiteral("Total")).isValid());
        QVERIFY(!valorDstUserGuia(t, QStringLiteral("saldo")).isValid());
    }

    // Each code is 44 digits: 0009, a 1, four digits of the due-date factor, ten digits of the
    // amount in centavos, then the same tail in every row. The "longo" row's 123.456.789,01 is
    // 12345678901 centavos, eleven digits, so only 1234567890 is kept.
    void codigoDaGuia_data()
    {
        QTest::addColumn<QString>("vencimento");
        QTest::addColumn<QString>("saldo");
        QTest::addColumn<QString>("codigo");
        // 30/04/2024 is day 9702 after 07/10/1997.
        QTest::newRow("1.234,56") << "30/04/2024"
                                  << "1.234,56"
                                  << "00091970200001234560000001200000000000000001";
        // An amount of 0,00 fills positions 10-19 with zeros while the factor 9702 stays.
        QTest::newRow("zero") << "30/04/2024"
                              << "0,00"
                              << "00091970200000000000000001200000000000000001";
        // A negative balance owes nothing: zeros, never a minus sign in a digit code.
        QTest::newRow("negativo") << "30/04/2024"
                                  << "-12,34"
                                  << "00091970200000000000000001200000000000000001";
        // Over ten digits the amount keeps its first ten.
        QTest::newRow("longo") << "30/04/2024"
                               << "123.456.789,01"
                               << "00091970212345678900000001200000000000000001";
        // 21/02/2025 is 297 days after 30/04/2024, so 9702 + 297 = 9999, the last factor before it
        // starts again.
        QTest::newRow("21/02/2025") << "21/02/2025"
                                    << "1,00"
                                    << "00091999900000001000000001200000000000000001";
        // After 9999 the factor starts again at 1000: 22/02/2025 is 1000, 05/03/2026 is 1376.
        QTest::newRow("22/02/2025") << "22/02/2025"
                                    << "1,00"
                                    << "00091100000000001000000001200000000000000001";
        // 05/03/2026 is 376 days after 22/02/2025 (365 to 22/02/2026, then 11 more), so 1000 + 376
        // = 1376.
        QTest::newRow("05/03/2026") << "05/03/2026"
                                    << "1,00"
                                    << "00091137600000001000000001200000000000000001";
        // The captions of a screen not yet shown: no date, no amount.
        QTest::newRow("sem data") << "-"
                                  << "0,00"
                                  << "00091000000000000000000001200000000000000001";
    }
    // Besides matching the expected digits, every code must be exactly 44 characters, so no row
    // may shift a field by one digit.
    void codigoDaGuia()
    {
        QFETCH(QString, vencimento);
        QFETCH(QString, saldo);
        QFETCH(QString, codigo);
        const QString c = codigoBarrasGuia(vencimento, saldo);
        QCOMPARE(c, codigo);
        QCOMPARE(c.size(), 44);
    }

    void funcaoDoRelatorio()
    {
        // The function name matches in any letter case and takes either a number or a text amount
        // with a decimal comma. 1001 reads "um mil, um real", with the singular real.
        QCOMPARE(rptUserFunction(QStringLiteral("VALORPOREXTENSO"), {1001.0}).toString(),
                 QStringLiteral("um mil, um real"));
        QCOMPARE(rptUserFunction(QStringLiteral("valorporextenso"), {QStringLiteral("12,10")}).toString(),
                 QStringLiteral("doze reais e dez centavos"));
        // An unknown function name and a call with no argument both return an invalid QVariant.
        QVERIFY(!rptUserFunction(QStringLiteral("OUTRAFUNCAO"), {1.0}).isValid());
        QVERIFY(!rptUserFunction(QStringLiteral("VALORPOREXTENSO"), {}).isValid());
    }

    void variaveisDaViagem()
    {
        // Travel-sheet values come back exactly as set, including the blank date mask and the line
        // break, with no trimming or reformatting.
        TelaViagem v;
        v.ida = QStringLiteral("  /  /    ");
        v.motivo = QStringLiteral("REUNIÃO\nNA CAPITAL");
        v.orgao = QStringLiteral("SAUDE");
        QCOMPARE(valorDstUserViagem(v, QStringLiteral("ida")).toString(), QStringLiteral("  /  /    "));
        QCOMPARE(valorDstUserViagem(v, QStringLiteral("motivo")).toString(), QStringLiteral("REUNIÃO\nNA CAPITAL"));
        QCOMPARE(valorDstUserViagem(v, QStringLiteral("orgao")).toString(), QStringLiteral("SAUDE"));
        // Names are case-sensitive here as well, and another screen's name (empenho) has no value.
        QVERIFY(!valorDstUserViagem(v, QStringLiteral("Orgao")).isValid());
        QVERIFY(!valorDstUserViagem(v, QStringLiteral("empenho")).isValid());
    }
};

// Called by main, which runs the returned object through QTest::qExec and then deletes it.
QObject* novoTesteRelatorios()
{
    return new TesteRelatorios;
}

#include "test_relatorios.moc"
