// Morlidex: the data module first (it reads the data server's settings), then the main
// window (it reads the FTP settings), then the message loop.
#include "ClientSettings.h"
#include "FonteTahoma.h"
#include "MorlidexApplication.h"
#include "PassosAtualizacao.h"
#include "UAtualizacao.h"
#include "UDM.h"
#include "UExportCSV.h"
#include "UImportXML.h"
#include "UImportar.h"
#include "UInfoProcesso.h"
#include "UListaEmpenhosWeb.h"
#include "ULogin.h"
#include "UMain.h"
#include "UPViagem.h"
#include "URelatorios.h"
#include "uCapturaExcecoes.h"
#include "uFuncoes.h"

#include <memory>

int main(int argc, char** argv)
{
    MorlidexApplication app(argc, argv);
    // Started from the backup of an interrupted update: the backup becomes the program again.
    PassosAtualizacao::restaurarExecutavel(programFolder());
    // The windows are laid out for Tahoma: its metric twin from fonts-wine, where installed.
    CarregarFonteTahoma();
    // What the main window's start-up leads to: the update check, the login, the advances window.
    RegistrarAtualizacao();
    RegistrarLogin();
    // The advances window, with the exception log attached for as long as it exists.
    RegistrarAdiantamentoComCapturaExcecoes();
    RegistrarIntercambio();
    TfrmImportar::registrar();
    TfrmListaEmpenhosWeb::registrar();
    TfrmInfoProcesso::registrar();
    relatorios::RegistrarRelatorios();
    TfrmViagem::registrar();
    TfrmExportCSV::registrar();
    auto dm = std::make_unique<TDM>();
    auto janela = std::make_unique<TfrmMain>();
    janela->show();
    const int codigo = MorlidexApplication::exec();
    // The window before the data module it reads from.
    janela.reset();
    dm.reset();
    return codigo;
}
