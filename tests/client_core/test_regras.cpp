// The rules of the client's core that need neither a window nor a server: the advances
// list's query, the checks of an expense document, the balance and the refund notice.
#include "DocumentoDespesa.h"
#include "ListaAdiantamentos.h"
#include "PrestacaoContas.h"

#include <QTest>

// Declaring both structs as metatypes lets QTest data columns carry them by value, so the _data
// functions can put whole filters and documents into rows.
Q_DECLARE_METATYPE(FiltroAdiantamentos)
Q_DECLARE_METATYPE(DocumentoDigitado)

namespace {

// Fixed head of every list query: it joins advance to borrower on the borrower's id and binds
// status and year. Each active filter adds one line after it, and an ordering line always closes
// the query.
const QString kBase = QStringLiteral(
    "select adiantamento.*, tomador.nome from adiantamento, tomador where adiantamento.idtomador = tomador.re\n"
    " and status = :pstatus and ano = :pano");

// A valid NF-e access key (its 44th digit is the mod-11 check digit of the first 43).
const QString kChave = QStringLiteral("52060433009911002506550120000007800267301615");

// Returns a document that passes every check: it has a key, and its note date 10/03/2024 lies
// between the withdrawal on 01/03 and the close on 30/04. Number, company name and value are
// filled and the tax flag keeps its default. Each row starts from a fresh copy and breaks only
// what it tests.
DocumentoDigitado documentoCompleto()
{
    DocumentoDigitado d;
    d.comChave = true;
    d.barras = kChave;
    d.data = QStringLiteral("10/03/2024");
    d.retirada = QDate(2024, 3, 1);
    d.fecharEm = QDate(2024, 4, 30);
    d.numero = QStringLiteral("780");
    d.razao = QStringLiteral("PAPELARIA CENTRAL LTDA");
    d.valor = QStringLiteral("1.234,50");
    return d;
}

} // namespace

class TestRegras : public QObject {
    Q_OBJECT
private slots:
    // Each row reuses the same filter object, so a row's expected SQL shows every filter set so
    // far. Purpose goes first and borrower second, so the added lines follow a fixed order.
    // Without a chosen ordering the list is ordered by solicitacao.
    void sqlDaLista_data()
    {
        QTest::addColumn<FiltroAdiantamentos>("filtro");
        QTest::addColumn<QString>("sql");
        FiltroAdiantamentos f;
        QTest::newRow("sem filtros") << f << kBase + QStringLiteral("\n order by solicitacao");
        f.finalidade = 3;
        QTest::newRow("finalidade") << f
                                    << kBase +
                                           QStringLiteral("\n and idfinalidade = :pFinalidade\n order by solicitacao");
        f.tomador = 42;
        f.ordem = FiltroAdiantamentos::Ordem::Responsavel;
        QTest::newRow("finalidade e responsavel, por nome")
            << f
            << kBase + QStringLiteral("\n and idfinalidade = :pFinalidade\n and idtomador = :pTomador\n order by nome");
        // Emptying the optional purpose drops its line from the query while the borrower's line
        // stays.
        f.finalidade.reset();
        f.ordem = FiltroAdiantamentos::Ordem::FecharEm;
        QTest::newRow("responsavel, por fechar em")
            << f << kBase + QStringLiteral("\n and idtomador = :pTomador\n order by fechar_em");
    }
    void sqlDaLista()
    {
        QFETCH(FiltroAdiantamentos, filtro);
        QFETCH(QString, sql);
        // The whole SQL text is compared, so any change in spacing, line breaks or the order of
        // the added conditions fails these rows.
        QCOMPARE(ListaAdiantamentos::sql(filtro), sql);
    }

    void statusEContagem()
    {
        // Each status maps to the one-letter code bound to :pstatus.
        QCOMPARE(ListaAdiantamentos::codigoStatus(FiltroAdiantamentos::Status::Aberto), QStringLiteral("A"));
        QCOMPARE(ListaAdiantamentos::codigoStatus(FiltroAdiantamentos::Status::Fechado), QStringLiteral("F"));
        QCOMPARE(ListaAdiantamentos::codigoStatus(FiltroAdiantamentos::Status::Solicitacao), QStringLiteral("S"));
        QCOMPARE(ListaAdiantamentos::textoContagem(0), QStringLiteral("Registros exibidos: 0"));
        // The count is written as a plain number: 1250 stays "1250", with no thousands separator.
        QCOMPARE(ListaAdiantamentos::textoContagem(1250), QStringLiteral("Registros exibidos: 1250"));
    }

