// The application object's handling of exceptions that leave a handler, the dialog
// service, and the data-aware controls, with real widgets under the offscreen platform
// and a real data server on loopback.
#include "DataBindings.h"
#include "DataServerFixture.h"
#include "Dialogs.h"
#include "MorlidexApplication.h"
#include "QtDialogs.h"
#include "UDM.h"

#include <QComboBox>
#include <QDateEdit>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <QTimer>

using namespace clienttest;

namespace {

// A button whose click runs `action`, clicked the way a user does.
void clickRunning(const std::function<void()>& action)
{
    // The button lives on the stack and the click is delivered synchronously, so the action and
    // whatever handles its exception both finish before this function returns.
    QPushButton button(QStringLiteral("Gravar"));
    button.setObjectName(QStringLiteral("btnGravar"));
    // The button is the connection's context, so the connection ends with it. An exception from
    // the action leaves through Qt's click dispatch, and the tests below show the application
    // object taking it.
    QObject::connect(&button, &QPushButton::clicked, &button, action);
    // The button must be shown so the simulated click reaches it.
    button.show();
    QTest::mouseClick(&button, Qt::LeftButton);
}

struct HookReset {
    // Clears the exception hook on scope exit, so a check that fails and returns early does not
    // leave the hook installed for later tests.
    ~HookReset() { MorlidexApplication::setExceptionHook({}); }
};

} // namespace

class TestApp : public QObject {
    Q_OBJECT
private slots:
    // Qt's own texts come in Portuguese: the buttons of a message box and of a dialog's
    // button box, and the file dialog's labels.
    void qtsOwnTextsArePortuguese()
    {
        // The box only gets buttons for the flags passed here, so Cancel and Save exist to be
        // read.
        QMessageBox box(QMessageBox::Warning, QStringLiteral("Aviso"), QStringLiteral("texto"),
                        QMessageBox::Ok | QMessageBox::Cancel | QMessageBox::Save);
        // Without the access-key marks some platform themes add.
        const auto text = [](const QAbstractButton* b) { return b->text().remove(QLatin1Char('&')); };
        QCOMPARE(text(box.button(QMessageBox::Cancel)), QStringLiteral("Cancelar"));
        QCOMPARE(text(box.button(QMessageBox::Save)), QStringLiteral("Salvar"));
        QDialogButtonBox buttons(QDialogButtonBox::Open | QDialogButtonBox::Close);
        QCOMPARE(text(buttons.button(QDialogButtonBox::Open)), QStringLiteral("Abrir"));
        QCOMPARE(text(buttons.button(QDialogButtonBox::Close)), QStringLiteral("Fechar"));
        QFileDialog dialog;
        // Asks for Qt's own widget dialog, whose labels are QLabel children that can be searched
        // for the Portuguese "Procurar em:".
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        QStringList labels;
        for (const QLabel* l : dialog.findChildren<QLabel*>())
            labels << l->text();
        // On failure, prints every label joined by '|' to show what text was found instead.
        QVERIFY2(labels.contains(QStringLiteral("Procurar em:")), qPrintable(labels.join(QLatin1Char('|'))));
    }

    void aSilentAbortEndsTheHandlerWithoutAnyMessage()
    {
        // For the scope's lifetime the scripted service records each dialog as an entry instead of
        // showing it.
        Dialogs::ScriptedScope dialogs;
        bool after = false;
        clickRunning([&] {
            throw SilentAbort();
            after = true;
        });
        QVERIFY(!after);
        // A SilentAbort leaves no dialog entry of any kind.
        QVERIFY(dialogs->entries.isEmpty());
    }

    void anyOtherExceptionShowsTheStandardErrorBoxWithItsText()
    {
        Dialogs::ScriptedScope dialogs;
        clickRunning([] { throw DataSetError(QStringLiteral("no such table: nada")); });
        // Exactly one entry is expected: an exception-kind box with the error icon.
        QCOMPARE(dialogs->entries.size(), 1);
        QCOMPARE(dialogs->entries[0].kind, Dialogs::Kind::Excecao);
        QCOMPARE(dialogs->entries[0].icon, Dialogs::Icon::Error);
        // The data server's text comes after a Portuguese sentence, never alone.
        QVERIFY2(dialogs->entries[0].text.startsWith(QStringLiteral("O servidor de dados recusou a operação")) &&
                     dialogs->entries[0].text.endsWith(QStringLiteral("\nDetalhe técnico: no such table: nada")),
                 qPrintable(dialogs->entries[0].text));
        // The loop goes on: a second click is served again.
        clickRunning([] { throw std::runtime_error("de novo"); });
        // A std::runtime_error shows its what() text alone, with none of the preface a
        // DataSetError gets.
        QCOMPARE(dialogs->texts().last(), QStringLiteral("de novo"));
    }

