// The expense-document frame and the expense report screen: amount entry, the entry by
// type, the save's checks, totals and balance, closing and reopening, and one road from
// the main window through an access-key look-up to a closed expense report.
#include "AdvancesFixture.h"

#include "CnpjStandIn.h"
#include "DisplayFormat.h"

#include <QDir>
#include <QGroupBox>
#include <QMdiArea>
#include <QMdiSubWindow>

using namespace advtest;

namespace {

// The default document is a receipt that the save accepts for advance 2024000001. Each data row
// copies it and breaks only the fields its case needs.
struct Documento {
    // tipo selects the cmbDoc row and, in datasLimiteEValoresGravados, names the row whose text
    // must land in tipodoc, so the frame's type constants have to match the combo's row order.
    int tipo = TfraPrestContas::REC;
    QString data = QStringLiteral("10/03/2024");
    QString numero = QStringLiteral("123");
    QString razao = QStringLiteral("PADARIA CENTRAL");
    // The amount goes in through setText and skips the per-key shaping, so "50" stays as typed and
    // the save reads it as 50.0.
    QString valor = QStringLiteral("50");
    // iss and chave start empty. An empty ISS is what the NF-PS check rejects, and an empty key is
    // what the key check rejects for key types.
    QString iss;
    QString chave;
};

void escolheTipo(TfraPrestContas* f, int tipo)
{
    f->cmbDoc->setCurrentIndex(tipo);
    // QComboBox::setCurrentIndex does not emit activated, which Qt keeps for a user's choice, so
    // the signal is raised by hand to run the frame's type handler that locks and unlocks boxes,
    // as a mouse choice would.
    emit f->cmbDoc->activated(tipo);
}

// Fills the open entry as a user would leave it before "Gravar".
void preenche(TfraPrestContas* f, const Documento& d)
{
    // The type goes first because its handler may lock boxes. QLineEdit::setText still writes into
    // a disabled box, which is how a row can fill a number or name that the chosen type locks.
    escolheTipo(f, d.tipo);
    f->setTextoData(d.data);
    f->setTextoBarras(d.chave);
    f->edtNumDoc->setText(d.numero);
    f->edtRazao->setText(d.razao);
    f->edtValor->setText(d.valor);
    f->edtIssqn->setText(d.iss);
}

// The count comes back as text from the server helper, so callers compare it with strings such as
// "2". Tests take it before and after a save to show that a refused save wrote nothing.
QString contaDocs(Ambiente& a)
{
    return a.servidor.scalar(QStringLiteral("select count(*) from prestcontas"));
}

// Writes a document straight into the server table with number "9", type REC, no key, trip 0 and
// no ISS. An open report shows it only after it is read again, as editarEExcluir does by leaving
// and reopening.
void insereDoc(Ambiente& a, qint64 solicitacao, const QString& data, double valor,
               const QString& razao = QStringLiteral("LOJA"))
{
    // The amount is printed with two decimals in 'f' form, so 1234.5 goes in as 1234.50 and -20 as
    // -20.00. The two-string arg fills %2 with the date and %3 with the name in one pass.
    a.servidor.exec(
        QStringLiteral("INSERT INTO prestcontas (idsolicitacao, datadoc, numerodoc, tipodoc, razaosocial, barras,"
                       " valordoc, idviagem, valorissqn) VALUES (%1, '%2', '9', 'REC', '%3', '', %4, 0, 0)")
            .arg(solicitacao)
            .arg(data, razao)
            .arg(valor, 0, 'f', 2));
}

} // namespace

// QTest::addColumn and QFETCH carry Documento through QVariant, which needs the type declared as a
// metatype. The macro sits outside the anonymous namespace because it has to be used at global
// scope.
Q_DECLARE_METATYPE(Documento)

class TestPrestContas : public QObject {
    Q_OBJECT
private slots:
    // ---- Amount entry -------------------------------------------------------------------
    void entradaDeValor_data()
    {
        // Amounts are shaped from the typed digits alone. With three or more digits the last two
        // become cents after a comma and the rest is grouped in threes with points, so "123456"
        // becomes "1.234,56".
        QTest::addColumn<QString>("digitado");
        QTest::addColumn<QString>("mostrado");
        // One or two digits show no comma at all.
        QTest::newRow("1") << "1"
                           << "1";
        QTest::newRow("12") << "12"
                            << "12";
        QTest::newRow("123") << "123"
                             << "1,23";
        QTest::newRow("1234") << "1234"
                              << "12,34";
        QTest::newRow("123456") << "123456"
                                << "1.234,56";
        QTest::newRow("123456789") << "123456789"
                                   << "1.234.567,89";
        QTest::newRow("123456789012") << "123456789012"
                                      << "1.234.567.890,12";
        QTest::newRow("14 digits") << "12345678901234"
                                   << "123.456.789.012,34";
        QTest::newRow("15 digits") << "123456789012345"
                                   << "123.456.789.012,345";
        // Leading zeros are kept as digits: "0051" has four digits, so "00" goes before the comma
        // and "51" after it.
        QTest::newRow("leading zeros") << "0051"
                                       << "00,51";
        // Only the digits 1, 2 and 3 survive, so the result equals typing "123".
        QTest::newRow("letters, comma and point dropped") << "1a,2.3x"
                                                          << "1,23";
    }
    // Each row types into a bare frame and checks both the text and that the cursor ends after the
    // last character, where the next digit must go.
    void entradaDeValor()
    {
        QFETCH(QString, digitado);
        QFETCH(QString, mostrado);
        TfraPrestContas f; // the boxes alone: no data module needed
        f.show();
        // Amount boxes start disabled until an entry is opened, so this one is enabled by hand for
        // the keys to reach it.
        f.edtValor->setEnabled(true);
        digita(f.edtValor, digitado);
        QCOMPARE(f.edtValor->text(), mostrado);
        // Reshaping rewrites the whole text, so the cursor must be put back at the end. A cursor
        // left inside the text would place the next digit in the wrong spot.
        QCOMPARE(f.edtValor->cursorPosition(), int(mostrado.size()));
    }

    // Keypad digits arrive with Qt::KeypadModifier and must be shaped like the main-row digits.
    void tecladoNumericoEBackspace()
    {
        TfraPrestContas f;
        f.show();
        f.edtIssqn->setEnabled(true);
        f.edtIssqn->setFocus();
        for (auto k : {Qt::Key_1, Qt::Key_2, Qt::Key_3})
            QTest::keyClick(f.edtIssqn, k, Qt::KeypadModifier);
        QCOMPARE(f.edtIssqn->text(), QStringLiteral("1,23"));
        // Backspace is typed but rewrites nothing.
        QTest::keyClick(f.edtIssqn, Qt::Key_Backspace);
        QCOMPARE(f.edtIssqn->text(), QStringLiteral("1,2"));
        // From "1,2" the digits left are 1 and 2, so typing 4 reshapes the digits 124 into "1,24".
        QTest::keyClick(f.edtIssqn, Qt::Key_4);
        QCOMPARE(f.edtIssqn->text(), QStringLiteral("1,24"));
    }

