// The shipped layouts printed from the windows against a real data server: the expense
// report, the requisition with its payment form, the service-tax report window and the
// travel sheet, written to PDF (instead of the preview) and read back with pdftotext.
// With MORLIDEX_REPORT_PDFS set, each PDF is also kept in that folder.
#include "AdvancesFixture.h"
#include "ReportTestSupport.h"

#include "Relatorios.h"
#include "ReportPreview.h"
#include "UDM.h"
#include "URelIss.h"
#include "URelatorios.h"

#include <QApplication>
#include <QDateEdit>
#include <QFile>
#include <QLineEdit>
#include <QPageLayout>
#include <QPageSize>
#include <QPdfWriter>
#include <QTemporaryDir>

using namespace advtest;
using reporttest::squeezed;

namespace {

// Layout folder of the source tree, fixed at compile time. The trailing slash is needed because
// dirRelatorio is followed directly by the layout's file name, as the missing-layout test shows
// with path + "/PrestContas.fr3".
const QString kLayouts = QStringLiteral(MORLIDEX_SOURCE_DIR "/client/reports/");

void insereDoc(Ambiente& a, qint64 solicitacao, const QString& data, const QString& numero, const QString& tipo,
               const QString& razao, const QString& barras, double valor, double iss = 0, int viagem = 0)
{
    a.servidor.exec(
        QStringLiteral("INSERT INTO prestcontas (idsolicitacao, datadoc, numerodoc, tipodoc, razaosocial, "
                       "barras, valordoc, idviagem, valorissqn) VALUES (%1, '%2', '%3', '%4', '%5', '%6', %7, "
                       "%8, %9)")
            .arg(solicitacao)
            .arg(data, numero, tipo, razao, barras)
            .arg(valor, 0, 'f', 2)
            .arg(viagem)
            .arg(iss, 0, 'f', 2));
}

// Every report shown goes to a PDF of the test's folder; its pages are read back.
class Captura {
public:
    // Installs the hook that receives every prepared report instead of the preview. It also fixes
    // the printing moment at 05/03/2024 14:07:09, so printed dates such as "Quimbarela, 05 de
    // março de 2024" and the tax report's timestamp are predictable.
    Captura()
    {
        relatorios::definirMostraPreparado([this](report::PreparedReport r, const QString& titulo, QWidget*) {
            // The pre-increment names the files 1.pdf, 2.pdf and so on, so each shown report keeps
            // its own file; mostrados both counts shows and numbers the files.
            const QString pdf = dir_.filePath(QStringLiteral("%1.pdf").arg(++mostrados));
            r.exportPdf(pdf);
            preparado = r;
            titulos << titulo;
            // paginas is replaced on every show, so after several reports it holds only the last
            // one's pages.
            paginas = reporttest::pdfPages(pdf);
            const QString guarda = qEnvironmentVariable("MORLIDEX_REPORT_PDFS");
            if (!guarda.isEmpty()) {
                const QString copia = QStringLiteral("%1/%2-%3.pdf").arg(guarda, titulo).arg(mostrados);
                // QFile::copy does not overwrite an existing file, so a copy left from an earlier
                // run is removed first.
                QFile::remove(copia);
                QFile::copy(pdf, copia);
                // And as "Imprimir" prints it on a sheet set up as landscape.
                QPdfWriter deitada(QStringLiteral("%1/%2-%3-paisagem.pdf").arg(guarda, titulo).arg(mostrados));
                // A4 landscape with no margins at 1200 dpi, drawn through the report's print call
                // rather than exportPdf.
                deitada.setResolution(1200);
                deitada.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Landscape, QMarginsF()));
                r.print(deitada, true, true);
            }
        });
        relatorios::definirMomentoImpressao(QDateTime(QDate(2024, 3, 5), QTime(14, 7, 9)));
    }
    ~Captura()
    {
        // Clears both settings so the hook lambda, which captures this, is no longer called once
        // this object and its folder are gone.
        relatorios::definirMostraPreparado({});
        relatorios::definirMomentoImpressao({});
    }
    // All pages of the last report as one string passed through squeezed, so expectations match
    // regardless of where pages break.
    QString texto() const { return squeezed(paginas.join(u' ')); }

    // Reports shown since this object was made; zero means nothing reached the hook.
    int mostrados = 0;
    report::PreparedReport preparado; // the last report shown
    // Titles of every shown report in order; each title is also part of the names of the kept
    // files.
    QStringList titulos;
    QStringList paginas;

private:
    // Holds the numbered PDFs; QTemporaryDir deletes the folder and its files when destroyed.
    QTemporaryDir dir_;
};

// Texts of the scripted dialog entries of kind Aviso, in entry order; entries of other kinds are
// skipped.
QStringList avisos(Dialogs::ScriptedDialogs& d)
{
    QStringList out;
    for (const auto& e : d.entries)
        if (e.kind == Dialogs::Kind::Aviso)
            out << e.text;
    return out;
}

// Documents of advance 2024000001 (1.000,00): 1.012,34 in all, 25,50 of withheld tax.
void documentosDoAdiantamento1(Ambiente& a)
{
    // 512,34 + 500,00 = 1.012,34 against the 1.000,00 advance gives the -12,34 balance. Only the
    // second document carries tax.
    insereDoc(a, 2024000001, QStringLiteral("2024-03-05"), QStringLiteral("123"), QStringLiteral("NF-e"),
              QStringLiteral("PADARIA PÃO DOURADO LTDA"), kChaveNFe, 512.34);
    insereDoc(a, 2024000001, QStringLiteral("2024-03-10"), QStringLiteral("77"), QStringLiteral("NF-PS"),
              QStringLiteral("OFICINA DO ZÉ"), QString(), 500.00, 25.50);
}

