/*
 * Shows a prepared report on screen and lets the user page through it, zoom, find text, select an
 * area and copy its text, print, set up the page, save or open a prepared report and export it to
 * PDF. ReportPageView stacks every page top to bottom in one content area measured in pixels
 * (millimetres times pixelsPerMm), and every mapping between page millimetres, content pixels and
 * viewport pixels goes through pageRect and the scroll bar values. ReportPreviewDialog owns the
 * PreparedReport, its hits and the printer; the view keeps only pointers to the report and the
 * hits, so showReport must hand the view the report again whenever report_ is replaced. The view's
 * currentPageChanged drives the outline list and page box, whose own signals scroll the view back.
 */
#include "ReportPreview.h"

#include "ReportError.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPageLayout>
#include <QPageSetupDialog>
#include <QPageSize>
#include <QPaintEvent>
#include <QPainter>
#include <QPrintDialog>
#include <QScreen>
#include <QScrollBar>
#include <QSpinBox>
#include <QSplitter>
#include <QStandardPaths>
#include <QToolBar>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace report {

namespace {

constexpr int kGap = 12; // pixels around and between pages

// Builds a high-resolution printer whose paper is the report's page size with no margins; full
// page makes positions count from the paper's edge. A landscape report hands over its size
// transposed together with the Landscape orientation, since QPageLayout turns the given size by
// its orientation.
std::unique_ptr<QPrinter> printerFor(const PreparedReport& r)
{
    auto printer = std::make_unique<QPrinter>(QPrinter::HighResolution);
    printer->setFullPage(true);
    printer->setPageLayout(QPageLayout(
        QPageSize(r.landscape ? r.pageSize.transposed() : r.pageSize, QPageSize::Millimeter),
        r.landscape ? QPageLayout::Landscape : QPageLayout::Portrait, QMarginsF(0, 0, 0, 0), QPageLayout::Millimeter));
    return printer;
}

// Shared by saving and opening, so both dialogs offer the same .mrp files.
QString preparedFilter()
{
    return QStringLiteral("Relatório preparado (*.mrp)");
}

} // namespace

// ---- Page view ---------------------------------------------------------------------------

ReportPageView::ReportPageView(QWidget* parent) : QAbstractScrollArea(parent)
{
    setObjectName(QStringLiteral("paginas"));
    viewport()->setBackgroundRole(QPalette::Dark);
    viewport()->setAutoFillBackground(true);
    viewport()->setCursor(Qt::IBeamCursor);
    verticalScrollBar()->setSingleStep(20);
    horizontalScrollBar()->setSingleStep(20);
}

// Everything tied to the previous report is reset (hit list, current hit, selection, last
// announced page) because it indexes pages of that report; the page announced at the end is -1
// when there are no pages.
void ReportPageView::setReport(const PreparedReport* report)
{
    report_ = report;
    hits_ = nullptr;
    currentHit_ = -1;
    selPage_ = -1;
    sel_ = {};
    lastPage_ = -1;
    updateScrollBars();
    verticalScrollBar()->setValue(0);
    viewport()->update();
    emit currentPageChanged(currentPage());
}

// Example: zoom 1 at 96 dpi gives 96 / 25.4 ≈ 3.78 pixels per millimetre, so a 210 mm page is
// about 794 pixels wide.
double ReportPageView::pixelsPerMm() const
{
    return zoom_ * logicalDpiX() / 25.4;
}

// The page in view is taken before the zoom changes and shown again afterwards, so zooming keeps
// the reader on the same page rather than at the same, now meaningless, pixel offset.
void ReportPageView::setZoom(double zoom)
{
    const int page = currentPage();
    zoom_ = std::clamp(zoom, 0.1, 8.0);
    updateScrollBars();
    showPage(page);
    viewport()->update();
}

// Width left in the viewport over the page width at zoom 1. Example at 96 dpi: viewport 818 px
// leaves 794 px, a 210 mm page is about 793.7 px, so the zoom is about 1.0. With no report the
// zoom stays as it is.
double ReportPageView::fitWidthZoom() const
{
    if (!report_)
        return zoom_;
    const double available = viewport()->width() - 2 * kGap;
    return std::max(0.1, available / (report_->pageSize.width() * logicalDpiX() / 25.4));
}

