#pragma once
// The expense authorisers register ("CADASTRO DE ORDENADOR DE DESPESAS") on DM.qExecutor.
#include "UCadastroPessoa.h"

class TfrmExecutor : public TfrmCadastroPessoa {
    Q_OBJECT
public:
    explicit TfrmExecutor(QWidget* owner, TDM& dm);
    // Creates the register with owner as its owner, shows it modally and frees it.
    static void executar(QWidget* owner, TDM& dm) { executarModal<TfrmExecutor>(owner, dm); }
};
