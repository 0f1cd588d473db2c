#pragma once
// The reports started from the client's windows: the advances window's "Info"
// (requisition), "Imprimir Prestação de Contas" (expense report) and "ISS" (the
// service-tax report window), and the travel sheet, which the trips window prints through
// imprimirPlanilhaViagem. Each report is prepared from its layout at the moment of
// printing and shown in the modal preview; a layout that cannot be used is reported in an
// "Aviso" box naming the file, and no preview opens.
#include "Relatorios.h"

#include <functional>

class QWidget;
class TfrmAdiantamento;

namespace relatorios {

// Registers the advances window's report actions.
void RegistrarRelatorios();

// The expense report screen's captions as they read now.
TelaPrestContas telaPrestContas(const TfrmAdiantamento& janela);

// The travel sheet ("Imprimir Planilha" of the trips window): the layout
// dirRelatorio + "PlanilhaViagem.fr3" over DM.qPrestContas (the trip's documents) and
// the trip's values.
void imprimirPlanilhaViagem(QWidget* janela, const QString& dirRelatorio, const TelaViagem& viagem);

// Prepares a report and shows it; a ReportError becomes an error "Aviso" box. Answers
// whether the preview was shown.
bool mostraRelatorio(const std::function<report::PreparedReport()>& prepara, const QString& titulo, QWidget* janela);

// What shows a prepared report: the modal preview, unless tests put something else.
using MostraPreparado = std::function<void(report::PreparedReport, const QString& titulo, QWidget* janela)>;
void definirMostraPreparado(MostraPreparado mostra); // empty: the preview again

} // namespace relatorios