// Content coordinates, not viewport ones: all pages share one size and sit kGap apart, centred
// across the wider of the page plus gaps and the viewport. Example: pages 1123 px high put page 2
// at top 12 + 2 × 1135 = 2282. Needs a report set.
QRect ReportPageView::pageRect(int page) const
{
    const double s = pixelsPerMm();
    const int w = int(std::lround(report_->pageSize.width() * s));
    const int h = int(std::lround(report_->pageSize.height() * s));
    const int contentWidth = std::max(w + 2 * kGap, viewport()->width());
    return QRect((contentWidth - w) / 2, kGap + page * (h + kGap), w, h);
}

// The content ends kGap below the last page; each range is content minus viewport and never
// negative, so a view larger than all pages does not scroll. It must be redone after a zoom, a
// resize or a new report.
void ReportPageView::updateScrollBars()
{
    if (!report_ || report_->pageCount() == 0) {
        verticalScrollBar()->setRange(0, 0);
        horizontalScrollBar()->setRange(0, 0);
        return;
    }
    const QRect last = pageRect(report_->pageCount() - 1);
    const int contentHeight = last.bottom() + kGap;
    const int contentWidth = last.width() + 2 * kGap;
    verticalScrollBar()->setPageStep(viewport()->height());
    verticalScrollBar()->setRange(0, std::max(0, contentHeight - viewport()->height()));
    horizontalScrollBar()->setPageStep(viewport()->width());
    horizontalScrollBar()->setRange(0, std::max(0, contentWidth - viewport()->width()));
}

// Inverts pageRect's top formula with integer division. Example: pages 1123 px high (pitch 1135),
// scroll 2000 and viewport 600 give y = 2300, (2300 − 12) / 1135 = 2, the third page.
int ReportPageView::currentPage() const
{
    if (!report_ || report_->pageCount() == 0)
        return -1;
    // The page that holds the middle of the view.
    const int y = verticalScrollBar()->value() + viewport()->height() / 2;
    const QRect first = pageRect(0);
    return std::clamp((y - kGap) / (first.height() + kGap), 0, report_->pageCount() - 1);
}

// Pages out of range are ignored, which is what makes Previous on the first page and Next on the
// last do nothing; the chosen page's top lands kGap below the viewport's top, and page 0 scrolls
// to 0.
void ReportPageView::showPage(int page)
{
    if (!report_ || page < 0 || page >= report_->pageCount())
        return;
    verticalScrollBar()->setValue(pageRect(page).top() - kGap);
}

// The rectangle is in page millimetres. Each axis scrolls only when the rectangle is not wholly in
// view, and then puts its top or left a third into the view so the text around it shows; the
// scroll bars keep the value within their range.
void ReportPageView::showRect(int page, const QRectF& mm)
{
    if (!report_ || page < 0 || page >= report_->pageCount())
        return;
    const double s = pixelsPerMm();
    const QRect p = pageRect(page);
    const int top = p.top() + int(mm.top() * s), bottom = p.top() + int(mm.bottom() * s);
    QScrollBar* v = verticalScrollBar();
    if (top < v->value() || bottom > v->value() + viewport()->height())
        v->setValue(top - viewport()->height() / 3);
    const int left = p.left() + int(mm.left() * s), right = p.left() + int(mm.right() * s);
    QScrollBar* h = horizontalScrollBar();
    if (left < h->value() || right > h->value() + viewport()->width())
        h->setValue(left - viewport()->width() / 3);
    viewport()->update();
}

// Keeps a pointer, not a copy: the vector belongs to the caller and must stay alive while it is
// set. The hit at index current is drawn in another colour.
void ReportPageView::setHits(const std::vector<TextHit>* hits, int current)
{
    hits_ = hits;
    currentHit_ = current;
    viewport()->update();
}

// A selection with no area counts as none (page -1); selectionChanged is sent on every call, so on
// every mouse move of a drag.
void ReportPageView::setSelection(int page, const QRectF& mm)
{
    // A rectangle dragged up or to the left has a negative size until it is normalized.
    sel_ = mm.normalized();
    selPage_ = sel_.isEmpty() ? -1 : page;
    viewport()->update();
    emit selectionChanged();
}