// The documents query holds the documents of one trip, as the trips window opens it.
void documentosDaViagem(int viagem)
{
    // Points DM's shared documents query at one trip, ordered by date, so the next travel sheet
    // lists only that trip's documents.
    ClientDataSet* docs = DM->qPrestContas;
    docs->close();
    docs->setSql(QStringLiteral("select * from prestcontas where idviagem = :pid order by datadoc"));
    docs->paramByName(QStringLiteral("pid"))->setAsInteger(viagem);
    docs->open();
}

// The trip of the travel sheets printed here.
relatorios::TelaViagem viagem()
{
    // Motivo and participantes contain line breaks, so the sheet must print boxes of several
    // lines.
    relatorios::TelaViagem v;
    v.ida = QStringLiteral("06/03/2024");
    v.volta = QStringLiteral("08/03/2024");
    v.cidades = QStringLiteral("GOIÂNIA");
    v.veiculo = QStringLiteral("GOL PLACA ABC-1234");
    v.motorista = QStringLiteral("JOSÉ MOTORISTA");
    v.motivo = QStringLiteral("REUNIÃO NA SECRETARIA DE ESTADO\nE VISITA TÉCNICA");
    v.locais = QStringLiteral("SECRETARIA DE ESTADO DA SAÚDE");
    v.participantes = QStringLiteral("ANA SOUZA\nMARIA SILVA");
    v.observacoes = QStringLiteral("SEM OBSERVAÇÕES");
    v.orgao = QStringLiteral("SECRETARIA MUNICIPAL DE OBRAS E SERVIÇOS");
    v.responsavel = QStringLiteral("ANA SOUZA");
    return v;
}

} // namespace

class TesteRelatoriosPdf : public QObject {
    Q_OBJECT
private slots:
    // QTest calls init before each test function, so the reports are registered anew for every
    // test.
    void init() { relatorios::RegistrarRelatorios(); }

    void prestacaoDeContasComSaldoNegativo()
    {
        Ambiente a;
        documentosDoAdiantamento1(a);
        // The capture must exist before the click so the report reaches it instead of the preview.
        Captura c;
        TfrmAdiantamento& j = a.abre();
        a.abrePrestContas(2024000001);
        j.dirRelatorio = kLayouts;
        // The screen shows the raw -12,34, while the report prints "Importância não Aplicada: 0,00
        // --", the negative-balance rule of the unit tests.
        QCOMPARE(j.lblSaldo->text(), QStringLiteral("-12,34"));
        QTest::mouseClick(j.btnImprimePrestContas, Qt::LeftButton);
        QCOMPARE(c.mostrados, 1);
        QCOMPARE(c.paginas.size(), 1);
        const QString t = c.texto();
        for (const char* esperado :
             {"PREFEITURA MUNICIPAL DE QUIMBARELA",
              "PRESTAÇÃO DE CONTAS DE ADIANTAMENTO",
              "Responsável....: ANA SOUZA",
              "Cargo ou Função: DIRETORA",
              "Orgão..........: SECRETARIA MUNICIPAL DE OBRAS E SER",
              "Empenho........: 512/2024",
              "Data Empenho: 20/02/2024",
              "Data Ínicio: 01/03/2024",
              "Adiantamento 1.000,00",
              "1 05/03/2024 123 NF-e PADARIA PÃO DOURADO LTDA 512,34",
              "2 10/03/2024 77 NF-PS OFICINA DO ZÉ 500,00",
              "Importância Utilizada...: 1.012,34 (um mil, doze reais e trinta e quatro centavos)",
              "Importância não Aplicada: 0,00 --",
              "Valor do ISS a recolher.: 25,50 (vinte e cinco reais e cinquenta centavos)",
              "Quimbarela, 05 de março de 2024",
              "CARLOS PREFEITO",
              "Ordenador da Despesa",
              "Responsável pelo Empenho",
              "Dados preenchidos pelo controle interno",
              "Página 1 de 1"})
            QVERIFY2(t.contains(QString::fromUtf8(esperado)), qPrintable(QString::fromUtf8(esperado) + u'\n' + t));
        // kChaveNFe was stored in the barras column of the first document.
        QVERIFY2(t.contains(kChaveNFe), qPrintable(t)); // the access key under the supplier
    }

