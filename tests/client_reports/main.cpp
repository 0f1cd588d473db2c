// Both test classes under the client's own application object.
#include "MorlidexApplication.h"

#include <QTest>

QObject* novoTesteRelatorios();
QObject* novoTesteRelatoriosPdf();

int main(int argc, char** argv)
{
    MorlidexApplication app(argc, argv);
    int falhas = 0;
    for (QObject* t : {novoTesteRelatorios(), novoTesteRelatoriosPdf()}) {
        falhas += QTest::qExec(t, argc, argv);
        delete t;
    }
    return falhas;
}