// The event's rectangle is in viewport pixels and is moved into content coordinates by the scroll
// values before pages are tested against it.
void ReportPageView::paintEvent(QPaintEvent* event)
{
    if (!report_)
        return;
    QPainter p(viewport());
    const QPoint offset(horizontalScrollBar()->value(), verticalScrollBar()->value());
    const QRect visible = event->rect().translated(offset);
    const double s = pixelsPerMm();
    // Only the pages in view are drawn, and of each only the part in view: the cost of a
    // repaint and of a zoom stays that of the window's area, whatever the page holds.
    const int pitch = std::max(1, pageRect(0).height() + kGap);
    // The first page in view comes from the same pitch arithmetic as currentPage instead of
    // testing every page; the loop stops at the first page below the visible area.
    const int first = std::clamp((visible.top() - kGap) / pitch, 0, std::max(0, report_->pageCount() - 1));
    for (int i = first; i < report_->pageCount(); ++i) {
        const QRect r = pageRect(i);
        if (r.top() > visible.bottom())
            break;
        if (!r.intersects(visible))
            continue;
        const QRect on = r.translated(-offset);
        // The shadow is offset 3 pixels and drawn before the page, so the white fill covers all of
        // it but the lower and right edges.
        p.fillRect(on.translated(3, 3), QColor(0, 0, 0, 60));
        const QRect part = r.intersected(visible).translated(-offset);
        p.fillRect(part, Qt::white);
        auto mapped = [&](const QRectF& mm) {
            return QRectF(on.left() + mm.left() * s, on.top() + mm.top() * s, mm.width() * s, mm.height() * s);
        };
        // The visible part of the page, turned back into page millimetres, tells drawPage which
        // area of the page is in view.
        const QRectF partMm((part.left() - on.left()) / s, (part.top() - on.top()) / s, part.width() / s,
                            part.height() / s);
        // The clip and render hints are saved and restored so they bound only the page's own
        // content, not the highlights drawn after it.
        p.save();
        p.setClipRect(part);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::TextAntialiasing);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        report_->drawPage(p, i, s, on.topLeft(), partMm);
        p.restore();
        // Hits are drawn translucent over the text so it stays readable: orange for the current
        // hit, yellow for the others. Every drawn page walks the whole hit list.
        if (hits_)
            for (size_t h = 0; h < hits_->size(); ++h)
                if ((*hits_)[h].page == i)
                    p.fillRect(mapped((*hits_)[h].rect),
                               int(h) == currentHit_ ? QColor(255, 140, 0, 130) : QColor(255, 230, 0, 110));
        if (selPage_ == i) {
            p.fillRect(mapped(sel_), QColor(51, 153, 255, 50));
            p.setPen(QColor(51, 153, 255));
            p.drawRect(mapped(sel_));
        }
    }
}

// The content width and the viewport size both feed pageRect and the ranges, so both change with a
// resize.
void ReportPageView::resizeEvent(QResizeEvent* e)
{
    QAbstractScrollArea::resizeEvent(e);
    updateScrollBars();
}

// The offsets are not used: paintEvent draws from the scroll values, so the whole viewport is
// repainted. lastPage_ makes currentPageChanged fire only when the page really changes, not on
// every scrolled pixel.
void ReportPageView::scrollContentsBy(int, int)
{
    viewport()->update();
    const int page = currentPage();
    if (page != lastPage_) {
        lastPage_ = page;
        emit currentPageChanged(page);
    }
}

// Page millimetres to viewport pixels, rounded; the reverse of toPageMm for one page.
QPoint ReportPageView::viewportPoint(int page, QPointF mm) const
{
    const QRect r = pageRect(page);
    const double s = pixelsPerMm();
    return QPoint(r.left() + int(std::lround(mm.x() * s)) - horizontalScrollBar()->value(),
                  r.top() + int(std::lround(mm.y() * s)) - verticalScrollBar()->value());
}

// A point in the gap between pages, or beside them, is on no page and gives -1.
int ReportPageView::pageAt(QPoint contentPos) const
{
    if (!report_)
        return -1;
    for (int i = 0; i < report_->pageCount(); ++i)
        if (pageRect(i).contains(contentPos))
            return i;
    return -1;
}