    void requisicaoComGuiaDeRecolhimento()
    {
        // The payment form is the advance's own, whatever expense report was shown before:
        // advance 2 (MARIA SILVA, 1.500,00) has 265,44 of documents, 1.234,56 to refund;
        // advance 1 (ANA SOUZA, 1.000,00) has 1.012,34, nothing to refund.
        Ambiente a;
        documentosDoAdiantamento1(a);
        // Advance 2's only document: 1.500,00 - 265,44 = 1.234,56 to refund.
        insereDoc(a, 2024000002, QStringLiteral("2024-03-05"), QStringLiteral("9"), QStringLiteral("REC"),
                  QStringLiteral("MERCADO CENTRAL"), QString(), 265.44);
        Captura c;
        TfrmAdiantamento& j = a.abre();
        j.dirRelatorio = kLayouts;
        const QStringList guiaDe2{"GUIA DE RECOLHIMENTO DO SALDO DO ADIANTAMENTO", "Contribuinte: MARIA SILVA",
                                  "Endereço: SAUDE",
                                  "Descrição: Devolução do saldo do adiantamento - MATERIAL DE CONSUMO",
                                  "Empenho: 513/2024 OP: 4456", "Vencimento: 31/03/2024 Total R$: 1.234,56",
                                  // 31/03/2024 is day 9672; the balance in centavos fills positions 10-19.
                                  "00091967200001234560000001200000000000000001"};
        // Checks that the last captured report is advance 2's requisition with its payment form,
        // and that nothing of advance 1 (ANA SOUZA) appears in it. quando names the moment in
        // failure messages.
        auto confereGuiaDe2 = [&](const QString& quando) {
            const QString t = c.texto();
            QVERIFY2(t.contains(QStringLiteral("Solicitação: 2024/000002")), qPrintable(quando + u'\n' + t));
            for (const QString& esperado : guiaDe2)
                QVERIFY2(t.contains(esperado), qPrintable(quando + u'\n' + esperado + u'\n' + t));
            QVERIFY2(!t.contains(QStringLiteral("ANA SOUZA")), qPrintable(quando + u'\n' + t));
        };
        // Right after the list opens: no expense report shown yet.
        QVERIFY(DM->qAdiantamento->locate(QStringLiteral("solicitacao"), 2024000002));
        // The list row located just before decides whose requisition prints.
        QTest::mouseClick(j.btnReq, Qt::LeftButton);
        QCOMPARE(c.mostrados, 1);
        confereGuiaDe2(QStringLiteral("logo depois de abrir a lista"));
        // After one advance's expense report, back to the list, Info on the other.
        auto requisicaoDepoisDe = [&](qint64 mostrada, const QString& saldoNaTela, qint64 impressa) {
            a.abrePrestContas(mostrada);
            QCOMPARE(j.lblSaldo->text(), saldoNaTela);
            QTest::mouseClick(j.btnVoltar, Qt::LeftButton);
            QVERIFY(DM->qAdiantamento->locate(QStringLiteral("solicitacao"), impressa));
            QTest::mouseClick(j.btnReq, Qt::LeftButton);
        };
        requisicaoDepoisDe(2024000001, QStringLiteral("-12,34"), 2024000002);
        QCOMPARE(c.mostrados, 2);
        confereGuiaDe2(QStringLiteral("depois da prestação de contas de outro adiantamento"));
        // And the other way: advance 1 has nothing to refund: its requisition has no
        // payment form at all.
        requisicaoDepoisDe(2024000002, QStringLiteral("1.234,56"), 2024000001);
        QCOMPARE(c.mostrados, 3);
        const QString t = c.texto();
        // The requisition pads the commitment number to six digits, so 512/2024 prints as
        // 000512/2024.
        for (const char* esperado : {"REQUISIÇÃO DE ADIANTAMENTO", "Solicitação: 2024/000001", "Empenho: 000512/2024",
                                     "Responsável: ANA SOUZA", "Finalidade: VIAGEM", "Fechar em: 30/04/2024",
                                     "Valor R$: 1.000,00", "um mil reais"})
            QVERIFY2(t.contains(QString::fromUtf8(esperado)), qPrintable(QString::fromUtf8(esperado) + u'\n' + t));
        // Every payment code starts with "00091", so its absence means no code was printed.
        for (const char* ausente : {"GUIA DE RECOLHIMENTO", "Contribuinte", "MARIA SILVA", "1.234,56", "00091"})
            QVERIFY2(!t.contains(QString::fromUtf8(ausente)), qPrintable(QString::fromUtf8(ausente) + u'\n' + t));
    }

    void saldoPositivoNaGuia()
    {
        Ambiente a;
        // Advance 2024000002 (1.500,00) with 265,44 of documents: a balance of 1.234,56.
        insereDoc(a, 2024000002, QStringLiteral("2024-03-05"), QStringLiteral("9"), QStringLiteral("REC"),
                  QStringLiteral("MERCADO CENTRAL"), QString(), 265.44);
        Captura c;
        TfrmAdiantamento& j = a.abre();
        a.abrePrestContas(2024000002);
        j.dirRelatorio = kLayouts;
        QCOMPARE(j.lblSaldo->text(), QStringLiteral("1.234,56"));
        QTest::mouseClick(j.btnImprimePrestContas, Qt::LeftButton);
        // The positive balance is written in words, and the tax line is 0,00 -- because this
        // document carries no tax.
        QVERIFY2(c.texto().contains(QStringLiteral("Importância não Aplicada: 1.234,56 (um mil, duzentos e trinta e "
                                                   "quatro reais e cinquenta e seis centavos)")),
                 qPrintable(c.texto()));
        QVERIFY2(c.texto().contains(QStringLiteral("Valor do ISS a recolher.: 0,00 --")), qPrintable(c.texto()));
        QTest::mouseClick(j.btnReq, Qt::LeftButton); // from the expense report screen too
        QCOMPARE(c.mostrados, 2);
        // 31/03/2024 is day 9672; the balance in centavos fills positions 10-19.
        QVERIFY2(c.texto().contains(QStringLiteral("00091967200001234560000001200000000000000001")),
                 qPrintable(c.texto()));
    }