    void theHookTakesTheExceptionsWhileItIsInstalled()
    {
        Dialogs::ScriptedScope dialogs;
        // Declared before the hook is installed, so the hook is cleared even when a check returns
        // early.
        HookReset reset;
        QList<MorlidexApplication::ExceptionInfo> seen;
        MorlidexApplication::setExceptionHook([&](const MorlidexApplication::ExceptionInfo& info) { seen << info; });
        clickRunning([] { throw DataSetError(QStringLiteral("falhou")); });
        clickRunning([] { throw SilentAbort(); });
        // Two throws give one call, because a SilentAbort does not reach the hook either.
        // className carries the exception's class name as text.
        QCOMPARE(seen.size(), 1);
        QCOMPARE(seen[0].message, QStringLiteral("falhou"));
        QCOMPARE(seen[0].className, QStringLiteral("DataSetError"));
        // While a hook is installed, no standard box is recorded.
        QVERIFY(dialogs->entries.isEmpty());
        // A hook that fails itself falls back to the standard box.
        MorlidexApplication::setExceptionHook(
            [](const MorlidexApplication::ExceptionInfo&) { throw std::runtime_error("log indisponível"); });
        clickRunning([] { throw std::runtime_error("original"); });
        // The failing hook's own text never appears; the box carries only the original exception's
        // message.
        QCOMPARE(dialogs->texts(), QStringList{QStringLiteral("original")});
        MorlidexApplication::setExceptionHook({});
        QVERIFY(!MorlidexApplication::hasExceptionHook());
    }

    void theScriptedServiceRecordsTextsAndAnswersQuestions()
    {
        Dialogs::ScriptedScope dialogs;
        // Answers are used in order. The third question has none left, gets false and is counted
        // as unanswered.
        dialogs->answers = {true, false};
        QVERIFY(Dialogs::Pergunta(QStringLiteral("Você tem certeza de que deseja excluir?")));
        QVERIFY(!Dialogs::Pergunta(QStringLiteral("De novo?")));
        QVERIFY(!Dialogs::Pergunta(QStringLiteral("Sem roteiro?")));
        QCOMPARE(dialogs->unanswered, 1);
        Dialogs::Aviso(QStringLiteral("Registro gravado!!"), Dialogs::Icon::Information);
        Dialogs::Mensagem(QStringLiteral("Data Invalida"));
        // Entries hold all five calls in order: three questions, then the notice, then the
        // message. Questions get the Aviso caption and the question icon; Mensagem gets the
        // Morlidex caption and no icon.
        QCOMPARE(dialogs->entries[0].caption, QStringLiteral("Aviso"));
        QCOMPARE(dialogs->entries[0].icon, Dialogs::Icon::Question);
        QCOMPARE(dialogs->entries[3].icon, Dialogs::Icon::Information);
        QCOMPARE(dialogs->entries[4].kind, Dialogs::Kind::Mensagem);
        QCOMPARE(dialogs->entries[4].icon, Dialogs::Icon::None);
        QCOMPARE(dialogs->entries[4].caption, QStringLiteral("Morlidex"));
    }