QPointF ReportPageView::toPageMm(int page, QPoint contentPos) const
{
    const QRect r = pageRect(page);
    const double s = pixelsPerMm();
    return QPointF(std::clamp((contentPos.x() - r.left()) / s, 0.0, report_->pageSize.width()),
                   std::clamp((contentPos.y() - r.top()) / s, 0.0, report_->pageSize.height()));
}

// Viewport position plus the scroll values gives content coordinates. Any press clears the
// selection first; only a left press on a page starts a drag.
void ReportPageView::mousePressEvent(QMouseEvent* e)
{
    const QPoint content =
        e->position().toPoint() + QPoint(horizontalScrollBar()->value(), verticalScrollBar()->value());
    const int page = pageAt(content);
    dragging_ = e->button() == Qt::LeftButton && page >= 0;
    setSelection(-1, {});
    if (!dragging_)
        return;
    // The page the drag began on holds the selection while the mouse moves.
    dragPage_ = page;
    dragStart_ = toPageMm(page, content);
}

// The rectangle runs from the press point to the current point and may be inverted; setSelection
// normalizes it.
void ReportPageView::mouseMoveEvent(QMouseEvent* e)
{
    if (!dragging_)
        return;
    const QPoint content =
        e->position().toPoint() + QPoint(horizontalScrollBar()->value(), verticalScrollBar()->value());
    setSelection(dragPage_, QRectF(dragStart_, toPageMm(dragPage_, content)));
}

// The release position is applied before the drag ends; a click without movement makes an empty
// rectangle, which setSelection turns into no selection.
void ReportPageView::mouseReleaseEvent(QMouseEvent* e)
{
    mouseMoveEvent(e);
    dragging_ = false;
}

// ---- Dialog ------------------------------------------------------------------------------

