#include "ReportPreview.h"

#include "ReportError.h"

#include <QAction>
#include <QDir>
#include <QFileDialog>
#include <QMessageBox>
#include <QPageLayout>
#include <QPageSize>
#include <QScreen>
#include <QToolBar>

namespace report {

namespace {

std::unique_ptr<QPrinter> printerFor(const PreparedReport& r)
{
    auto printer = std::make_unique<QPrinter>(QPrinter::HighResolution);
    printer->setFullPage(true);
    printer->setPageLayout(QPageLayout(
        QPageSize(r.landscape ? r.pageSize.transposed() : r.pageSize, QPageSize::Millimeter),
        r.landscape ? QPageLayout::Landscape : QPageLayout::Portrait, QMarginsF(0, 0, 0, 0), QPageLayout::Millimeter));
    return printer;
}

} // namespace

ReportPreviewDialog::ReportPreviewDialog(PreparedReport report, const QString& title, QWidget* parent)
    : QPrintPreviewDialog(nullptr, parent), printer_(printerFor(report)), report_(std::move(report)), title_(title)
{
    // QPrintPreviewDialog keeps the printer it is given; ours lives as long as the dialog.
    setWindowTitle(title.isEmpty() ? QStringLiteral("Visualizar relatório")
                                   : QStringLiteral("Visualizar relatório - %1").arg(title));
    if (QScreen* screen = this->screen())
        resize(screen->availableGeometry().size() * 0.85);
    connect(this, &QPrintPreviewDialog::paintRequested, this,
            [this](QPrinter* printer) { report_.print(*printer, true, printer->fullPage()); });
    if (auto* bar = findChild<QToolBar*>()) {
        bar->addSeparator();
        exportAction_ = bar->addAction(QStringLiteral("Exportar PDF"));
        exportAction_->setObjectName(QStringLiteral("actionExportarPdf"));
        exportAction_->setToolTip(QStringLiteral("Gravar o relatório num arquivo PDF"));
        connect(exportAction_, &QAction::triggered, this, &ReportPreviewDialog::askAndExport);
    }
}

ReportPreviewDialog::~ReportPreviewDialog() = default;

bool ReportPreviewDialog::exportPdf(const QString& path)
{
    try {
        report_.exportPdf(path, title_);
        return true;
    } catch (const ReportError& e) {
        QMessageBox::critical(this, QStringLiteral("Aviso"), e.message());
        return false;
    }
}

void ReportPreviewDialog::askAndExport()
{
    QString suggested = title_.isEmpty() ? QStringLiteral("relatorio") : title_;
    suggested.replace(u'/', u'-');
    const QString path = QFileDialog::getSaveFileName(this, QStringLiteral("Exportar para PDF"),
                                                      QDir::home().filePath(suggested + QStringLiteral(".pdf")),
                                                      QStringLiteral("PDF (*.pdf)"));
    if (!path.isEmpty())
        exportPdf(path.endsWith(QStringLiteral(".pdf"), Qt::CaseInsensitive) ? path : path + QStringLiteral(".pdf"));
}

void showPreview(PreparedReport report, const QString& title, QWidget* parent)
{
    ReportPreviewDialog dialog(std::move(report), title, parent);
    dialog.exec();
}

} // namespace report
