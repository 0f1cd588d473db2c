/*
 * A modal dialog that takes a period from two date pickers and prints the service-tax report over
 * it. Gerar first opens the dialog's query for that period, then has mostraRelatorio prepare the
 * report from the query and the report folder read when the dialog is shown. The query is created
 * only when DM is set at construction, and is closed when the dialog finishes.
 */
#include "URelIss.h"

#include "Relatorios.h"
#include "UDM.h"
#include "URelatorios.h"
#include "uFuncoes.h"

#include <QDateEdit>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>

#include <algorithm>

TfrmRelIss::TfrmRelIss(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("frmRelIss"));
    setWindowTitle(QStringLiteral("Gerar Relatório do ISS"));
    setModal(true);
    auto* grade = new QGridLayout(this);
    // Each picker starts on today, shows day/month/year and, through DigitaNaParteClicada, selects
    // the day, month or year part a plain click lands in.
    auto data = [this](const char* nome) {
        auto* d = new QDateEdit(QDate::currentDate(), this);
        d->setObjectName(QString::fromLatin1(nome));
        d->setDisplayFormat(QStringLiteral("dd/MM/yyyy"));
        d->setCalendarPopup(true);
        DigitaNaParteClicada(d);
        return d;
    };
    dtpData1 = data("dtpData1");
    dtpData2 = data("dtpData2");
    grade->addWidget(new QLabel(QStringLiteral("Data Inicial"), this), 0, 0);
    grade->addWidget(new QLabel(QStringLiteral("Data Final"), this), 0, 1);
    grade->addWidget(dtpData1, 1, 0);
    grade->addWidget(dtpData2, 1, 1);
    Button1 = new QPushButton(QStringLiteral("Gerar"), this);
    Button1->setObjectName(QStringLiteral("Button1"));
    Button2 = new QPushButton(QStringLiteral("Sair"), this);
    Button2->setObjectName(QStringLiteral("Button2"));
    auto* botoes = new QHBoxLayout;
    botoes->addStretch();
    botoes->addWidget(Button1);
    botoes->addWidget(Button2);
    grade->addLayout(botoes, 2, 0, 1, 2);
    connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });
    connect(Button2, &QPushButton::clicked, this, [this] { Button2Click(); });
    if (DM)
        qSQL = DM->NovaConsulta(QStringLiteral("qSQL"), this);
    // A small fixed-size dialog, wide enough for its caption in a window manager's title bar.
    setFixedSize(std::max(sizeHint().width(), LarguraDoTitulo(this)), sizeHint().height());
}

TfrmRelIss::~TfrmRelIss() = default;

void TfrmRelIss::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Only a show started by the program centres the dialog and rereads the report folder; a
    // spontaneous show, such as the window system restoring it, leaves position and folder as they
    // were.
    if (event->spontaneous())
        return;
    if (QScreen* tela = screen()) // centred on the screen, not over its opener
        move(tela->availableGeometry().center() - QPoint(width() / 2, height() / 2));
    FormShow();
}

void TfrmRelIss::FormShow()
{
    // Read on each programmatic show, so a folder changed in the settings between openings is used
    // at the next opening.
    dirRelatorio = DM->RegIni.ReadString(QStringLiteral("report"), QStringLiteral("dir"));
}

void TfrmRelIss::Button1Click()
{
    // A failing query reaches the application's handling; the preview does not open.
    relatorios::abreRelIss(*qSQL, dtpData1->date(), dtpData2->date());
    // Preparation runs inside mostraRelatorio, so an unusable layout ends in its error box with no
    // preview, while the query opened just above stays open until the dialog finishes.
    relatorios::mostraRelatorio([this] { return relatorios::preparaRelIss(*qSQL, dirRelatorio); },
                                QStringLiteral("Relatório do ISS"), this);
}

void TfrmRelIss::Button2Click()
{
    close();
}

void TfrmRelIss::FormClose()
{
    if (qSQL && qSQL->active())
        qSQL->close();
}

// QDialog's accept and reject end here, so the query is closed whichever of them finishes the
// dialog, before the base class hides it.
void TfrmRelIss::done(int result)
{
    FormClose();
    QDialog::done(result);
}