ReportPreviewDialog::ReportPreviewDialog(PreparedReport report, const QString& title, QWidget* parent)
    : QDialog(parent), printer_(printerFor(report)), report_(std::move(report)), title_(title)
{
    setObjectName(QStringLiteral("frmVisualizarRelatorio"));
    setWindowTitle(title.isEmpty() ? QStringLiteral("Visualizar relatório")
                                   : QStringLiteral("Visualizar relatório - %1").arg(title));
    setWindowFlag(Qt::WindowMaximizeButtonHint);
    // The dialog opens at 85 % of the screen's available area.
    if (QScreen* screen = this->screen())
        resize(screen->availableGeometry().size() * 0.85);

    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);
    auto* bar = new QToolBar(this);
    bar->setObjectName(QStringLiteral("barraVisualizar"));
    root->addWidget(bar);
    // Find, selection and copy in a row of their own, so that nothing hides behind the
    // tool bar's overflow on a narrow screen.
    auto* barFind = new QToolBar(this);
    barFind->setObjectName(QStringLiteral("barraLocalizar"));
    root->addWidget(barFind);

    auto* splitter = new QSplitter(this);
    outline_ = new QListWidget(splitter);
    outline_->setObjectName(QStringLiteral("estrutura"));
    view_ = new ReportPageView(splitter);
    splitter->addWidget(outline_);
    splitter->addWidget(view_);
    splitter->setStretchFactor(1, 1);
    splitter->setSizes({170, 900});
    root->addWidget(splitter, 1);
    status_ = new QLabel(this);
    status_->setObjectName(QStringLiteral("lblStatus"));
    status_->setContentsMargins(8, 3, 8, 3);
    status_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    root->addWidget(status_);

    // The tool bar the action helper adds to; the helper captures it by reference, so switching it
    // to barFind further down sends the later actions to the second row.
    QToolBar* current = bar;
    // Actions with a shortcut get a tool tip that shows it in the platform's notation; the PDF
    // actions set their own tool tips afterwards.
    auto action = [&](const QString& text, const char* name, const QKeySequence& key, auto slot) {
        QAction* a = current->addAction(text);
        a->setObjectName(QString::fromLatin1(name));
        if (!key.isEmpty()) {
            a->setShortcut(key);
            a->setToolTip(QStringLiteral("%1 (%2)").arg(text, key.toString(QKeySequence::NativeText)));
        }
        connect(a, &QAction::triggered, this, slot);
        return a;
    };
    action(QStringLiteral("Imprimir"), "actionImprimir", QKeySequence::Print, [this] { printReport(); });
    action(QStringLiteral("Configurar página"), "actionConfigurarPagina", {}, [this] { pageSetup(); });
    bar->addSeparator();
    action(QStringLiteral("Abrir"), "actionAbrir", QKeySequence::Open, [this] { askAndOpen(); });
    action(QStringLiteral("Salvar"), "actionSalvar", QKeySequence::Save, [this] { askAndSave(); });
    exportAction_ = action(QStringLiteral("Exportar PDF"), "actionExportarPdf", {}, [this] { askAndExport(); });
    exportAction_->setToolTip(QStringLiteral("Gravar o relatório num arquivo PDF"));
    quickExportAction_ = action(QStringLiteral("Exportar PDF rápido"), "actionExportarPdfRapido",
                                QKeySequence(Qt::CTRL | Qt::Key_E), [this] { quickExport(); });
    quickExportAction_->setToolTip(QStringLiteral("Gravar o relatório em PDF na pasta de documentos, sem perguntar "
                                                  "o nome (Ctrl+E)"));
    bar->addSeparator();
    action(QStringLiteral("Primeira"), "actionPrimeira", QKeySequence(Qt::CTRL | Qt::Key_Home),
           [this] { view_->showPage(0); });
    // Previous and Next may pass -1 or pageCount to showPage, which ignores them.
    action(QStringLiteral("Anterior"), "actionAnterior", QKeySequence(Qt::Key_PageUp),
           [this] { view_->showPage(view_->currentPage() - 1); });
    pageBox_ = new QSpinBox(bar);
    pageBox_->setObjectName(QStringLiteral("edtPagina"));
    bar->addWidget(pageBox_);
    pageCount_ = new QLabel(bar);
    bar->addWidget(pageCount_);
    action(QStringLiteral("Próxima"), "actionProxima", QKeySequence(Qt::Key_PageDown),
           [this] { view_->showPage(view_->currentPage() + 1); });
    action(QStringLiteral("Última"), "actionUltima", QKeySequence(Qt::CTRL | Qt::Key_End),
           [this] { view_->showPage(report_.pageCount() - 1); });
    bar->addSeparator();
    // Each step zooms by 1.25; setZoom holds the result between 0.1 and 8 (from 1, ten steps in
    // would be 9.31 and stops at 8).
    action(QStringLiteral("Reduzir"), "actionReduzir", QKeySequence::ZoomOut,
           [this] { view_->setZoom(view_->zoom() / 1.25); });
    action(QStringLiteral("Ampliar"), "actionAmpliar", QKeySequence::ZoomIn,
           [this] { view_->setZoom(view_->zoom() * 1.25); });
    action(QStringLiteral("Largura da página"), "actionLarguraPagina", {},
           [this] { view_->setZoom(view_->fitWidthZoom()); });
    current = barFind;
    findBox_ = new QLineEdit(barFind);
    findBox_->setObjectName(QStringLiteral("edtLocalizar"));
    findBox_->setPlaceholderText(QStringLiteral("Localizar"));
    findBox_->setClearButtonEnabled(true);
    findBox_->setMaximumWidth(320);
    barFind->addWidget(findBox_);
    action(QStringLiteral("Localizar"), "actionLocalizar", QKeySequence::Find, [this] {
        // With a text in the box the button searches it anew; the box gets the focus either way.
        if (!findBox_->text().trimmed().isEmpty()) {
            findBox_->setModified(false);
            find(findBox_->text());
        }
        findBox_->setFocus();
        findBox_->selectAll();
    });
    action(QStringLiteral("Próxima ocorrência"), "actionLocalizarProxima", QKeySequence::FindNext,
           [this] { findNext(); });
    action(QStringLiteral("Ocorrência anterior"), "actionLocalizarAnterior", QKeySequence::FindPrevious,
           [this] { findNext(true); });
    copyAction_ = action(QStringLiteral("Copiar"), "actionCopiar", QKeySequence::Copy, [this] { copySelection(); });
    // Select all selects the whole current page, from 0,0 to the page size in millimetres.
    action(QStringLiteral("Selecionar página"), "actionSelecionarPagina", QKeySequence::SelectAll, [this] {
        const int page = view_->currentPage();
        if (page >= 0)
            view_->setSelection(page, QRectF(QPointF(0, 0), report_.pageSize));
    });

    // Enter steps through hits; findNext itself starts a new search when the text has changed.
    connect(findBox_, &QLineEdit::returnPressed, this, [this] { findNext(); });
    connect(findBox_, &QLineEdit::textChanged, this, [this] { findBox_->setModified(true); });
    // The guard keeps a row chosen by pageChanged from scrolling the view to that page's top while
    // the user is mid-page.
    connect(outline_, &QListWidget::currentRowChanged, this, [this](int row) {
        if (row >= 0 && row != view_->currentPage())
            view_->showPage(row);
    });
    // The box counts pages from 1, the view from 0.
    connect(pageBox_, &QSpinBox::valueChanged, this, [this](int value) {
        if (value - 1 != view_->currentPage())
            view_->showPage(value - 1);
    });
    connect(view_, &ReportPageView::currentPageChanged, this, [this](int page) { pageChanged(page); });
    showReport();
}