    // Tab and Shift+Tab are not typed characters: they leave an amount box in tab order.
    void tabSaiDaCaixaDeValor()
    {
        TfraPrestContas f;
        f.show();
        // QApplication::focusWidget only follows Tab moves once the window is active, so the test
        // waits for that first.
        QVERIFY(QTest::qWaitForWindowActive(&f));
        // Disabled widgets are skipped in the tab chain, so all three are enabled to give Tab and
        // Shift+Tab a fixed route: value, ISS, save and back.
        for (QWidget* w :
             {static_cast<QWidget*>(f.edtValor), static_cast<QWidget*>(f.edtIssqn), static_cast<QWidget*>(f.btnSave)})
            w->setEnabled(true);
        f.edtValor->setFocus();
        digita(f.edtValor, QStringLiteral("123"));
        // Tab is not a digit, so the value box's key handling must pass it on to focus movement
        // instead of swallowing it.
        QTest::keyClick(f.edtValor, Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), f.edtIssqn);
        QTest::keyClick(f.edtIssqn, Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), f.btnSave);
        QTest::keyClick(f.btnSave, Qt::Key_Backtab, Qt::ShiftModifier);
        QCOMPARE(QApplication::focusWidget(), f.edtIssqn);
        QTest::keyClick(f.edtIssqn, Qt::Key_Backtab, Qt::ShiftModifier);
        QCOMPARE(QApplication::focusWidget(), f.edtValor);
        // The round trip leaves the typed amount as it was and puts nothing into the ISS box, so
        // neither key became text.
        QCOMPARE(f.edtValor->text(), QStringLiteral("1,23"));
        QCOMPARE(f.edtIssqn->text(), QString());
    }

    // ---- The save's checks --------------------------------------------------------------
    void checagensDoGravar_data()
    {
        // Rows are named after the order of the save's checks. Each row also breaks fields that
        // later checks read, so the single expected warning proves that the earlier check runs
        // first and stops the save.
        QTest::addColumn<Documento>("doc");
        QTest::addColumn<QString>("aviso");
        QTest::addColumn<QString>("foco");
        Documento d;
        Documento chave = d;
        // SAT-e opens the key box, which is where the focus must go after a key warning.
        chave.tipo = TfraPrestContas::SATe;
        QTest::newRow("1 key empty") << chave << "Código de barras deve ser informado!!"
                                     << "mskBarras";
        // One character short of a full key counts as no key, with the same warning as an empty
        // box.
        chave.chave = kChaveNFe.left(43);
        QTest::newRow("1 key of 43") << chave << "Código de barras deve ser informado!!"
                                     << "mskBarras";
        // Full length with the last character changed, so only the check digit is wrong. The date
        // is also cleared, and the key warning still wins.
        chave.chave = kChaveNFe.left(43) + u'9';
        chave.data.clear();
        QTest::newRow("2 check digit before the date") << chave << "Erro na digitação do código de barras!!"
                                                       << "mskBarras";
        Documento x = d;
        x.data.clear();
        x.numero.clear();
        x.valor.clear();
        // Date, number and value are all empty, yet only the date warning appears, so the date is
        // checked before either of the others.
        QTest::newRow("3 empty date first") << x << "Erro na digitação da data!!"
                                            << "mskData";
        x = d;
        // A day that does not exist in the calendar is refused like an empty date.
        x.data = QStringLiteral("31/02/2024");
        QTest::newRow("3 no such date") << x << "Erro na digitação da data!!"
                                        << "mskData";
        // One day before the advance's withdrawal date, which the report screen hands to the
        // frame's Retirada.
        x.data = QStringLiteral("29/02/2024");
        QTest::newRow("4 before withdrawal") << x << "Data da nota inferior o da data de retirada!!"
                                             << "mskData";
        // One day after the advance's due date, held in the frame's Fechar_em.
        x.data = QStringLiteral("01/05/2024");
        QTest::newRow("5 after due date") << x << "Data da nota superior ao da data de fechamento!!"
                                          << "mskData";
        x = d;
        x.numero.clear();
        x.razao.clear();
        // Number and name are both empty, and the number warning wins.
        QTest::newRow("6 number") << x << "Campo número do documento deve ser informado!!"
                                  << "edtNumDoc";
        x = d;
        x.razao.clear();
        x.valor.clear();
        // Name and value are both empty, and the name warning wins.
        QTest::newRow("7 name") << x << "Campo razão social deve ser informado!!"
                                << "edtRazao";
        x = d;
        x.valor.clear();
        QTest::newRow("8 value") << x << "Campo valor deve ser informado!!"
                                 << "edtValor";
        x = d;
        x.tipo = TfraPrestContas::NFPS;
        // NF-PS needs its ISS box filled, and the default document leaves it empty.
        QTest::newRow("9 ISS of NF-PS") << x << "Campo valor do iss deve ser informado!!"
                                        << "edtIssqn";
        // A valid key with the number box locked: the warning, the focus stays on the button.
        chave = d;
        // With NF-e and a key whose check digit is right, the number box stays locked. After the
        // warning the focus cannot move there and stays on the clicked button.
        chave.tipo = TfraPrestContas::NFe;
        chave.chave = kChaveNFe;
        chave.numero.clear();
        QTest::newRow("6 on a locked box") << chave << "Campo número do documento deve ser informado!!"
                                           << "btnSave";
    }
    void checagensDoGravar()
    {
        QFETCH(Documento, doc);
        QFETCH(QString, aviso);
        QFETCH(QString, foco);
        // Each run builds a fresh Ambiente, so the table starts empty and contaDocs gives the
        // baseline before the save.
        Ambiente a;
        TfrmAdiantamento& w = a.abre();
        // The warning moves focus, and QApplication::focusWidget is only meaningful once the
        // window is active.
        QVERIFY(QTest::qWaitForWindowActive(&w));
        // Opens the report of advance 2024000001, whose dates bound the document date in these
        // rows.
        a.abrePrestContas(2024000001);
        TfraPrestContas* f = w.fraPrestContas;
        // Incluir opens the entry and puts the dataset in Insert, the state the save's checks run
        // in.
        QTest::mouseClick(f->btnInsert, Qt::LeftButton);
        preenche(f, doc);
        const QString antes = contaDocs(a);
        // Clears the dialog log so the comparison below sees only what the save produced.
        a.dialogos->clear();
        QTest::mouseClick(f->btnSave, Qt::LeftButton);
        // Exactly one message: the first failing check ends the save, with no second warning and
        // no "Registro gravado!!".
        QCOMPARE(a.dialogos->texts(), QStringList{aviso});
        QCOMPARE(a.dialogos->entries.first().icon, Dialogs::Icon::Warning);
        QVERIFY(QApplication::focusWidget());
        // Focus is compared by objectName, so each box's object name is part of what these rows
        // rely on.
        QCOMPARE(QApplication::focusWidget()->objectName(), foco);
        QCOMPARE(contaDocs(a), antes);
        // The row stays in Insert and the save button stays on, so the user can correct the box
        // and press "Gravar" again.
        QCOMPARE(DM->qPrestContas->state(), ClientDataSet::State::Insert);
        QVERIFY(f->btnSave->isEnabled());
    }

    // The date limits are inclusive: documents dated on the withdrawal day or on the due day are
    // stored. Amounts typed in display form are read back as numbers.
    void datasLimiteEValoresGravados_data()
    {
        QTest::addColumn<Documento>("doc");
        QTest::addColumn<QString>("datadoc");
        QTest::addColumn<double>("valordoc");
        QTest::addColumn<double>("valorissqn");
        QTest::addColumn<QString>("total"); // as the frame shows it
        Documento d;
        d.data = QStringLiteral("01/03/2024");
        QTest::newRow("withdrawal day, two digits") << d << "2024-03-01" << 50.0 << 0.0 << "50,00";
        d.data = QStringLiteral("30/04/2024");
        d.valor = QStringLiteral("5,00");
        QTest::newRow("due day") << d << "2024-04-30" << 5.0 << 0.0 << "5,00";
        d.valor = QStringLiteral("1.234,56");
        // "1.234,56" is read with the point as thousands separator and the comma as decimal mark,
        // giving 1234.56.
        QTest::newRow("thousands") << d << "2024-04-30" << 1234.56 << 0.0 << "1.234,56";
        d.tipo = TfraPrestContas::NFPS;
        d.iss = QStringLiteral("1.000,00");
        // ISS is stored on its own in valorissqn, and the frame's total stays at the document
        // amount. So 1234.56 with 1000 of ISS still shows "1.234,56".
        QTest::newRow("NF-PS with ISS") << d << "2024-04-30" << 1234.56 << 1000.0 << "1.234,56";
    }
    void datasLimiteEValoresGravados()
    {
        QFETCH(Documento, doc);
        QFETCH(QString, datadoc);
        QFETCH(double, valordoc);
        QFETCH(double, valorissqn);
        QFETCH(QString, total);
        Ambiente a;
        TfrmAdiantamento& w = a.abre();
        a.abrePrestContas(2024000001);
        TfraPrestContas* f = w.fraPrestContas;
        QTest::mouseClick(f->btnInsert, Qt::LeftButton);
        preenche(f, doc);
        QTest::mouseClick(f->btnSave, Qt::LeftButton);
        QCOMPARE(a.dialogos->texts(), QStringList{QStringLiteral("Registro gravado!!")});
        // Joins the stored columns with '|' so they can be compared in one string. It checks the
        // date in ISO form, the type as the combo's text, an empty key and trip 0, which is what
        // the advances window writes.
        QCOMPARE(a.servidor.scalar(QStringLiteral(
                     "select idsolicitacao || '|' || datadoc || '|' || numerodoc || '|' || "
                     "razaosocial || '|' || tipodoc || '|' || barras || '|' || idviagem from prestcontas")),
                 QStringLiteral("2024000001|%1|123|PADARIA CENTRAL|%2||0").arg(datadoc, f->cmbDoc->itemText(doc.tipo)));
        QCOMPARE(a.servidor.scalar(QStringLiteral("select valordoc from prestcontas")).toDouble(), valordoc);
        QCOMPARE(a.servidor.scalar(QStringLiteral("select valorissqn from prestcontas")).toDouble(), valorissqn);
        // Read again from the server: the list, the totals, the entry closed.
        QCOMPARE(DM->qPrestContas->recordCount(), 1);
        // The id comes from the server, so a positive id shows that the list was read back after
        // the insert rather than kept as the local row.
        QVERIFY(DM->qPrestContas->fieldByName(QStringLiteral("id"))->asInteger() > 0);
        QCOMPARE(f->lblTotal->text(), total);
        // After a good save the entry closes: save off, Incluir on, boxes locked again.
        QVERIFY(!f->btnSave->isEnabled());
        QVERIFY(f->btnInsert->isEnabled());
        QVERIFY(!f->mskData->isEnabled());
    }

    void incluirMantemAUltimaData()
    {
        Ambiente a;
        TfrmAdiantamento& w = a.abre();
        a.abrePrestContas(2024000001);
        TfraPrestContas* f = w.fraPrestContas;
        // With no document yet, the date box shows only its empty mask.
        QCOMPARE(f->textoData(), QStringLiteral("  /  /    "));
        const QDate hoje = QDate::currentDate(); // the frame reads the clock after this: it may be the next day
        QTest::mouseClick(f->btnInsert, Qt::LeftButton);
        const QString proposta = f->textoData();
        // Either today or tomorrow is accepted, since midnight may pass between the two readings
        // of the clock.
        QVERIFY2(proposta == hoje.toString(QStringLiteral("dd/MM/yyyy")) ||
                     proposta == hoje.addDays(1).toString(QStringLiteral("dd/MM/yyyy")),
                 qPrintable(proposta));
        Documento d;
        d.data = QStringLiteral("12/03/2024");
        preenche(f, d);
        QTest::mouseClick(f->btnSave, Qt::LeftButton);
        QCOMPARE(a.dialogos->texts(), QStringList{QStringLiteral("Registro gravado!!")});
        QCOMPARE(DM->qPrestContas->recordCount(), 1);
        // The second Incluir appends a local row, hence two rows, and proposes the date of the
        // last saved document instead of today. The type goes back to SAT-e, and the name and
        // value start empty.
        QTest::mouseClick(f->btnInsert, Qt::LeftButton);
        QCOMPARE(DM->qPrestContas->recordCount(), 2);
        QCOMPARE(f->textoData(), QStringLiteral("12/03/2024"));
        QCOMPARE(f->cmbDoc->currentText(), QStringLiteral("SAT-e"));
        QVERIFY(f->edtRazao->text().isEmpty());
        QVERIFY(f->edtValor->text().isEmpty());
        QCOMPARE(DM->qPrestContas->state(), ClientDataSet::State::Insert);
        // "Cancelar" drops the appended row, and only it, and closes the entry.
        QTest::mouseClick(f->btnCancel, Qt::LeftButton);
        QCOMPARE(DM->qPrestContas->recordCount(), 1);
        // Only the saved 50 counts again, both in the label and in the dataset's "Soma" aggregate.
        QCOMPARE(f->lblTotal->text(), QStringLiteral("50,00"));
        QCOMPARE(DM->qPrestContas->aggregateValue(QStringLiteral("Soma")).toDouble(), 50.0);
        QVERIFY(!f->mskData->isEnabled());
    }

    // A locked box is both disabled and painted with corBloqueado in the Base role; an open box
    // uses corJanela. Each type change switches both together.
    void tiposECores()
    {
        Ambiente a;
        TfrmAdiantamento& w = a.abre();
        a.abrePrestContas(2024000001);
        TfraPrestContas* f = w.fraPrestContas;
        const QColor prata = TfraPrestContas::corBloqueado();
        const QColor janela = TfraPrestContas::corJanela();
        // The Base role is the background of an edit box, which is what the frame repaints.
        auto cor = [](QWidget* x) { return x->palette().color(QPalette::Base); };

        QTest::mouseClick(f->btnInsert, Qt::LeftButton);
        // A new entry starts as SAT-e: key box open, name and number locked, ISS locked and empty.
        QCOMPARE(f->cmbDoc->currentText(), QStringLiteral("SAT-e"));
        QVERIFY(f->mskBarras->isEnabled());
        QCOMPARE(cor(f->mskBarras), janela);
        QVERIFY(!f->edtRazao->isEnabled());
        QVERIFY(!f->edtNumDoc->isEnabled());
        QCOMPARE(cor(f->edtRazao), prata);
        QVERIFY(!f->edtIssqn->isEnabled());
        QCOMPARE(cor(f->edtIssqn), prata);
        QVERIFY(f->edtIssqn->text().isEmpty());

        // REC has no key, so the key box locks and the name and number open.
        escolheTipo(f, TfraPrestContas::REC);
        QVERIFY(!f->mskBarras->isEnabled());
        QCOMPARE(cor(f->mskBarras), prata);
        QVERIFY(f->edtRazao->isEnabled());
        QCOMPARE(cor(f->edtNumDoc), janela);
        // NF-PS opens the ISS box.
        escolheTipo(f, TfraPrestContas::NFPS);
        QVERIFY(f->edtIssqn->isEnabled());
        QCOMPARE(cor(f->edtIssqn), janela);
        // Going back to SAT-e locks the name again. The locks follow each type change and are not
        // set only when the entry opens.
        escolheTipo(f, TfraPrestContas::SATe);
        QVERIFY(!f->edtRazao->isEnabled());

        // Unlocking takes effect at once, in the window colour (test_legibilidade: every order).
        f->chkCBloqueado->setChecked(true);
        QVERIFY(f->edtRazao->isEnabled());
        QCOMPARE(cor(f->edtRazao), janela);
        // With the unlock tick on, a key type such as NF-e leaves the name and number open as
        // well.
        escolheTipo(f, TfraPrestContas::NFe);
        QVERIFY(f->edtRazao->isEnabled());
        QVERIFY(f->edtNumDoc->isEnabled());
    }

    // The ISS box keeps its text when a type without ISS is chosen, and the inclusion stores it.
    // An edit of that REC later shows and stores zero ISS.
    void issDuranteInclusaoEEdicao()
    {
        Ambiente a;
        TfrmAdiantamento& w = a.abre();
        a.abrePrestContas(2024000001);
        TfraPrestContas* f = w.fraPrestContas;
        QTest::mouseClick(f->btnInsert, Qt::LeftButton);
        Documento d;
        d.tipo = TfraPrestContas::NFPS;
        d.iss = QStringLiteral("12,00");
        preenche(f, d);
        // Changing to REC locks the ISS box but leaves "12,00" in it.
        escolheTipo(f, TfraPrestContas::REC);
        QVERIFY(!f->edtIssqn->isEnabled());
        QCOMPARE(f->edtIssqn->text(), QStringLiteral("12,00"));
        QTest::mouseClick(f->btnSave, Qt::LeftButton);
        // The save reads the ISS box whatever the type, so 12.0 reaches both valorissqn and the
        // ISS total.
        QCOMPARE(a.servidor.scalar(QStringLiteral("select valorissqn from prestcontas")).toDouble(), 12.0);
        QCOMPARE(f->lblTotalIssqn->text(), QStringLiteral("12,00"));

        a.dialogos->clear();
        // Editing loads the stored row into the boxes. The value comes back as "50,00", while the
        // ISS of this REC shows "0,00", and the next save writes 0.
        QTest::mouseClick(f->btnEdit, Qt::LeftButton);
        QCOMPARE(DM->qPrestContas->state(), ClientDataSet::State::Edit);
        QCOMPARE(f->cmbDoc->currentText(), QStringLiteral("REC"));
        QCOMPARE(f->edtIssqn->text(), QStringLiteral("0,00"));
        QCOMPARE(f->edtValor->text(), QStringLiteral("50,00"));
        QTest::mouseClick(f->btnSave, Qt::LeftButton);
        QCOMPARE(a.dialogos->texts(), QStringList{QStringLiteral("Registro gravado!!")});
        QCOMPARE(a.servidor.scalar(QStringLiteral("select valorissqn from prestcontas")).toDouble(), 0.0);
        // The edit rewrote the same row instead of adding another.
        QCOMPARE(a.servidor.scalar(QStringLiteral("select count(*) from prestcontas")), QStringLiteral("1"));
    }

    void valorNegativo()
    {
        Ambiente a;
        // An existing document of 100 gives a known total before the negative one is added.
        insereDoc(a, 2024000001, QStringLiteral("2024-03-05"), 100);
        TfrmAdiantamento& w = a.abre();
        a.abrePrestContas(2024000001);
        TfraPrestContas* f = w.fraPrestContas;
        QTest::mouseClick(f->btnInsert, Qt::LeftButton);
        Documento d;
        d.valor = QStringLiteral("12,34");
        preenche(f, d);
        // The tick makes the save store the amount with a minus sign.
        f->chkValorNegativo->setChecked(true);
        QTest::mouseClick(f->btnSave, Qt::LeftButton);
        QCOMPARE(
            a.servidor.scalar(QStringLiteral("select valordoc from prestcontas where numerodoc = '123'")).toDouble(),
            -12.34);
        // The total is 100 - 12.34 = 87.66. The window's balance is the advance of 1000 minus that
        // total, 912.34.
        QCOMPARE(f->lblTotal->text(), QStringLiteral("87,66"));
        QCOMPARE(w.lblSaldo->text(), QStringLiteral("912,34"));
        // locate moves the dataset to the new row, so "Editar" loads it and not the document of
        // 100.
        QVERIFY(DM->qPrestContas->locate(QStringLiteral("numerodoc"), QStringLiteral("123")));
        // The tick is cleared by hand first, so a tick seen after "Editar" can only come from the
        // stored sign. The value box shows the amount without its sign.
        f->chkValorNegativo->setChecked(false);
        QTest::mouseClick(f->btnEdit, Qt::LeftButton);
        QVERIFY(f->chkValorNegativo->isChecked());
        QCOMPARE(f->edtValor->text(), QStringLiteral("12,34"));
    }

    void editarEExcluir()
    {
        Ambiente a;
        TfrmAdiantamento& w = a.abre();
        a.abrePrestContas(2024000001);
        TfraPrestContas* f = w.fraPrestContas;
        // With no documents, "Editar" and "Excluir" each warn instead of acting.
        QTest::mouseClick(f->btnEdit, Qt::LeftButton);
        QTest::mouseClick(f->btnDel, Qt::LeftButton);
        QCOMPARE(a.dialogos->texts(), (QStringList{QStringLiteral("Não há registro para editar!!"),
                                                   QStringLiteral("Não há registro para excluir!!")}));
        QCOMPARE(f->lblTotal->text(), QStringLiteral("0,00"));
        QCOMPARE(f->lblTotalIssqn->text(), QStringLiteral("0,00"));

        // These rows are written straight to the server, so the report is left and opened again to
        // read them: 1234.50 + 100 shows "1.334,50".
        insereDoc(a, 2024000001, QStringLiteral("2024-03-05"), 1234.5);
        insereDoc(a, 2024000001, QStringLiteral("2024-03-06"), 100);
        QTest::mouseClick(w.btnVoltar, Qt::LeftButton);
        a.abrePrestContas(2024000001);
        QCOMPARE(f->lblTotal->text(), QStringLiteral("1.334,50"));
        a.dialogos->clear();
        // Scripted answers are taken in order: "no" to the first delete question, "yes" to the
        // second.
        a.dialogos->answers = {false, true};
        // first moves to the first row of the list, the 1234.50 document, which both clicks act
        // on.
        DM->qPrestContas->first();
        QTest::mouseClick(f->btnDel, Qt::LeftButton);
        // Answering no leaves both documents on the server.
        QCOMPARE(contaDocs(a), QStringLiteral("2"));
        QTest::mouseClick(f->btnDel, Qt::LeftButton);
        QCOMPARE(a.dialogos->texts(), (QStringList{QStringLiteral("Você tem certeza de que deseja excluir um item?"),
                                                   QStringLiteral("Você tem certeza de que deseja excluir um item?"),
                                                   QStringLiteral("Registro excluído!!")}));
        QCOMPARE(contaDocs(a), QStringLiteral("1"));
        // Only 100 remains, so the frame and window totals read 100 and the balance is 1000 - 100
        // = 900.
        QCOMPARE(f->lblTotal->text(), QStringLiteral("100,00"));
        QCOMPARE(w.lblTotal->text(), QStringLiteral("100,00"));
        QCOMPARE(w.lblSaldo->text(), QStringLiteral("900,00"));
    }

    // A server-side failure during the insert must neither lose what was typed nor leave a row in
    // the list that the database does not hold.
    void gravacaoRecusadaPeloServidor()
    {
        Ambiente a;
        TfrmAdiantamento& w = a.abre();
        a.abrePrestContas(2024000001);
        TfraPrestContas* f = w.fraPrestContas;
        QTest::mouseClick(f->btnInsert, Qt::LeftButton);
        preenche(f, Documento{});
        // An SQLite trigger aborts every insert into the table. It is created after the boxes are
        // filled, so only the save meets it.
        a.servidor.exec(QStringLiteral("CREATE TRIGGER recusa BEFORE INSERT ON prestcontas BEGIN "
                                       "SELECT RAISE(ABORT, 'documento recusado'); END;"));
        QTest::mouseClick(f->btnSave, Qt::LeftButton);
        // One message of kind Mensagem, not a warning. It starts with "ERRO!! " and carries the
        // server's own text.
        QCOMPARE(a.dialogos->entries.size(), 1);
        QCOMPARE(a.dialogos->entries.first().kind, Dialogs::Kind::Mensagem);
        QVERIFY(a.dialogos->texts().first().startsWith(QStringLiteral("ERRO!! ")));
        QVERIFY(a.dialogos->texts().first().contains(QStringLiteral("documento recusado")));
        // The list shows what the database holds (no refused row), and the entry is open
        // again with what was typed, for another try.
        QCOMPARE(DM->qPrestContas->state(), ClientDataSet::State::Insert);
        // The total and balance still count nothing, so the refused row was not kept in the list.
        QCOMPARE(f->lblTotal->text(), QStringLiteral("0,00"));
        QCOMPARE(f->edtRazao->text(), QStringLiteral("PADARIA CENTRAL"));
        QVERIFY(f->btnSave->isEnabled());
        QVERIFY(f->btnCancel->isEnabled());
        QCOMPARE(contaDocs(a), QStringLiteral("0"));
        QCOMPARE(w.lblSaldo->text(), QStringLiteral("1.000,00"));
        // Once the server takes it, the same "Gravar" stores what is on screen.
        a.servidor.exec(QStringLiteral("DROP TRIGGER recusa;"));
        // The second press works from the same boxes without reopening the entry: one stored row,
        // balance 1000 - 50 = 950, entry closed.
        QTest::mouseClick(f->btnSave, Qt::LeftButton);
        QCOMPARE(a.dialogos->texts().last(), QStringLiteral("Registro gravado!!"));
        QCOMPARE(contaDocs(a), QStringLiteral("1"));
        QCOMPARE(w.lblSaldo->text(), QStringLiteral("950,00"));
        QVERIFY(!f->btnSave->isEnabled());
        QVERIFY(f->btnInsert->isEnabled());
    }

    // Name completion draws on names already stored in the table, here under other advances. It
    // only runs after typing pauses for kPausaBuscaRazaoMs.
    void completaRazaoSocial()
    {
        Ambiente a;
        insereDoc(a, 2023000001, QStringLiteral("2023-05-20"), 10, QStringLiteral("PADARIA CENTRAL LTDA"));
        insereDoc(a, 2024000002, QStringLiteral("2024-03-20"), 10, QStringLiteral("PAPELARIA ABC"));
        TfrmAdiantamento& w = a.abre();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        a.abrePrestContas(2024000001);
        TfraPrestContas* f = w.fraPrestContas;
        QTest::mouseClick(f->btnInsert, Qt::LeftButton);
        escolheTipo(f, TfraPrestContas::REC);
        // Typed letters are upper-cased as they go in.
        digita(f->edtRazao, QStringLiteral("pad"));
        // Nothing is asked while the keys come; the pause after them completes the name.
        QCOMPARE(f->edtRazao->text(), QStringLiteral("PAD"));
        // QTRY_COMPARE waits out the pause, after which the match extends "PAD" to the stored
        // name.
        QTRY_COMPARE(f->edtRazao->text(), QStringLiteral("PADARIA CENTRAL LTDA"));
        // The added tail is selected from the end of what was typed, which is what lets the next
        // letter replace it.
        QCOMPARE(f->edtRazao->selectionStart(), 3);
        QCOMPARE(f->edtRazao->selectedText(), QStringLiteral("ARIA CENTRAL LTDA"));
        // The look-up query is closed again once the name is filled.
        QVERIFY(!f->qBuscaRazao->active());
        // A typed character replaces the completed tail.
        QTest::keyClicks(f->edtRazao, QStringLiteral("x"));
        QCOMPARE(f->edtRazao->text(), QStringLiteral("PADX"));

        // Typing with Shift: the release of Shift keeps the completed tail selected, so the
        // next letter still replaces it.
        f->edtRazao->clear();
        // Shift is pressed and released as separate events around the letters, as a keyboard sends
        // them, so the release event itself reaches the box.
        QTest::keyPress(f->edtRazao, Qt::Key_Shift);
        QTest::keyClicks(f->edtRazao, QStringLiteral("PAP"), Qt::ShiftModifier);
        QTest::keyRelease(f->edtRazao, Qt::Key_Shift);
        QTRY_COMPARE(f->edtRazao->text(), QStringLiteral("PAPELARIA ABC"));
        QCOMPARE(f->edtRazao->selectedText(), QStringLiteral("ELARIA ABC"));
        QTest::keyClicks(f->edtRazao, QStringLiteral("x"));
        QCOMPARE(f->edtRazao->text(), QStringLiteral("PAPX"));

        // A quote in the name is a value, not SQL.
        f->edtRazao->clear();
        // The test waits two pauses, longer than completion needs, and the name stays as typed
        // with no exception reported.
        digita(f->edtRazao, QStringLiteral("p'"));
        QTest::qWait(2 * TfraPrestContas::kPausaBuscaRazaoMs);
        QCOMPARE(f->edtRazao->text(), QStringLiteral("P'"));
        QVERIFY(excecoes(*a.dialogos).isEmpty());

        f->edtRazao->clear();
        // With chkNull ticked nothing is completed, even though a stored name starts with "PAP".
        f->chkNull->setChecked(true);
        digita(f->edtRazao, QStringLiteral("pap"));
        QTest::qWait(2 * TfraPrestContas::kPausaBuscaRazaoMs);
        QCOMPARE(f->edtRazao->text(), QStringLiteral("PAP"));
    }

    // A document keeps the trip it was stored with in the advances window, while a frame given its
    // own IdViagem writes that trip into the documents it saves.
    void viagemDoDocumento()
    {
        Ambiente a;
        // Trip 5 is written straight to the server before any window opens.
        a.servidor.exec(
            QStringLiteral("INSERT INTO prestcontas (idsolicitacao, datadoc, numerodoc, tipodoc, razaosocial, barras,"
                           " valordoc, idviagem, valorissqn) VALUES (2024000001, '2024-03-05', '9', 'REC', 'HOTEL',"
                           " '', 80, 5, 0)"));
        // In the advances window an edited document keeps its trip.
        TfrmAdiantamento& w = a.abre();
        a.abrePrestContas(2024000001);
        QTest::mouseClick(w.fraPrestContas->btnEdit, Qt::LeftButton);
        QTest::mouseClick(w.fraPrestContas->btnSave, Qt::LeftButton);
        // Editing and saving in the advances window did not replace trip 5 with 0.
        QCOMPARE(a.servidor.scalar(QStringLiteral("select idviagem from prestcontas")), QStringLiteral("5"));
        QTest::mouseClick(w.btnVoltar, Qt::LeftButton);

        // A host of its own (as the trips window): the frame's own handlers, its trip.
        QWidget host;
        // The frame is parented to host, so it is deleted with host when the test ends.
        auto* f = new TfraPrestContas(&host);
        host.resize(900, 600);
        host.show();
        // The frame works on DM's shared datasets, so the test does what a host screen does: it
        // positions the advance dataset and opens the advance's documents itself.
        QVERIFY(DM->qAdiantamento->locate(QStringLiteral("solicitacao"), 2024000001));
        // The documents query takes the advance through a bound :p parameter, ordered by date.
        DM->qPrestContas->setSql(QStringLiteral("select * from prestcontas where idsolicitacao = :p order by datadoc"));
        DM->qPrestContas->paramByName(QStringLiteral("p"))->setAsInteger(2024000001);
        DM->qPrestContas->open();
        // Retirada and Fechar_em are the limits the save checks the date against; the report
        // screen sets them from the advance, as informacoesTotaisESaldo shows.
        f->Retirada = QDate(2024, 3, 1);
        f->Fechar_em = QDate(2024, 4, 30);
        // IdViagem is the trip the frame writes into each document it saves.
        f->IdViagem = 7;
        // calculaTotais fills the totals from the dataset opened by hand, giving 80 from the
        // stored document.
        f->calculaTotais();
        QCOMPARE(f->lblTotal->text(), QStringLiteral("80,00"));
        a.dialogos->clear();
        QTest::mouseClick(f->btnInsert, Qt::LeftButton);
        preenche(f, Documento{});
        QTest::mouseClick(f->btnSave, Qt::LeftButton);
        QCOMPARE(a.dialogos->texts(), QStringList{QStringLiteral("Registro gravado!!")});
        QCOMPARE(a.servidor.scalar(QStringLiteral("select idviagem from prestcontas where numerodoc = '123'")),
                 QStringLiteral("7"));
        // The total is 80 + 50 = 130.
        QCOMPARE(f->lblTotal->text(), QStringLiteral("130,00"));
        // Closes the shared dataset the test opened by hand.
        DM->qPrestContas->close();
    }

    // ---- The expense report screen -------------------------------------------------------
    void informacoesTotaisESaldo()
    {
        Ambiente a;
        insereDoc(a, 2024000001, QStringLiteral("2024-03-05"), 1000);
        insereDoc(a, 2024000001, QStringLiteral("2024-03-06"), 234.56);
        TfrmAdiantamento& w = a.abre();
        a.abrePrestContas(2024000001);
        QCOMPARE(w.pnlTitle->text(), QStringLiteral("PRESTAÇÃO DE CONTAS"));
        QCOMPARE(w.lblFinalidade->text(), QStringLiteral("VIAGEM"));
        QCOMPARE(w.lblResponsavel->text(), QStringLiteral("ANA SOUZA"));
        QCOMPARE(w.lblEmpenho->text(), QStringLiteral("512/2024"));
        QCOMPARE(w.lblOp->text(), QStringLiteral("4455"));
        QCOMPARE(w.lblRetirada->text(), QStringLiteral("01/03/2024"));
        QCOMPARE(w.lblOrgao->text(), QStringLiteral("SECRETARIA MUNICIPAL DE OBRAS E SER"));
        QCOMPARE(w.lblCargo->text(), QStringLiteral("DIRETORA"));
        QCOMPARE(w.lblOrdenador->text(), QStringLiteral("CARLOS PREFEITO"));
        QCOMPARE(w.lblAbertura->text(), QStringLiteral("20/02/2024"));
        QCOMPARE(w.lblFechar_em->text(), QStringLiteral("30/04/2024"));
        // The report hands the withdrawal and due dates to the frame, which uses them as the
        // save's date limits.
        QCOMPARE(w.fraPrestContas->Retirada, QDate(2024, 3, 1));
        QCOMPARE(w.fraPrestContas->Fechar_em, QDate(2024, 4, 30));
        QCOMPARE(w.lblValorAdiantamento->text(), QStringLiteral("1.000,00"));
        // The same sum appears in two forms: the frame's total with a thousands point, the
        // window's without one. Here 1000 + 234.56 = 1234.56.
        QCOMPARE(w.fraPrestContas->lblTotal->text(), QStringLiteral("1.234,56"));
        QCOMPARE(w.lblTotal->text(), QStringLiteral("1234,56"));
        // The balance is advance 1000 - documents 1234.56 = -234.56, shown with a minus sign.
        QCOMPARE(w.lblSaldo->text(), QStringLiteral("-234,56"));
        QCOMPARE(w.btnEncerraPrestContas->text(), QStringLiteral("Encerrar Prestação de Contas"));
        // An open report allows document entry and keeps "Exportar" off.
        QVERIFY(w.fraPrestContas->grpLancarNotas->isEnabled());
        QVERIFY(!w.btnExportar->isEnabled());
        salvaPng(&w, QStringLiteral("prestacao_de_contas.png"));

        // Leaving the report restores the list title and closes the documents dataset.
        QTest::mouseClick(w.btnVoltar, Qt::LeftButton);
        QCOMPARE(w.pnlTitle->text(), QStringLiteral("LISTA DE ADIANTAMENTOS"));
        QVERIFY(!DM->qPrestContas->active());
        // A second advance of 1500 with no documents shows a zero total and a balance equal to the
        // advance.
        a.abrePrestContas(2024000002);
        QCOMPARE(w.lblValorAdiantamento->text(), QStringLiteral("1.500,00"));
        QCOMPARE(w.lblTotal->text(), QStringLiteral("0,00"));
        QCOMPARE(w.lblSaldo->text(), QStringLiteral("1.500,00"));
    }

    void semEmpenhoNaoAbre()
    {
        Ambiente a;
        TfrmAdiantamento& w = a.abre();
        // With the status box on index 2, "Ver" refuses with a message and the list stays on
        // screen.
        w.setStatusIndex(2);
        QTest::mouseClick(w.btnVer, Qt::LeftButton);
        QCOMPARE(a.dialogos->texts(), QStringList{QStringLiteral("Este recurso não está disponível no momento!!")});
        QCOMPARE(w.telas->currentWidget(), w.pnlGrid);
    }

    // The balance is 1000 minus the documents. The return notice is added only when the balance is
    // above zero, so one cent triggers it and zero does not.
    void encerramento_data()
    {
        QTest::addColumn<double>("documentos");
        QTest::addColumn<QString>("saldo");
        QTest::addColumn<bool>("aviso");
        QTest::newRow("negative balance") << 1234.56 << "-234,56" << false;
        QTest::newRow("zero balance") << 1000.0 << "0,00" << false;
        // 1000 - 999.99 = 0.01, the smallest positive balance.
        QTest::newRow("one cent") << 999.99 << "0,01" << true;
    }
    void encerramento()
    {
        QFETCH(double, documentos);
        QFETCH(QString, saldo);
        QFETCH(bool, aviso);
        Ambiente a;
        // One document with the row's amount sets the balance.
        insereDoc(a, 2024000001, QStringLiteral("2024-03-05"), documentos);
        TfrmAdiantamento& w = a.abre();
        a.abrePrestContas(2024000001);
        QCOMPARE(w.lblSaldo->text(), saldo);
        int exportacoes = 0;
        // The hook counts level-2 exports during the closing. It is registered on the class, so it
        // is cleared right after the click.
        TfrmAdiantamento::registrarGancho(TfrmAdiantamento::Acao::ExportacaoNivel2,
                                          [&](TfrmAdiantamento&) { ++exportacoes; });
        // The one scripted answer confirms the closing question.
        a.dialogos->answers = {true};
        QTest::mouseClick(w.btnEncerraPrestContas, Qt::LeftButton);
        TfrmAdiantamento::registrarGancho(TfrmAdiantamento::Acao::ExportacaoNivel2, {});
        QStringList esperado{QStringLiteral("Deseja realmente encerrar a Prestação de Contas?"),
                             QStringLiteral("Empenho encerrado!!")};
        if (aviso)
            esperado << QStringLiteral("O Saldo não utilizado, bem como o ISS quando houver, deve ser devolvido.\r\n"
                                       "Utilize os dados para depósito ou pix usando agência e conta:\r\n"
                                       "BANCO DO BRASIL\r\n"
                                       "AG: 1234-5    C/C: 98765-0\r\n"
                                       "CNPJ: 12345678000195");
        QCOMPARE(a.dialogos->texts(), esperado);
        QCOMPARE(exportacoes, 0); // level "1"
        // Closing sets status F and writes the same day as both the closing date and the return
        // date.
        QCOMPARE(
            a.servidor.scalar(QStringLiteral("select status || '|' || fechamento || '|' || datadev from adiantamento "
                                             "where solicitacao = 2024000001")),
            QStringLiteral("F|2024-06-15|2024-06-15"));
        // The stored return amount is the balance as shown, negative included, parsed back from
        // its display form.
        QCOMPARE(a.servidor.scalar(QStringLiteral("select devolucao from adiantamento where solicitacao = 2024000001"))
                     .toDouble(),
                 fmt::strToFloat(saldo));
        // After closing, the button offers reactivation, document entry is disabled and "Exportar"
        // is enabled.
        QCOMPARE(w.btnEncerraPrestContas->text(), QStringLiteral("Reativar Empenho"));
        QVERIFY(!w.fraPrestContas->grpLancarNotas->isEnabled());
        QVERIFY(w.btnExportar->isEnabled());
        // Sair is true again once the closing has finished.
        QVERIFY(Sair);
    }

    // At level 2 the closing runs the export step, during which leaving is refused and a progress
    // panel shows. Reactivation then undoes both the closing and the annulment.
    void encerramentoNoNivel2ExportaEReativacao()
    {
        Ambiente a;
        a.principal->setNivel(QStringLiteral("2"));
        insereDoc(a, 2024000001, QStringLiteral("2024-03-05"), 100);
        // The advance is marked annulled beforehand so the reactivation can be seen clearing it.
        a.servidor.exec(QStringLiteral("UPDATE adiantamento SET anulado = 'S' WHERE solicitacao = 2024000001"));
        TfrmAdiantamento& w = a.abre();
        a.abrePrestContas(2024000001);
        bool sairDurante = true, progresso = false;
        // The hook samples the state mid-closing and tries "Voltar", which must be refused while
        // Sair is false.
        TfrmAdiantamento::registrarGancho(TfrmAdiantamento::Acao::ExportacaoNivel2, [&](TfrmAdiantamento& j) {
            sairDurante = Sair;
            progresso = j.pnlProgress->isVisible();
            // Leaving the screen is refused while the closing runs.
            j.btnVoltarClick();
        });
        a.dialogos->answers = {true};
        QTest::mouseClick(w.btnEncerraPrestContas, Qt::LeftButton);
        TfrmAdiantamento::registrarGancho(TfrmAdiantamento::Acao::ExportacaoNivel2, {});
        QVERIFY(!sairDurante);
        QVERIFY(progresso);
        // Afterwards the panel is hidden and the report stays on screen. The last message is the
        // return notice, since the balance of 1000 - 100 = 900 is positive.
        QVERIFY(!w.pnlProgress->isVisible());
        QVERIFY(a.dialogos->texts().contains(QStringLiteral("Você deve finalizar os processos para sair!!")));
        QCOMPARE(w.telas->currentWidget(), w.pnlCadastro);
        QVERIFY(a.dialogos->texts().last().startsWith(QStringLiteral("O Saldo não utilizado")));
        QVERIFY(Sair);

        // Reopening: the closing undone and the commitment no longer annulled.
        a.dialogos->clear();
        // The first reactivation question is answered no, the second yes.
        a.dialogos->answers = {false, true};
        QTest::mouseClick(w.btnEncerraPrestContas, Qt::LeftButton);
        // Declining leaves the advance closed.
        QCOMPARE(a.servidor.scalar(QStringLiteral("select status from adiantamento where solicitacao = 2024000001")),
                 QStringLiteral("F"));
        QCOMPARE(w.btnEncerraPrestContas->text(), QStringLiteral("Reativar Empenho"));
        QTest::mouseClick(w.btnEncerraPrestContas, Qt::LeftButton);
        QCOMPARE(a.dialogos->texts(), (QStringList{QStringLiteral("Deseja realmente Reativar o Empenho?"),
                                                   QStringLiteral("Deseja realmente Reativar o Empenho?"),
                                                   QStringLiteral("Empenho Reativado!!")}));
        // Reactivation sets status A, clears the annulment to N and the return amount to 0.0, and
        // empties both dates. coalesce turns NULL into 'null' so an empty date can be compared as
        // text.
        QCOMPARE(a.servidor.scalar(QStringLiteral("select status || '|' || anulado || '|' || devolucao || '|' || "
                                                  "coalesce(fechamento, 'null') || '|' || coalesce(datadev, 'null') "
                                                  "from adiantamento where solicitacao = 2024000001")),
                 QStringLiteral("A|N|0.0|null|null"));
        QCOMPARE(w.btnEncerraPrestContas->text(), QStringLiteral("Encerrar Prestação de Contas"));
        QVERIFY(w.fraPrestContas->grpLancarNotas->isEnabled());
        QVERIFY(!w.btnExportar->isEnabled());
    }

    // An advance listed under status index 1 opens closed, and reactivating it drops it from that
    // filtered list.
    void abertoSobFechadoReativa()
    {
        Ambiente a;
        insereDoc(a, 2024000004, QStringLiteral("2024-01-20"), 250);
        TfrmAdiantamento& w = a.abre();
        w.setStatusIndex(1);
        a.abrePrestContas(2024000004);
        // The report reads the advance's closed status: the button offers reactivation, entry is
        // disabled and "Exportar" is on.
        QCOMPARE(w.btnEncerraPrestContas->text(), QStringLiteral("Reativar Empenho"));
        QVERIFY(!w.fraPrestContas->grpLancarNotas->isEnabled());
        QVERIFY(w.btnExportar->isEnabled());
        a.dialogos->answers = {true};
        QTest::mouseClick(w.btnEncerraPrestContas, Qt::LeftButton);
        QCOMPARE(a.dialogos->texts().last(), QStringLiteral("Empenho Reativado!!"));
        QCOMPARE(a.servidor.scalar(QStringLiteral("select status from adiantamento where solicitacao = 2024000004")),
                 QStringLiteral("A"));
        // Back on the list, read again with the same filter: the advance left "Fechado".
        QTest::mouseClick(w.btnVoltar, Qt::LeftButton);
        // The list is read again with the same filter, and the reactivated advance no longer
        // matches it.
        QCOMPARE(DM->qAdiantamento->recordCount(), 0);
    }

    // While the main window's user label reads "OFF-LINE", both closing an open report and
    // reactivating a closed one are refused with the same warning, and no status changes.
    void foraDeLinhaRecusa()
    {
        Ambiente a;
        insereDoc(a, 2024000001, QStringLiteral("2024-03-05"), 100);
        insereDoc(a, 2024000004, QStringLiteral("2024-01-20"), 100);
        a.principal->lblUser->setText(QStringLiteral("OFF-LINE"));
        TfrmAdiantamento& w = a.abre();
        const QString aviso =
            QStringLiteral("Prestação de contas não pode ser encerrada no modo off-line. Tente mais tarde!!!");
        a.abrePrestContas(2024000001);
        QTest::mouseClick(w.btnEncerraPrestContas, Qt::LeftButton);
        QCOMPARE(a.dialogos->texts(), QStringList{aviso});
        QTest::mouseClick(w.btnVoltar, Qt::LeftButton);
        // The list filter is switched so the closed advance can be opened.
        w.setStatusIndex(1);
        a.abrePrestContas(2024000004);
        QTest::mouseClick(w.btnEncerraPrestContas, Qt::LeftButton);
        QCOMPARE(a.dialogos->texts(), (QStringList{aviso, aviso}));
        // group_concat over rows ordered by solicitacao gives the two statuses in order, "A" then
        // "F", as they were before.
        QCOMPARE(
            a.servidor.scalar(QStringLiteral("select group_concat(status, '') from (select status from adiantamento "
                                             "where solicitacao in (2024000001, 2024000004) order by solicitacao)")),
            QStringLiteral("AF"));
    }

    // The closed entry shows the document the list points at: another row clicked, another
    // advance, an empty list. "Desbloquear campos bloqueados" stays with its advance.
    void entradaMostraODocumentoDaLista()
    {
        Ambiente a;
        insereDoc(a, 2024000001, QStringLiteral("2024-03-05"), 10, QStringLiteral("LOJA A"));
        insereDoc(a, 2024000001, QStringLiteral("2024-03-06"), -20, QStringLiteral("LOJA B"));
        TfrmAdiantamento& w = a.abre();
        TfraPrestContas* f = w.fraPrestContas;
        // The defaulted operator== (C++20) compares all six boxes in one QVERIFY.
        struct Caixas {
            QString data, tipo, razao, numero, valor;
            bool negativo;
            bool operator==(const Caixas&) const = default;
        };
        auto caixas = [f] {
            return Caixas{f->textoData(),       f->cmbDoc->currentText(), f->edtRazao->text(),
                          f->edtNumDoc->text(), f->edtValor->text(),      f->chkValorNegativo->isChecked()};
        };
        // The two documents are stored as 10 and -20. The negative one shows its amount without
        // the sign and with the negative tick on.
        const Caixas lojaA{QStringLiteral("05/03/2024"), QStringLiteral("REC"),   QStringLiteral("LOJA A"),
                           QStringLiteral("9"),          QStringLiteral("10,00"), false};
        const Caixas lojaB{QStringLiteral("06/03/2024"), QStringLiteral("REC"),   QStringLiteral("LOJA B"),
                           QStringLiteral("9"),          QStringLiteral("20,00"), true};
        // An advance with no documents leaves the date mask empty and every other box blank, the
        // type included.
        const Caixas vazias{QStringLiteral("  /  /    "), QString(), QString(), QString(), QString(), false};
        // Returns to the list first when the report is showing, so every open takes the same route
        // from the list.
        auto abre = [&](qint64 solicitacao) {
            if (w.telas->currentWidget() == w.pnlCadastro)
                QTest::mouseClick(w.btnVoltar, Qt::LeftButton);
            a.abrePrestContas(solicitacao);
        };

        abre(2024000001);
        QVERIFY(caixas() == lojaA);
        // Clicks the second row of DBGrid2. Moving the list's current row is what refills the
        // boxes.
        QTest::mouseClick(f->DBGrid2->viewport(), Qt::LeftButton, {},
                          f->DBGrid2->visualRect(f->DBGrid2->model()->index(1, 0)).center());
        QVERIFY(caixas() == lojaB);
        // Edited and cancelled: the boxes keep what was typed, until the list moves.
        QTest::mouseClick(f->btnEdit, Qt::LeftButton);
        f->edtRazao->setText(QStringLiteral("LOJA EDITADA"));
        QTest::mouseClick(f->btnCancel, Qt::LeftButton);
        // Cancelling an edit does not reload the boxes, so the typed name stays until the list
        // moves.
        QCOMPARE(f->edtRazao->text(), QStringLiteral("LOJA EDITADA"));
        // The tick is set on the first advance, to be checked after other advances are opened.
        f->chkCBloqueado->setChecked(true);

        abre(2024000002);
        // Opening another advance refills the boxes from its empty list and clears the tick, the
        // key and the ISS.
        QVERIFY(caixas() == vazias);
        QVERIFY(!f->chkCBloqueado->isChecked());
        QVERIFY(f->textoBarras().isEmpty());
        QVERIFY(f->edtIssqn->text().isEmpty());
        f->chkCBloqueado->setChecked(true);
        // The same advance again keeps the tick.
        abre(2024000002);
        // Reopening the same advance keeps the tick set on it.
        QVERIFY(f->chkCBloqueado->isChecked());

        abre(2024000001);
        QVERIFY(caixas() == lojaA);
        // Back on the first advance the tick is off, so it was not kept from that advance's
        // earlier visit.
        QVERIFY(!f->chkCBloqueado->isChecked());
        // The whole walk raises no dialog.
        QVERIFY(a.dialogos->entries.isEmpty());
    }

    // With no documents, "Encerrar" does nothing and shows nothing. "Voltar" during an inclusion
    // drops the unsaved row.
    void semDocumentosNaoEncerraEVoltarCancelaEntrada()
    {
        Ambiente a;
        TfrmAdiantamento& w = a.abre();
        a.abrePrestContas(2024000001);
        QTest::mouseClick(w.btnEncerraPrestContas, Qt::LeftButton);
        QVERIFY(a.dialogos->entries.isEmpty());
        QVERIFY(Sair);
        QTest::mouseClick(w.fraPrestContas->btnInsert, Qt::LeftButton);
        QCOMPARE(DM->qPrestContas->state(), ClientDataSet::State::Insert);
        // Leaving closes the documents dataset, so the pending insert is discarded and nothing
        // reaches the server.
        QTest::mouseClick(w.btnVoltar, Qt::LeftButton);
        QCOMPARE(w.telas->currentWidget(), w.pnlGrid);
        QVERIFY(!DM->qPrestContas->active());
        QVERIFY(!w.fraPrestContas->btnSave->isEnabled());
        QCOMPARE(contaDocs(a), QStringLiteral("0"));
    }

    void chaveSemRespostaDoCnpj()
    {
        // The fixture's CNPJ service is built with an empty map, so it knows no CNPJ and the
        // look-up fails with HTTP 404.
        fixture::ServicoCnpj cnpj(std::map<std::string, std::string>{});
        // The environment is built with the service's address, so the frame's look-up goes there.
        Ambiente a(cnpj.url());
        TfrmAdiantamento& w = a.abre();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        a.abrePrestContas(2024000001);
        TfraPrestContas* f = w.fraPrestContas;
        QTest::mouseClick(f->btnInsert, Qt::LeftButton);
        f->mskBarras->setFocus();
        // The cursor is put at the start of the masked key box so the digits fill it from the
        // first position.
        f->mskBarras->setCursorPosition(0);
        QTest::keyClicks(f->mskBarras, kChaveNFe);
        // Return on a complete key checks it and asks the service for the issuer's name; the
        // request counter shows one question.
        QTest::keyClick(f->mskBarras, Qt::Key_Return);
        QCOMPARE(cnpj.pedidos(), 1);
        // The failure is told in Portuguese with the service's answer after it; the key has
        // chosen its type before the service was asked, the name stays empty, the focus
        // stays on the key.
        QVERIFY(excecoes(*a.dialogos).isEmpty());
        QCOMPARE(a.dialogos->entries.size(), 1);
        QVERIFY(
            a.dialogos->entries.front().text.startsWith(QStringLiteral("O nome do emitente não pôde ser consultado")));
        QVERIFY(a.dialogos->entries.front().text.contains(
            QStringLiteral("\nDetalhe técnico: Falha na consulta do CNPJ 33009911002506: HTTP 404")));
        // The key had already set the type to NF-e before the look-up failed.
        QCOMPARE(f->cmbDoc->currentText(), QStringLiteral("NF-e"));
        QVERIFY(f->edtRazao->text().isEmpty());
        // The focus stays on the key box so the user can fix or retype it.
        QCOMPARE(QApplication::focusWidget(), f->mskBarras);

        // A key with a wrong check digit: the warning, and the service is not asked.
        a.dialogos->clear();
        f->mskBarras->clear();
        f->mskBarras->setFocus();
        // Full length with a last character of 0, so only the check digit is wrong.
        QTest::keyClicks(f->mskBarras, kChaveNFe.left(43) + u'0');
        QTest::keyClick(f->mskBarras, Qt::Key_Return);
        QCOMPARE(a.dialogos->texts(), QStringList{QStringLiteral("Erro na digitação do código de barras!!")});
        // Still one request: a key that fails its check digit is not sent to the service.
        QCOMPARE(cnpj.pedidos(), 1);
    }

    // ---- One road from the main window -------------------------------------------------
    void caminhoCompleto()
    {
        // This service knows one CNPJ, kCnpjChave, and answers it with a JSON name.
        fixture::ServicoCnpj cnpj(
            std::map<std::string, std::string>{{kCnpjChave, R"({"nome": "SUPERMERCADO BOM PRECO LTDA"})"}});
        Ambiente a(cnpj.url());
        // Registers the advances window so the main window can open it after login.
        TfrmAdiantamento::registrar();
        // The login hook accepts at once as an operator at level 1, so no login dialog runs. It is
        // cleared right after doLogin.
        TfrmMain::registrarLogin([](TfrmMain& m) {
            m.lblUser->setText(QStringLiteral("OPERADOR"));
            m.setNivel(QStringLiteral("1"));
            return TfrmMain::ResultadoLogin::Aceito;
        });
        a.principal->resize(1400, 900);
        a.principal->show();
        a.principal->Timer2->stop();
        a.principal->doLogin();
        TfrmMain::registrarLogin({});
        // The window the login opened is handed to the fixture through janela, so Ambiente works
        // on this window.
        QVERIFY(frmAdiantamento);
        a.janela = frmAdiantamento.data();
        TfrmAdiantamento& w = *frmAdiantamento;
        // The advances window opens as the only MDI child and ends up maximized; QTRY waits for
        // that.
        QCOMPARE(a.principal->mdiArea->subWindowList().size(), 1);
        QVERIFY(QTest::qWaitForWindowActive(a.principal.get()));
        QTRY_VERIFY(a.principal->mdiArea->subWindowList().first()->isMaximized());
        // Both advances of the fixture are listed.
        QCOMPARE(w.lblCount->text(), QStringLiteral("Registros exibidos: 2"));
        salvaPng(a.principal.get(), QStringLiteral("principal_adiantamentos.png"));

        // Positions the shared advance dataset on the row that "Ver" opens.
        QVERIFY(DM->qAdiantamento->locate(QStringLiteral("solicitacao"), 2024000001));
        QTest::mouseClick(w.btnVer, Qt::LeftButton);
        TfraPrestContas* f = w.fraPrestContas;
        // Opening the report focuses "Incluir", so Space starts an entry and moves the focus to
        // the date box.
        QCOMPARE(QApplication::focusWidget(), f->btnInsert);
        QTest::keyClick(f->btnInsert, Qt::Key_Space);
        QCOMPARE(QApplication::focusWidget(), f->mskData);
        f->mskData->setCursorPosition(0);
        // Eight digits fill the date mask. Return moves on to the type box, and Return there keeps
        // SAT-e and moves to the key box.
        QTest::keyClicks(f->mskData, QStringLiteral("15032024"));
        QTest::keyClick(f->mskData, Qt::Key_Return);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return); // the type box: SAT-e
        QCOMPARE(QApplication::focusWidget(), f->mskBarras);
        f->mskBarras->setCursorPosition(0);
        QTest::keyClicks(f->mskBarras, kChaveNFe);
        // Return on the key sends one request. The type becomes NF-e, the name comes from the
        // service, the number box is filled and the focus jumps to the value.
        QTest::keyClick(f->mskBarras, Qt::Key_Return);
        QCOMPARE(cnpj.pedidos(), 1);
        QCOMPARE(f->cmbDoc->currentText(), QStringLiteral("NF-e"));
        QCOMPARE(f->edtRazao->text(), QStringLiteral("SUPERMERCADO BOM PRECO LTDA"));
        QCOMPARE(f->edtNumDoc->text(), QStringLiteral("000000780"));
        QCOMPARE(QApplication::focusWidget(), f->edtValor);
        // Typed digits are shaped on the fly: "123456" becomes "1.234,56".
        QTest::keyClicks(f->edtValor, QStringLiteral("123456"));
        QCOMPARE(f->edtValor->text(), QStringLiteral("1.234,56"));
        QTest::mouseClick(f->btnSave, Qt::LeftButton);
        QCOMPARE(a.dialogos->texts(), QStringList{QStringLiteral("Registro gravado!!")});
        // The stored row in one string: the full key in barras, the service's name, the number and
        // the date typed as digits.
        QCOMPARE(a.servidor.scalar(
                     QStringLiteral("select tipodoc || '|' || barras || '|' || razaosocial || '|' || numerodoc "
                                    "|| '|' || valordoc || '|' || datadoc from prestcontas")),
                 QStringLiteral("NF-e|%1|SUPERMERCADO BOM PRECO LTDA|000000780|1234.56|2024-03-15").arg(kChaveNFe));
        // The window's total and balance: 1000 - 1234.56 = -234.56.
        QCOMPARE(w.lblTotal->text(), QStringLiteral("1234,56"));
        QCOMPARE(w.lblSaldo->text(), QStringLiteral("-234,56"));
        // After the save the focus returns to "Incluir", ready for the next document.
        QCOMPARE(QApplication::focusWidget(), f->btnInsert);
        salvaPng(a.principal.get(), QStringLiteral("principal_prestacao.png"));
        // "Editar" brings the stored key back into the key box, digit for digit.
        QTest::mouseClick(f->btnEdit, Qt::LeftButton);
        QCOMPARE(f->textoBarras(), kChaveNFe);
        QCOMPARE(f->cmbDoc->currentText(), QStringLiteral("NF-e"));
        // An NF-e with a key keeps the name locked during an edit too.
        QVERIFY(!f->edtRazao->isEnabled());
        // Cancel leaves the stored row untouched before the closing.
        QTest::mouseClick(f->btnCancel, Qt::LeftButton);

        a.dialogos->answers = {true};
        // The closing stores status F and a return amount of -234.56. Since the balance is not
        // positive, "Empenho encerrado!!" is the last message.
        QTest::mouseClick(w.btnEncerraPrestContas, Qt::LeftButton);
        QCOMPARE(a.dialogos->texts().last(), QStringLiteral("Empenho encerrado!!"));
        QCOMPARE(a.servidor.scalar(QStringLiteral(
                     "select status || '|' || devolucao from adiantamento where solicitacao = 2024000001")),
                 QStringLiteral("F|-234.56"));

        // The screen returns to the list, and no exception was reported along the whole road.
        QTest::mouseClick(w.btnVoltar, Qt::LeftButton);
        QCOMPARE(w.telas->currentWidget(), w.pnlGrid);
        QVERIFY(excecoes(*a.dialogos).isEmpty());

        // While a closing runs the advances window refuses, and so does the program.
        a.dialogos->clear();
        // With Sair false, closing the main window is refused with its own message.
        Sair = false;
        QVERIFY(!a.principal->close());
        QCOMPARE(a.dialogos->texts(), QStringList{QStringLiteral("Você deve finalizar para sair!!")});
        // Sair is set back to true so the main window can close again.
        Sair = true;
        TfrmMain::registrarAdiantamento({});
    }
};

ADVANCES_TEST_MAIN(TestPrestContas)

#include "test_prestcontas.moc"
