#pragma once
// The responsible persons register ("CADASTRO DE RESPONSÁVEL PELAS DESPESAS") on DM.qTomador.
#include "UCadastroPessoa.h"

class TfrmTomador : public TfrmCadastroPessoa {
    Q_OBJECT
public:
    explicit TfrmTomador(QWidget* owner, TDM& dm);
    // Creates the register with owner as its owner, shows it modally and frees it.
    static void executar(QWidget* owner, TDM& dm) { executarModal<TfrmTomador>(owner, dm); }
};