ReportPreviewDialog::~ReportPreviewDialog() = default;

// Rebuilds all that depends on report_: the old hits point at old pages, outline rows are used as
// page indices, and an empty report gives the page box the range 0 to 0.
void ReportPreviewDialog::showReport()
{
    hits_.clear();
    hit_ = -1;
    outline_->clear();
    outline_->addItems(pageOutline(report_));
    pageBox_->setRange(report_.pageCount() > 0 ? 1 : 0, report_.pageCount());
    pageCount_->setText(QStringLiteral(" de %1 ").arg(report_.pageCount()));
    view_->setReport(&report_);
    pageChanged(view_->currentPage());
}

// Signals are blocked while the outline and page box follow the view, or their handlers would call
// showPage and snap the view to the page's top during scrolling.
void ReportPreviewDialog::pageChanged(int page)
{
    if (page < 0)
        return;
    QSignalBlocker b1(outline_), b2(pageBox_);
    outline_->setCurrentRow(page);
    pageBox_->setValue(page + 1);
}

// The print dialog edits printer_, which lives as long as the dialog, so the chosen printer and
// page setup carry over to the next print. An error is shown, not thrown on.
void ReportPreviewDialog::printReport()
{
    QPrintDialog dialog(printer_.get(), this);
    dialog.setWindowTitle(QStringLiteral("Imprimir"));
    if (dialog.exec() != QDialog::Accepted)
        return;
    try {
        report_.print(*printer_, true, printer_->fullPage());
    } catch (const ReportError& e) {
        QMessageBox::critical(this, QStringLiteral("Aviso"), e.message());
    }
}

void ReportPreviewDialog::pageSetup()
{
    QPageSetupDialog dialog(printer_.get(), this);
    dialog.exec();
}

// Shows the error to the user and answers false, so callers only report success.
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

// With no folder given, the documents folder is used, or the home folder when that is unknown or
// missing; the file name is built from the title and the current moment. Returns the path written,
// or empty on failure.
QString ReportPreviewDialog::quickExport(const QString& folder)
{
    QString dir = folder;
    if (dir.isEmpty()) {
        dir = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
        if (dir.isEmpty() || !QDir(dir).exists())
            dir = QDir::homePath();
    }
    const QString path = quickExportPath(dir, title_, QDateTime::currentDateTime());
    if (!exportPdf(path))
        return {};
    status_->setText(QStringLiteral("Relatório exportado para %1").arg(QDir::toNativeSeparators(path)));
    return path;
}

// A slash in the title would read as a folder in the suggested path, so it becomes a dash; ".pdf"
// is added only when missing in any letter case.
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

// Replaces the hits and makes the first one current; blank text just clears the status line.
// Returns the number of hits.
int ReportPreviewDialog::find(const QString& text)
{
    hits_ = findText(report_, text);
    hit_ = hits_.empty() ? -1 : 0;
    view_->setHits(&hits_, hit_);
    if (text.trimmed().isEmpty())
        status_->clear();
    else if (hits_.empty())
        status_->setText(QStringLiteral("\"%1\" não foi encontrado no relatório.").arg(text));
    else
        showHit();
    return int(hits_.size());
}