    void saldoZeroEFuncaoDoLayout()
    {
        Ambiente a;
        // One 1.500,00 document spends the whole advance, leaving a balance of exactly 0,00.
        insereDoc(a, 2024000002, QStringLiteral("2024-03-05"), QStringLiteral("9"), QStringLiteral("REC"),
                  QStringLiteral("MERCADO CENTRAL"), QString(), 1500.0);
        Captura c;
        TfrmAdiantamento& j = a.abre();
        a.abrePrestContas(2024000002);
        j.dirRelatorio = kLayouts;
        QCOMPARE(j.lblSaldo->text(), QStringLiteral("0,00"));
        QTest::mouseClick(j.btnImprimePrestContas, Qt::LeftButton);
        QVERIFY2(c.texto().contains(QStringLiteral("Importância não Aplicada: 0,00 (zero)")), qPrintable(c.texto()));
        // A layout of the installation calling the function itself.
        QTemporaryDir pasta;
        // The layout gets the file name the window looks for, kPrestContas, in a folder of its
        // own. It prints one line with the function call, the lower-case variable and the
        // capitalised one.
        QFile f(pasta.filePath(relatorios::kPrestContas));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("morlidex-report 1\nband title height=10\n  text x=0 y=0 w=190 h=5 \"[valorPorExtenso(1001)] / "
                "[dstUser.saldo] / [dstUser.Saldo] /\"\nend\n");
        f.close();
        // The slash is appended because dirRelatorio is followed directly by the file name.
        j.dirRelatorio = pasta.path() + u'/';
        QTest::mouseClick(j.btnImprimePrestContas, Qt::LeftButton);
        QCOMPARE(c.mostrados, 2);
        // A variable asked in another letter case has no value.
        QCOMPARE(c.texto(), QStringLiteral("um mil, um real / 0,00 / /"));
    }

    void trezentosDocumentos()
    {
        Ambiente a;
        QStringList valores;
        // The day 1 + i % 28 stays within 01-28, so every date exists in March: i = 1 gives 02 and
        // i = 28 gives 01. Amounts run from 11 to 310.
        for (int i = 1; i <= 300; ++i)
            valores << QStringLiteral("(2024000001, '2024-03-%1', '%2', 'REC', 'FORNECEDOR %2 LTDA', '', %3, 0, 0)")
                           .arg(1 + i % 28, 2, 10, QChar(u'0'))
                           .arg(i)
                           .arg(10 + i);
        // All 300 rows go in one INSERT, joined by commas.
        a.servidor.exec(
            QStringLiteral("INSERT INTO prestcontas (idsolicitacao, datadoc, numerodoc, tipodoc, razaosocial, "
                           "barras, valordoc, idviagem, valorissqn) VALUES ") +
            valores.join(u','));
        Captura c;
        TfrmAdiantamento& j = a.abre();
        a.abrePrestContas(2024000001);
        j.dirRelatorio = kLayouts;
        QTest::mouseClick(j.btnImprimePrestContas, Qt::LeftButton);
        const int n = int(c.paginas.size());
        // Every page must repeat the title, the column header and "Página i de n"; the totals
        // appear on the last page only.
        QVERIFY2(n >= 3, qPrintable(QString::number(n)));
        int linhas = 0;
        for (int i = 0; i < n; ++i) {
            const QString p = squeezed(c.paginas[i]);
            QVERIFY2(p.contains(QStringLiteral("PRESTAÇÃO DE CONTAS DE ADIANTAMENTO")), qPrintable(p));
            QVERIFY2(p.contains(QStringLiteral("Identificação do Fornecedor (Razão Social)")), qPrintable(p));
            QVERIFY2(p.contains(QStringLiteral("Página %1 de %2").arg(i + 1).arg(n)), qPrintable(p));
            QCOMPARE(p.contains(QStringLiteral("Importância Utilizada")), i == n - 1);
            linhas += int(p.count(QStringLiteral(" LTDA ")));
        }
        // The per-page counts of " LTDA " add up to 300 only if no row was lost or printed twice
        // across page breaks.
        QCOMPARE(linhas, 300);
        // 300 x 10 + (1 + ... + 300) = 3.000 + 45.150.
        QVERIFY2(squeezed(c.paginas.last()).contains(QStringLiteral("Importância Utilizada...: 48.150,00")),
                 qPrintable(c.paginas.last()));
    }

    void semDocumentosNaoImprime()
    {
        Ambiente a;
        Captura c;
        TfrmAdiantamento& j = a.abre();
        // Advance 2 has no documents in this test, so printing shows nothing and raises no dialog
        // at all.
        a.abrePrestContas(2024000002);
        j.dirRelatorio = kLayouts;
        QTest::mouseClick(j.btnImprimePrestContas, Qt::LeftButton);
        QCOMPARE(c.mostrados, 0);
        QVERIFY(a.dialogos->entries.isEmpty());
    }

    void layoutAusenteEhNomeado()
    {
        Ambiente a;
        documentosDoAdiantamento1(a);
        Captura c;
        TfrmAdiantamento& j = a.abre();
        a.abrePrestContas(2024000001);
        QTemporaryDir vazia;
        // An empty folder has no layout: exactly one warning must name the full expected path and
        // say it was not found, and nothing is shown.
        j.dirRelatorio = vazia.path() + u'/';
        QTest::mouseClick(j.btnImprimePrestContas, Qt::LeftButton);
        QCOMPARE(c.mostrados, 0);
        const QStringList msgs = avisos(*a.dialogos);
        QCOMPARE(msgs.size(), 1);
        QVERIFY2(msgs[0].contains(vazia.path() + QStringLiteral("/PrestContas.fr3")), qPrintable(msgs[0]));
        QVERIFY2(msgs[0].contains(QStringLiteral("não foi encontrado")), qPrintable(msgs[0]));
    }

