// One application object for the whole run: the grid and window tests need widgets.
// "--conexao" only prints the connectivity answer (1 or 0), and "--limpar FOLDER" clears
// FOLDER and prints the answer: tests run the program that way inside network or mount
// namespaces they lay out.
#include "LocaleCheck.h"
#include "uFuncoes.h"

#include <QApplication>

#include <cstdio>
#include <cstring>

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    if (argc == 2 && std::strcmp(argv[1], "--conexao") == 0) {
        std::printf("%d\n", VerificarExisteConexaoComInternet() ? 1 : 0);
        return 0;
    }
    if (argc == 3 && std::strcmp(argv[1], "--limpar") == 0) {
        std::printf("%d\n", ClearDirectory(QString::fromLocal8Bit(argv[2])) ? 1 : 0);
        return 0;
    }
    QApplication app(argc, argv);
    if (const std::string problem = testsupport::localeProblem(); !problem.empty()) {
        std::fprintf(stderr, "%s\n", problem.c_str());
        return 1;
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