// A new search runs when the text was edited or there are no hits yet; an unedited blank box does
// nothing.
void ReportPreviewDialog::findNext(bool backwards)
{
    // A text typed since the last search is a new search, from its first hit.
    if (findBox_->isModified() || hits_.empty()) {
        const bool typed = findBox_->isModified();
        findBox_->setModified(false);
        if (typed || !findBox_->text().trimmed().isEmpty())
            find(findBox_->text());
        return;
    }
    const int n = int(hits_.size());
    // Stepping wraps around. Example with 5 hits: backwards from 0 gives (0 + 4) % 5 = 4, the
    // last; forwards from 4 gives 5 % 5 = 0.
    hit_ = (hit_ + (backwards ? n - 1 : 1)) % n;
    view_->setHits(&hits_, hit_);
    showHit();
}

// Needs a valid hit_; the status line also counts the hits on that page, adding the plural "s"
// unless there is exactly one.
void ReportPreviewDialog::showHit()
{
    const TextHit& h = hits_[size_t(hit_)];
    view_->showRect(h.page, h.rect);
    int onPage = 0;
    for (const TextHit& other : hits_)
        onPage += other.page == h.page;
    status_->setText(QStringLiteral("Ocorrência %1 de %2 (página %3: %4 ocorrência%5)")
                         .arg(hit_ + 1)
                         .arg(hits_.size())
                         .arg(h.page + 1)
                         .arg(onPage)
                         .arg(onPage == 1 ? QString() : QStringLiteral("s")));
}

// Returns the text found in the selected area; an empty result leaves the clipboard as it was.
QString ReportPreviewDialog::copySelection()
{
    const int page = view_->selectionPage();
    if (page < 0 || page >= report_.pageCount())
        return {};
    const QString text = textInArea(report_.pages[size_t(page)], view_->selection());
    if (!text.isEmpty())
        QApplication::clipboard()->setText(text);
    return text;
}

bool ReportPreviewDialog::savePreparedTo(const QString& path)
{
    try {
        savePrepared(report_, path);
        status_->setText(QStringLiteral("Relatório salvo em %1").arg(QDir::toNativeSeparators(path)));
        return true;
    } catch (const ReportError& e) {
        QMessageBox::critical(this, QStringLiteral("Aviso"), e.message());
        return false;
    }
}

// The file is opened into a local first, so a failing open leaves the shown report untouched; the
// printer is rebuilt for the new page size, dropping earlier print settings, and showReport hands
// the new report to the view.
bool ReportPreviewDialog::openPreparedFrom(const QString& path)
{
    try {
        PreparedReport opened = openPrepared(path);
        report_ = std::move(opened);
        title_ = QFileInfo(path).completeBaseName();
        printer_ = printerFor(report_);
        showReport();
        status_->setText(QStringLiteral("Relatório aberto de %1").arg(QDir::toNativeSeparators(path)));
        return true;
    } catch (const ReportError& e) {
        QMessageBox::critical(this, QStringLiteral("Aviso"), e.message());
        return false;
    }
}

// Same suggested name rules as the PDF export, with ".mrp" added when missing.
void ReportPreviewDialog::askAndSave()
{
    QString suggested = title_.isEmpty() ? QStringLiteral("relatorio") : title_;
    suggested.replace(u'/', u'-');
    QString path =
        QFileDialog::getSaveFileName(this, QStringLiteral("Salvar relatório preparado"),
                                     QDir::home().filePath(suggested + QStringLiteral(".mrp")), preparedFilter());
    if (path.isEmpty())
        return;
    if (!path.endsWith(QStringLiteral(".mrp"), Qt::CaseInsensitive))
        path += QStringLiteral(".mrp");
    savePreparedTo(path);
}

void ReportPreviewDialog::askAndOpen()
{
    const QString path = QFileDialog::getOpenFileName(this, QStringLiteral("Abrir relatório preparado"),
                                                      QDir::homePath(), preparedFilter());
    if (!path.isEmpty())
        openPreparedFrom(path);
}

// Runs modally: returns only after the dialog is closed, and the dialog owns the report for that
// time.
void showPreview(PreparedReport report, const QString& title, QWidget* parent)
{
    ReportPreviewDialog dialog(std::move(report), title, parent);
    dialog.exec();
}

} // namespace report