    void theProductionServiceShowsMessageBoxes()
    {
        Dialogs::QtService service;
        struct Seen {
            QString title, text, buttons;
            QMessageBox::Icon icon = QMessageBox::NoIcon;
        } seen;
        // Answers the box that is about to be shown modally, pressing the named button.
        auto answer = [&seen](const QString& press) {
            // The zero-delay timer fires inside the modal box's event loop, after ask or show has
            // opened the box. Answering directly would block forever in exec. seen is captured by
            // reference and outlives each box.
            QTimer::singleShot(0, [&seen, press] {
                auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
                // A QVERIFY here only leaves the lambda, not the test function.
                QVERIFY(box);
                seen.title = box->windowTitle();
                seen.text = box->text();
                seen.icon = box->icon();
                seen.buttons.clear();
                // Button texts are collected, each followed by ';', before any click closes the
                // box.
                for (QAbstractButton* b : box->buttons())
                    seen.buttons += b->text() + u';';
                // Only a button whose text equals press exactly is clicked.
                for (QAbstractButton* b : box->buttons())
                    if (b->text() == press)
                        b->click();
            });
        };
        answer(QStringLiteral("Não"));
        // Pressing Não makes ask return false.
        QVERIFY(!service.ask(QStringLiteral("Aviso"), QStringLiteral("Excluir?")));
        QCOMPARE(seen.title, QStringLiteral("Aviso"));
        QCOMPARE(seen.icon, QMessageBox::Question);
        QVERIFY2(seen.buttons.contains(QStringLiteral("Sim;")) && seen.buttons.contains(QStringLiteral("Não;")),
                 qPrintable(seen.buttons));
        answer(QStringLiteral("Sim"));
        QVERIFY(service.ask(QStringLiteral("Aviso"), QStringLiteral("Excluir?")));
        answer(QStringLiteral("OK"));
        // The Information kind maps to QMessageBox::Information, and the text passes through
        // unchanged.
        service.show(Dialogs::Kind::Aviso, Dialogs::Icon::Information, QStringLiteral("Aviso"),
                     QStringLiteral("Registro gravado!!"));
        QCOMPARE(seen.text, QStringLiteral("Registro gravado!!"));
        QCOMPARE(seen.icon, QMessageBox::Information);
    }