    // A click on the day, the month or the year of the period's dates, anywhere in it, and
    // the digits typed replace that part.
    void datasDoIssDigitadasPorParte()
    {
        Ambiente a;
        TfrmRelIss janela(nullptr);
        janela.show();
        janela.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&janela));
        // Both date edits go through the same steps, each starting from 15/03/2024.
        for (QDateEdit* d : {janela.dtpData1, janela.dtpData2}) {
            d->setDate(QDate(2024, 3, 15));
            auto* texto = d->findChild<QLineEdit*>();
            QVERIFY(texto);
            const struct {
                int caractere;
                const char* digitos;
                QDate data;
            } passos[] = {{4, "04", {2024, 4, 15}}, {8, "2023", {2023, 4, 15}}, {1, "09", {2023, 4, 9}}};
            for (const auto& p : passos) {
                clienttest::clicaNoCaractere(texto, p.caractere);
                QTest::keyClicks(texto, QString::fromLatin1(p.digitos));
                QCOMPARE(d->date(), p.data);
            }
        }
    }

    void relatorioDoIss()
    {
        Ambiente a;
        documentosDoAdiantamento1(a); // 10/03/2024 with 25,50 of tax; 05/03/2024 without
        // Advance 2's document falls inside March with 1.234,50 of tax.
        insereDoc(a, 2024000002, QStringLiteral("2024-03-20"), QStringLiteral("5"), QStringLiteral("NF-PS"),
                  QStringLiteral("GRÁFICA MODELO"), QString(), 300.0, 1234.5);
        // Advance 2023000001's document of 02/04/2024 falls after the period.
        insereDoc(a, 2023000001, QStringLiteral("2024-04-02"), QStringLiteral("6"), QStringLiteral("NF-PS"),
                  QStringLiteral("FORA DO PERÍODO"), QString(), 300.0, 9.0);
        // Advance 2 gets status F; its document must still be listed.
        a.servidor.exec(QStringLiteral("UPDATE adiantamento SET status = 'F' WHERE solicitacao = 2024000002"));
        Captura c;
        TfrmAdiantamento& j = a.abre();
        TfrmRelIss janela(&j);
        janela.show();
        QCOMPARE(janela.windowTitle(), QStringLiteral("Gerar Relatório do ISS"));
        // The whole caption fits a title bar beside its icon and buttons, not "Gerar R... o do ISS".
        QVERIFY(janela.width() >=
                QFontMetrics(janela.font()).horizontalAdvance(QStringLiteral("Gerar Relatório do ISS")) + 120);
        janela.dirRelatorio = kLayouts;
        janela.dtpData1->setDate(QDate(2024, 3, 1));
        janela.dtpData2->setDate(QDate(2024, 3, 31));
        salvaPng(&janela, QStringLiteral("frmRelIss.png"));
        QTest::mouseClick(janela.Button1, Qt::LeftButton);
        QCOMPARE(c.mostrados, 1);
        const QString t = c.texto();
        // "05/03/2024 14:07:09" is the moment fixed by Captura.
        for (const char* esperado :
             {"Relatório de ISSQN por Período", "Data Nota Razao Social Valor ISS", "10/03/2024 OFICINA DO ZÉ 25,50",
              "20/03/2024 GRÁFICA MODELO 1.234,50", "05/03/2024 14:07:09", "Page 1"})
            QVERIFY2(t.contains(QString::fromUtf8(esperado)), qPrintable(QString::fromUtf8(esperado) + u'\n' + t));
        QVERIFY2(!t.contains(QStringLiteral("PADARIA")), qPrintable(t));         // no tax withheld
        QVERIFY2(!t.contains(QStringLiteral("FORA DO PERÍODO")), qPrintable(t)); // outside the dates

        // The first date after the second: an empty report.
        janela.dtpData1->setDate(QDate(2024, 3, 31));
        janela.dtpData2->setDate(QDate(2024, 3, 1));
        QTest::mouseClick(janela.Button1, Qt::LeftButton);
        QCOMPARE(c.mostrados, 2);
        QVERIFY2(c.texto().contains(QStringLiteral("Relatório de ISSQN por Período")), qPrintable(c.texto()));
        // Both amounts of the period end in ,50 (25,50 and 1.234,50), so no ",50" in the text
        // means no row was printed.
        QVERIFY2(!c.texto().contains(QStringLiteral(",50")), qPrintable(c.texto()));

        // The query is open after printing; Sair must close it as well as hide the window.
        QVERIFY(janela.qSQL->active());
        QTest::mouseClick(janela.Button2, Qt::LeftButton); // "Sair" closes the query too
        QVERIFY(!janela.isVisible());
        QVERIFY(!janela.qSQL->active());
    }

    void periodoDoIssComDiasDeBorda()
    {
        // The period includes its first and its last day, and nothing around them.
        Ambiente a;
        // 2024 is a leap year, so 29/02 is the day before the period and 01/04 the day after.
        const struct {
            const char* data;
            const char* razao;
        } docs[] = {{"2024-02-29", "VESPERA"},
                    {"2024-03-01", "PRIMEIRO DIA"},
                    {"2024-03-15", "MEIO DO MES"},
                    {"2024-03-31", "ULTIMO DIA"},
                    {"2024-04-01", "DIA SEGUINTE"}};
        for (const auto& d : docs)
            insereDoc(a, 2024000002, QString::fromLatin1(d.data), QStringLiteral("1"), QStringLiteral("NF-PS"),
                      QString::fromLatin1(d.razao), QString(), 100.0, 2.5);
        Captura c;
        TfrmAdiantamento& j = a.abre();
        TfrmRelIss janela(&j);
        janela.show();
        janela.dirRelatorio = kLayouts;
        janela.dtpData1->setDate(QDate(2024, 3, 1));
        janela.dtpData2->setDate(QDate(2024, 3, 31));
        QTest::mouseClick(janela.Button1, Qt::LeftButton);
        QCOMPARE(c.mostrados, 1);
        const QString t = c.texto();
        for (const char* esperado :
             {"01/03/2024 PRIMEIRO DIA 2,50", "15/03/2024 MEIO DO MES 2,50", "31/03/2024 ULTIMO DIA 2,50"})
            QVERIFY2(t.contains(QString::fromUtf8(esperado)), qPrintable(QString::fromUtf8(esperado) + u'\n' + t));
        QVERIFY2(!t.contains(QStringLiteral("VESPERA")), qPrintable(t));
        QVERIFY2(!t.contains(QStringLiteral("DIA SEGUINTE")), qPrintable(t));
        // A period of one day: that day's document only.
        janela.dtpData1->setDate(QDate(2024, 3, 31));
        QTest::mouseClick(janela.Button1, Qt::LeftButton);
        // Counts on the raw pages rather than texto(): exactly one "2,50", from the single
        // document of 31/03.
        QCOMPARE(c.paginas.join(u' ').count(QStringLiteral("2,50")), 1);
        QVERIFY2(c.texto().contains(QStringLiteral("31/03/2024 ULTIMO DIA 2,50")), qPrintable(c.texto()));
    }

    void botaoIssAbreAJanela()
    {
        Ambiente a;
        TfrmAdiantamento& j = a.abre();
        bool aberta = false;
        // The zero-delay timer runs inside the modal loop the click starts, so it finds the dialog
        // while it is open. Clicking Sair ends that loop and lets mouseClick return.
        QTimer::singleShot(0, [&] {
            auto* janela = qobject_cast<TfrmRelIss*>(QApplication::activeModalWidget());
            aberta = janela && janela->isModal();
            if (janela) {
                QCOMPARE(janela->dirRelatorio, QStringLiteral("/tmp/relatorios/")); // from Config.ini
                janela->Button2->click();
            }
        });
        QTest::mouseClick(j.btnIss, Qt::LeftButton);
        QVERIFY(aberta);
        QVERIFY(j.findChildren<TfrmRelIss*>().isEmpty()); // freed when it closed
    }

    void planilhaDeViagem()
    {
        Ambiente a;
        // Trips 7 and 8 belong to the same advance. Only trip 7's documents are loaded, giving
        // 350,00 + 80,50 = 430,50, and trip 8's document must not appear.
        insereDoc(a, 2024000001, QStringLiteral("2024-03-06"), QStringLiteral("31"), QStringLiteral("NF-e"),
                  QStringLiteral("HOTEL DA SERRA"), kChaveNFe, 350.0, 0, 7);
        insereDoc(a, 2024000001, QStringLiteral("2024-03-07"), QStringLiteral("32"), QStringLiteral("REC"),
                  QStringLiteral("RESTAURANTE SABOR"), QString(), 80.5, 0, 7);
        insereDoc(a, 2024000001, QStringLiteral("2024-03-08"), QStringLiteral("33"), QStringLiteral("REC"),
                  QStringLiteral("OUTRA VIAGEM"), QString(), 10.0, 0, 8);
        Captura c;
        TfrmAdiantamento& j = a.abre();
        documentosDaViagem(7);
        const relatorios::TelaViagem v = viagem();
        // Prints straight from the given screen values and layout folder, without a button.
        relatorios::imprimirPlanilhaViagem(&j, kLayouts, v);
        QCOMPARE(c.mostrados, 1);
        const QString t = c.texto();
        for (const char* esperado :
             {"RELATÓRIO DE VIAGENS", "Orgão/Unidade: SECRETARIA MUNICIPAL DE OBRAS E SERVIÇOS",
              "Data da Ida: 06/03/2024", "Data da Volta: 08/03/2024", "Cidades: GOIÂNIA",
              "SECRETARIA DE ESTADO DA SAÚDE", "Veículo: GOL PLACA ABC-1234", "REUNIÃO NA SECRETARIA DE ESTADO",
              "E VISITA TÉCNICA", "1 06/03/2024 31 HOTEL DA SERRA 350,00", "2 07/03/2024 32 RESTAURANTE SABOR 80,50",
              "TOTAL ........: 430,50", "Motorista: JOSÉ MOTORISTA", "MARIA SILVA", "SEM OBSERVAÇÕES",
              "Data: 05/03/2024", "Assinatura de quem Usufrui da Viagem"})
            QVERIFY2(t.contains(QString::fromUtf8(esperado)), qPrintable(QString::fromUtf8(esperado) + u'\n' + t));
        QVERIFY(!t.contains(QStringLiteral("OUTRA VIAGEM")));
    }

    void planilhaDeViagemComTextosDeVariasLinhas()
    {
        // Local takes two lines and Motivo four, in the font this machine draws: every line
        // prints. A text longer than its box shows where it was cut. Long names of
        // suppliers wrap in their column and keep every word.
        Ambiente a;
        // A supplier name longer than its column and a 20-digit document number, to check
        // wrapping.
        const QString longo =
            QStringLiteral("SUPERMERCADO CENTRAL DE ABASTECIMENTO DO MUNICÍPIO DE QUIMBARELA E REGIÃO "
                           "METROPOLITANA LTDA");
        insereDoc(a, 2024000001, QStringLiteral("2024-03-06"), QStringLiteral("12345678901234567890"),
                  QStringLiteral("REC"), longo, QString(), 350.0, 0, 7);
        Captura c;
        TfrmAdiantamento& j = a.abre();
        documentosDaViagem(7);
        relatorios::TelaViagem v = viagem();
        v.locais = QStringLiteral("SECRETARIA DE ESTADO DA SAÚDE\nHOSPITAL DAS CLÍNICAS");
        v.motivo =
            QStringLiteral("LINHA UM DO MOTIVO\nLINHA DOIS DO MOTIVO\nLINHA TRÊS DO MOTIVO\nLINHA QUATRO DO MOTIVO");
        // Eight participants and seven observation lines; only the observations box is checked for
        // the "…" cut.
        v.participantes = QStringLiteral("ANA\nMARIA\nJOSÉ\nPEDRO\nPAULO\nJOÃO\nLUCAS\nMARCOS");
        v.observacoes = QStringLiteral("OBS 1\nOBS 2\nOBS 3\nOBS 4\nOBS 5\nOBS 6\nOBS 7");
        relatorios::imprimirPlanilhaViagem(&j, kLayouts, v);
        QCOMPARE(c.mostrados, 1);
        const QString t = c.texto();
        for (const QString& linha :
             {QStringLiteral("SECRETARIA DE ESTADO DA SAÚDE"), QStringLiteral("HOSPITAL DAS CLÍNICAS"),
              QStringLiteral("LINHA UM DO MOTIVO"), QStringLiteral("LINHA DOIS DO MOTIVO"),
              QStringLiteral("LINHA TRÊS DO MOTIVO"), QStringLiteral("LINHA QUATRO DO MOTIVO"),
              QStringLiteral("MARCOS"), QStringLiteral("OBS 1"), QStringLiteral("METROPOLITANA LTDA"),
              QStringLiteral("1234567890")})
            QVERIFY2(t.contains(linha), qPrintable(linha + u'\n' + t));
        // Seven lines of observations in a box of four: the fourth ends in "…", the rest is not printed.
        QVERIFY2(t.contains(QStringLiteral("OBS 4…")), qPrintable(t));
        QVERIFY2(!t.contains(QStringLiteral("OBS 5")), qPrintable(t));
        // Local and Motivo fit their lines, so neither may end in "…".
        QVERIFY2(!t.contains(QStringLiteral("HOSPITAL DAS CLÍNICAS…")), qPrintable(t));
        QVERIFY2(!t.contains(QStringLiteral("QUATRO DO MOTIVO…")), qPrintable(t));
    }

    void participantesAlemDeUmaPaginaSeguemNasProximas()
    {
        // One participant a line, more than the free part of a page holds: the box goes on
        // over the next pages, cut between names, each page with the sheet's header and
        // footer. Every name prints, none cut, and nothing runs over the page footer or off
        // the sheet.
        Ambiente a;
        insereDoc(a, 2024000001, QStringLiteral("2024-03-06"), QStringLiteral("31"), QStringLiteral("REC"),
                  QStringLiteral("HOTEL DA SERRA"), QString(), 350.0, 0, 7);
        Captura c;
        TfrmAdiantamento& j = a.abre();
        documentosDaViagem(7);
        // A4's 297 mm, minus the 10 mm margin, minus the 66 mm footer, puts the footer top at 221
        // mm. The 287 below is the sheet less its bottom margin.
        const double topoDoRodape = 297 - 10 - 66; // PlanilhaViagem.fr3: margins 10, page footer 66
        for (int quantos : {30, 150}) {
            relatorios::TelaViagem v = viagem();
            QStringList nomes;
            for (int i = 1; i <= quantos; ++i)
                nomes << QStringLiteral("PARTICIPANTE %1 DE SOUZA").arg(i, 3, 10, QChar(u'0'));
            v.participantes = nomes.join(u'\n');
            relatorios::imprimirPlanilhaViagem(&j, kLayouts, v);
            const QString t = c.texto();
            // texto holds only the last report, because each show replaces paginas.
            for (const QString& nome : nomes)
                QVERIFY2(t.contains(nome),
                         qPrintable(QStringLiteral("%1 de %2: %3\n%4").arg(nome).arg(quantos).arg(t)));
            QVERIFY2(!t.contains(u'…'), qPrintable(t));
            QVERIFY(c.paginas.size() > 1);
            for (int p = 0; p < c.paginas.size(); ++p) {
                const QString pagina = squeezed(c.paginas[p]);
                QVERIFY2(pagina.contains(QStringLiteral("RELATÓRIO DE VIAGENS")), qPrintable(pagina));
                QVERIFY2(pagina.contains(QStringLiteral("Observações:")), qPrintable(pagina));
                QVERIFY2(pagina.contains(QStringLiteral("Página %1 de %2").arg(p + 1).arg(c.paginas.size())),
                         qPrintable(pagina));
            }
            // Checked on the prepared report's item rectangles in millimetres, not on the PDF
            // text. Each item must lie wholly above or wholly below the footer top, within 1e-6,
            // and end inside the bottom margin.
            for (const report::PreparedPage& pagina : c.preparado.pages)
                for (const report::PageItem& item : pagina.items) {
                    const QRectF r = item.rect.normalized();
                    QVERIFY2(
                        r.bottom() <= topoDoRodape + 1e-6 || r.top() >= topoDoRodape - 1e-6,
                        qPrintable(
                            QStringLiteral("%1 a %2 mm: %3").arg(r.top()).arg(r.bottom()).arg(item.lines.join(u' '))));
                    QVERIFY(r.bottom() <= 287 + 1e-6);
                }
        }
    }

    void layoutsComTextosLongos()
    {
        // Every shipped layout with texts as long as their fields hold: a text that does
        // not fit ends in "…" where the layout keeps it to one line (the expense report's
        // supplier, as laid down for it), and wraps whole where its column may grow (the
        // service-tax report). With MORLIDEX_REPORT_PDFS set the PDFs are kept to be looked at.
        Ambiente a;
        // A supplier name longer than any column, with 13,27 of tax so it also appears on March's
        // service-tax report.
        const QString nome = QStringLiteral("SUPERMERCADO CENTRAL DE ABASTECIMENTO DO MUNICÍPIO DE QUIMBARELA E REGIÃO "
                                            "METROPOLITANA COMÉRCIO DE ALIMENTOS LTDA");
        insereDoc(a, 2024000002, QStringLiteral("2024-03-05"), QStringLiteral("12345678901234567890"),
                  QStringLiteral("NF-PS"), nome, QString(), 265.44, 13.27);
        // Renames the tomador with re 101, whose name the payment form shows as Contribuinte.
        a.servidor.exec(QStringLiteral("UPDATE tomador SET nome = 'MARIA APARECIDA DOS SANTOS FERREIRA DE "
                                       "ALBUQUERQUE E SILVA' WHERE re = 101"));
        Captura c;
        TfrmAdiantamento& j = a.abre();
        j.dirRelatorio = kLayouts;
        a.abrePrestContas(2024000002);
        QTest::mouseClick(j.btnImprimePrestContas, Qt::LeftButton);
        QCOMPARE(c.mostrados, 1);
        QVERIFY2(c.texto().contains(QStringLiteral("SUPERMERCADO CENTRAL DE ABASTECIMENTO")), qPrintable(c.texto()));
        // The expense report keeps the supplier to one line: its start prints, it ends in "…" and
        // the final words are dropped.
        QVERIFY2(c.texto().contains(u'…'), qPrintable(c.texto()));
        QVERIFY2(!c.texto().contains(QStringLiteral("ALIMENTOS LTDA")), qPrintable(c.texto()));
        // The 20-digit document number wraps in its column, as on the travel sheet: every digit prints.
        QVERIFY2(!c.texto().contains(QStringLiteral("1234567890…")), qPrintable(c.texto()));
        // The number must be one item of several lines whose joined text is all twenty digits,
        // which shows it wrapped rather than being cut.
        bool numeroInteiro = false;
        for (const report::PageItem& item : c.preparado.pages.at(0).items)
            numeroInteiro = numeroInteiro || (item.lines.size() > 1 &&
                                              item.lines.join(QString()) == QStringLiteral("12345678901234567890"));
        QVERIFY(numeroInteiro);
        QTest::mouseClick(j.btnReq, Qt::LeftButton);
        QCOMPARE(c.mostrados, 2);
        QVERIFY2(c.texto().contains(QStringLiteral("Contribuinte: MARIA APARECIDA DOS SANTOS FERREIRA DE ALBUQUERQUE")),
                 qPrintable(c.texto()));
        TfrmRelIss janela(&j);
        janela.show();
        janela.dirRelatorio = kLayouts;
        janela.dtpData1->setDate(QDate(2024, 3, 1));
        janela.dtpData2->setDate(QDate(2024, 3, 31));
        QTest::mouseClick(janela.Button1, Qt::LeftButton);
        QCOMPARE(c.mostrados, 3);
        // The service-tax report lets its column grow, so the same name prints whole and no "…"
        // appears.
        QVERIFY2(c.texto().contains(QStringLiteral("COMÉRCIO DE ALIMENTOS LTDA")), qPrintable(c.texto()));
        QVERIFY2(!c.texto().contains(u'…'), qPrintable(c.texto()));
    }

    void previewDeVerdade()
    {
        // The real preview opens with the pages and closes; nothing is captured.
        Ambiente a;
        documentosDoAdiantamento1(a);
        TfrmAdiantamento& j = a.abre();
        a.abrePrestContas(2024000001);
        j.dirRelatorio = kLayouts;
        // No Captura exists here, so the report goes to the real preview dialog. The zero-delay
        // timer runs inside its modal loop, reads the page count, saves a screenshot when
        // MORLIDEX_SCREENSHOTS is set, and accepts the dialog so the click returns.
        int paginas = 0;
        QTimer::singleShot(0, [&] {
            auto* p = qobject_cast<report::ReportPreviewDialog*>(QApplication::activeModalWidget());
            if (p) {
                paginas = p->report().pageCount();
                const QString pasta = qEnvironmentVariable("MORLIDEX_SCREENSHOTS");
                if (!pasta.isEmpty()) {
                    p->resize(1280, 900);
                    QApplication::processEvents();
                    p->grab().save(pasta + QStringLiteral("/preview-prestcontas.png"));
                }
                p->accept();
            }
        });
        QTest::mouseClick(j.btnImprimePrestContas, Qt::LeftButton);
        QCOMPARE(paginas, 1);
    }
};

// Called by main, which runs the returned object through QTest::qExec and then deletes it.
QObject* novoTesteRelatoriosPdf()
{
    return new TesteRelatoriosPdf;
}

#include "test_relatorios_pdf.moc"
