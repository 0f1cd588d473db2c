// The long-action guard on a real window under the offscreen platform: while it lives, typing
// into the guarded window and clicks on the menu bar of the main window around it are
// dropped; its end gives back the controls it disabled and leaves disabled those the window
// had disabled itself.
#include "AcaoLonga.h"

#include <QApplication>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTest>

class TestAcaoLonga : public QObject {
    Q_OBJECT
private slots:
    void descartaEntradaERespeitaOQueAJanelaDesabilitou();
};

void TestAcaoLonga::descartaEntradaERespeitaOQueAJanelaDesabilitou()
{
    QMainWindow principal;
    QMenu* menu = principal.menuBar()->addMenu(QStringLiteral("Arquivo"));
    menu->addAction(QStringLiteral("Sair"));
    auto* janela = new QWidget;
    auto* texto = new QLineEdit(janela);
    auto* ativo = new QPushButton(QStringLiteral("Processar"), janela);
    auto* inativo = new QPushButton(QStringLiteral("Desconectar"), janela);
    inativo->setEnabled(false);
    auto* grupo = new QWidget(janela);
    grupo->setEnabled(false);
    auto* noGrupo = new QPushButton(QStringLiteral("Enviar"), grupo);
    ativo->move(0, 30);
    inativo->move(0, 60);
    grupo->move(0, 90);
    principal.setCentralWidget(janela);
    principal.show();
    QVERIFY(QTest::qWaitForWindowExposed(&principal));
    principal.activateWindow();
    texto->setFocus();
    const QPoint noMenu = principal.menuBar()->actionGeometry(menu->menuAction()).center();
    {
        AcaoLonga guarda(janela);
        QVERIFY(!ativo->isEnabled());
        QTest::keyClicks(texto, QStringLiteral("abc"));
        QCOMPARE(texto->text(), QString());
        QTest::mouseClick(principal.menuBar(), Qt::LeftButton, {}, noMenu);
        QVERIFY(!menu->isVisible());
    }
    QVERIFY(ativo->isEnabled());
    QVERIFY(!inativo->isEnabled());
    QVERIFY(!noGrupo->isEnabled());
    grupo->setEnabled(true);
    QVERIFY(noGrupo->isEnabled());
    // Without the guard the same input arrives.
    QTest::keyClicks(texto, QStringLiteral("abc"));
    QCOMPARE(texto->text(), QStringLiteral("abc"));
    QTest::mouseClick(principal.menuBar(), Qt::LeftButton, {}, noMenu);
    QVERIFY(menu->isVisible());
    menu->close();
}

QTEST_MAIN(TestAcaoLonga)
#include "test_acao_longa.moc"
