/*
 * The responsible-persons register: the person register base over its Tomador table, with this
 * title.
 */
#include "UTomador.h"

TfrmTomador::TfrmTomador(QWidget* owner, TDM& dm)
    : TfrmCadastroPessoa(owner, dm, cadastros::CadastroPessoa::Tabela::Tomador,
                         QStringLiteral("CADASTRO DE RESPONSÁVEL PELAS DESPESAS"))
{
    setObjectName(QStringLiteral("frmTomador"));
}
