/*
 * Builds the expense authorisers window as a person register over the Executor table.
 */
#include "UExecutor.h"

TfrmExecutor::TfrmExecutor(QWidget* owner, TDM& dm)
    : TfrmCadastroPessoa(owner, dm, cadastros::CadastroPessoa::Tabela::Executor,
                         QStringLiteral("CADASTRO DE ORDENADOR DE DESPESAS"))
{
    setObjectName(QStringLiteral("frmExecutor"));
}