    void boundControlsFollowTheRowAndWriteOnlyInEditState()
    {
        Dialogs::ScriptedScope dialogs;
        // A fresh database built from the schema, served on a free loopback port.
        DataServer s;
        // Two executors: re 7 JOSE and re 8 ANA. The single advance points to executor 7 and opens
        // on 2025-01-10.
        s.exec("insert into executor (re, nome, rg, cpf, funcao, ativo) values (7, 'JOSE', '', '12345678901', "
               "'PREFEITO', 'S'),"
               " (8, 'ANA', '', '98765432100', 'VICE', 'F');"
               "insert into adiantamento (solicitacao, empenho, processo, idorgao, idexecutor, idtomador, "
               "idfinalidade, abertura,"
               " anulado, status, devolucao, valor, web) values (2025000001, 1, 1, 1, 7, 1, 1, '2025-01-10', 'N', 'A', "
               "0, 10, 0);");
        // The folder must exist, with Config.ini pointing at this server, before TDM is built.
        ClientFolder folder;
        folder.writeConfigFor(s);
        TDM dm;
        dm.qExecutor->open(); // ordered by name: ANA, JOSE
        QWidget window;
        auto* cpf = new QLineEdit(&window);
        auto* nome = new QLineEdit(&window);
        DataAware::lineEdit(cpf, dm.dsExecutor, QStringLiteral("cpf"));
        DataAware::lineEdit(nome, dm.dsExecutor, QStringLiteral("nome"));
        window.show();
        // The eleven stored digits 98765432100 are shown through the mask as 987.654.321-00.
        QCOMPARE(cpf->text(), QStringLiteral("987.654.321-00"));
        QCOMPARE(nome->text(), QStringLiteral("ANA"));

        // The register's data source does not start an edit by typing: the typing is undone.
        nome->setFocus();
        // Moves the cursor to the end without selecting, so the typed X appends instead of
        // replacing.
        nome->end(false);
        QTest::keyClicks(nome, QStringLiteral("X"));
        QCOMPARE(nome->text(), QStringLiteral("ANA"));
        QCOMPARE(dm.qExecutor->state(), ClientDataSet::State::Browse);

        // In edit state what is typed reaches the field; the mask's literals are not stored.
        dm.qExecutor->edit();
        nome->end(false);
        QTest::keyClicks(nome, QStringLiteral("X"));
        QCOMPARE(dm.qExecutor->fieldByName("nome")->asString(), QStringLiteral("ANAX"));
        cpf->setFocus();
        // From position 0 the mask types over the old digits and skips the literals.
        cpf->setCursorPosition(0);
        QTest::keyClicks(cpf, QStringLiteral("11122233344"));
        QCOMPARE(cpf->displayText(), QStringLiteral("111.222.333-44"));
        QCOMPARE(dm.qExecutor->fieldByName("cpf")->asString(), QStringLiteral("11122233344"));

        // A grid follows the current row and moves it.
        QTableView grid;
        DataAware::tableView(&grid, dm.dsExecutor);
        dm.qExecutor->next(); // posts the modified row first
        QCOMPARE(dm.qExecutor->state(), ClientDataSet::State::Browse);
        QCOMPARE(nome->text(), QStringLiteral("JOSE"));
        QCOMPARE(cpf->text(), QStringLiteral("123.456.789-01"));
        QCOMPARE(grid.currentIndex().row(), 1);
        // The grid's row 0 is the dataset's recNo 1: recNo counts from 1, while currentRow matches
        // the grid's 0-based row.
        grid.setCurrentIndex(grid.model()->index(0, 2));
        QCOMPARE(dm.qExecutor->recNo(), 1);
        QCOMPARE(nome->text(), QStringLiteral("ANAX"));
        // Grava sends the posted edit to the data server, and the scalar reads it back straight
        // from the file.
        QVERIFY(dm.Grava(dm.qExecutor).aceita());
        QCOMPARE(s.scalar("select nome || '/' || cpf from executor where re = 8"), QStringLiteral("ANAX/11122233344"));

        // Rows leaving under a grid that moves its current row: each goes once.
        dm.qExecutor->append();
        // The appended row shows up in the grid as row 2.
        QCOMPARE(grid.currentIndex().row(), 2);
        // Cancelling the insert leaves two rows and no pending change.
        dm.qExecutor->cancel();
        QCOMPARE(dm.qExecutor->recordCount(), 2);
        QCOMPARE(dm.qExecutor->pendingChangeCount(), 0);
        dm.qExecutor->first();
        // Deleting the first row leaves one record and one pending change, which is never sent
        // with Grava.
        dm.qExecutor->deleteRecord();
        QCOMPARE(dm.qExecutor->recordCount(), 1);
        QCOMPARE(dm.qExecutor->pendingChangeCount(), 1);
        QCOMPARE(grid.currentIndex().row(), dm.qExecutor->currentRow());
        QCOMPARE(nome->text(), dm.qExecutor->fieldByName("nome")->asString());
        // Reopening reads the rows from the server again, so ANA and JOSE are both back for the
        // lookup below.
        dm.qExecutor->close();
        dm.qExecutor->open();

        // Date and lookup combo over the advance.
        dm.qAdiantamento->open();
        auto* abertura = new QDateEdit(&window);
        // The minimum date stands for an empty date: setting the edit to it nulls the field.
        abertura->setMinimumDate(QDate(1900, 1, 1));
        auto* executor = new QComboBox(&window);
        DataAware::dateEdit(abertura, dm.dsAdiantamento, QStringLiteral("abertura"));
        // The combo stores executor re into idexecutor, shows nome, and lists rows from qExecutor
        // in its name order.
        DataAware::lookupComboBox(executor, dm.dsAdiantamento, QStringLiteral("idexecutor"), dm.qExecutor,
                                  QStringLiteral("re"), QStringLiteral("nome"));
        QCOMPARE(abertura->date(), QDate(2025, 1, 10));
        // idexecutor 7 is shown as JOSE.
        QCOMPARE(executor->currentText(), QStringLiteral("JOSE"));
        abertura->setDate(QDate(2025, 2, 1)); // browse, no AutoEdit: undone
        QCOMPARE(abertura->date(), QDate(2025, 1, 10));
        dm.qAdiantamento->edit();
        abertura->setDate(QDate(2025, 2, 1));
        QCOMPARE(dm.qAdiantamento->fieldByName("abertura")->asDate(), QDate(2025, 2, 1));
        abertura->setDate(abertura->minimumDate()); // the empty date
        QVERIFY(dm.qAdiantamento->fieldByName("abertura")->isNull());
        executor->setFocus();
        // Key_Up moves one item back, to ANA, whose re is 8.
        QTest::keyClick(executor, Qt::Key_Up); // ANA comes before JOSE
        QCOMPARE(dm.qAdiantamento->fieldByName("idexecutor")->asInteger(), 8);
        dm.qAdiantamento->post();
        QVERIFY(dm.Grava(dm.qAdiantamento).aceita());
        // The server now holds executor 8 and a NULL opening date, which ifnull turns into "-".
        QCOMPARE(s.scalar("select idexecutor || '/' || ifnull(abertura, '-') from adiantamento"),
                 QStringLiteral("8/-"));
    }
};

int main(int argc, char** argv)
{
    // The application object is built by hand, not by a QTest macro, so that its exception
    // handling is in place for the tests.
    MorlidexApplication app(argc, argv);
    TestApp t;
    return QTest::qExec(&t, argc, argv);
}
#include "test_app.moc"