    // Each row breaks the complete document in one or more ways; the first check in the
    // order of the frame answers, with the field to focus.
    void checagensDoDocumento_data()
    {
        QTest::addColumn<DocumentoDigitado>("doc");
        QTest::addColumn<QString>("mensagem"); // empty: accepted
        QTest::addColumn<int>("campo");
        using C = DocumentoDespesa::Campo;
        // Casts the field enum to int to fit the int column, and reads the message as UTF-8
        // because the expected texts have accented letters.
        auto row = [](const char* nome, DocumentoDigitado d, const char* msg, C campo) {
            QTest::newRow(nome) << d << QString::fromUtf8(msg) << int(campo);
        };
        DocumentoDigitado d = documentoCompleto();
        // Accepted rows still fill the field column, but the test returns before reading it.
        row("completo", d, "", C::Barras);

        d = documentoCompleto();
        // A key one digit short gets the "must be informed" message, not the typing error. The
        // cleared number proves that the key is checked before it.
        d.barras = kChave.left(43);
        d.numero.clear(); // a later failure does not speak first
        row("chave curta", d, "Código de barras deve ser informado!!", C::Barras);

        d = documentoCompleto();
        // Keeps all 44 digits but replaces the final 5 with 4, so only the mod-11 check digit is
        // wrong.
        d.barras = kChave.left(43) + QLatin1Char('4');
        row("digito da chave", d, "Erro na digitação do código de barras!!", C::Barras);

        d = documentoCompleto();
        // With the key flag off, the empty barcode is not checked, so a receipt passes.
        d.comChave = false;
        d.barras.clear();
        row("sem chave, recibo", d, "", C::Barras);

        d = documentoCompleto();
        // The masked box's empty text, blanks and separators only, fails as a typing error before
        // any range check.
        d.data = QStringLiteral("  /  /    ");
        row("data vazia", d, "Erro na digitação da data!!", C::Data);

        d = documentoCompleto();
        // 31 February does not parse, so the date fails as typed rather than as out of range.
        d.data = QStringLiteral("31/02/2024");
        row("data impossivel", d, "Erro na digitação da data!!", C::Data);

        d = documentoCompleto();
        // 2024 is a leap year, so 29/02 parses and reaches the range check, where it falls one day
        // before the 01/03 withdrawal.
        d.data = QStringLiteral("29/02/2024");
        row("antes da retirada", d, "Data da nota inferior o da data de retirada!!", C::Data);

        d = documentoCompleto();
        // The lower bound is inclusive: a note dated on the withdrawal day itself passes.
        d.data = QStringLiteral("01/03/2024");
        row("no dia da retirada", d, "", C::Barras);

        d = documentoCompleto();
        // 01/05 is one day after the 30/04 close, so the upper bound rejects it.
        d.data = QStringLiteral("01/05/2024");
        row("depois do fechamento", d, "Data da nota superior ao da data de fechamento!!", C::Data);

        d = documentoCompleto();
        d.data = QStringLiteral("01/05/2024");
        // Null bounds switch off both range checks, so the same 01/05 that failed above passes.
        d.retirada = QDate();
        d.fecharEm = QDate();
        row("sem limites de data", d, "", C::Barras);

        d = documentoCompleto();
        // Both number and company name are empty, and the number's message is the one returned
        // because it is checked first.
        d.numero.clear();
        d.razao.clear();
        row("numero", d, "Campo número do documento deve ser informado!!", C::Numero);

        d = documentoCompleto();
        d.razao.clear();
        d.valor.clear();
        row("razao social", d, "Campo razão social deve ser informado!!", C::Razao);

        d = documentoCompleto();
        d.valor.clear();
        row("valor", d, "Campo valor deve ser informado!!", C::Valor);

        d = documentoCompleto();
        // With the tax flag on and no tax value given, the tax field becomes required.
        d.comIssqn = true;
        row("iss exigido", d, "Campo valor do iss deve ser informado!!", C::Issqn);

        d = documentoCompleto();
        d.issqn.clear(); // the tax box closed: an empty tax is fine
        row("iss fechado", d, "", C::Barras);
    }
    // An empty expected message means checa must return no failure; if it does fail, its text
    // becomes the failure message. Otherwise both the message and the field of the first failure
    // must match.
    void checagensDoDocumento()
    {
        QFETCH(DocumentoDigitado, doc);
        QFETCH(QString, mensagem);
        QFETCH(int, campo);
        const auto falha = DocumentoDespesa::checa(doc);
        if (mensagem.isEmpty()) {
            QVERIFY2(!falha, falha ? qPrintable(falha->mensagem) : "");
            return;
        }
        QVERIFY(falha);
        QCOMPARE(falha->mensagem, mensagem);
        QCOMPARE(int(falha->campo), campo);
    }

    void saldo()
    {
        // The balance is the advance minus what was spent. A negative result such as 100 − 150.5 =
        // −50.5 is kept as is, not clamped at zero.
        QCOMPARE(PrestacaoContas::saldo(1000.0, 250.25), 749.75);
        QCOMPARE(PrestacaoContas::saldo(300.0, 300.0), 0.0);
        QCOMPARE(PrestacaoContas::saldo(100.0, 150.5), -50.5);
    }

    void avisoDeDevolucao()
    {
        // The CNPJ loses its dots, slash and dash (12.345.678/0001-95 becomes 12345678000195),
        // while bank, agency and account appear as typed. Lines are joined with CR LF.
        const InstallSettings::Deposit d{QStringLiteral("BANCO DO BRASIL"), QStringLiteral("1234-5"),
                                         QStringLiteral("98765-0"), QStringLiteral("12.345.678/0001-95")};
        QCOMPARE(PrestacaoContas::avisoDevolucao(d),
                 QStringLiteral("O Saldo não utilizado, bem como o ISS quando houver, deve ser devolvido.\r\n"
                                "Utilize os dados para depósito ou pix usando agência e conta:\r\n"
                                "BANCO DO BRASIL\r\n"
                                "AG: 1234-5    C/C: 98765-0\r\n"
                                "CNPJ: 12345678000195"));
    }
};

// The application object here has no GUI, because these rules need neither widgets nor a display.
QTEST_GUILESS_MAIN(TestRegras)
#include "test_regras.moc"
