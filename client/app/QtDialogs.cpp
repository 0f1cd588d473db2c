#include "QtDialogs.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

namespace Dialogs {
namespace {

QMessageBox::Icon qtIcon(Icon icon)
{
    switch (icon) {
    case Icon::Warning:
        return QMessageBox::Warning;
    case Icon::Question:
        return QMessageBox::Question;
    case Icon::Information:
        return QMessageBox::Information;
    case Icon::Error:
        return QMessageBox::Critical;
    case Icon::None:
        break;
    }
    return QMessageBox::NoIcon;
}

} // namespace

void QtService::show(Kind, Icon icon, const QString& caption, const QString& text)
{
    QMessageBox box(qtIcon(icon), caption, text, QMessageBox::Ok, QApplication::activeWindow());
    // Texts can carry a data server's words: shown as they are, never as markup.
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

// The box of showWithoutWaiting with this text that is open now, if any.
static QMessageBox* caixaAberta(const QString& text)
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* aberta = qobject_cast<QMessageBox*>(w); aberta && aberta->isVisible() && aberta->text() == text)
            return aberta;
    return nullptr;
}

void QtService::showWithoutWaiting(Kind, Icon icon, const QString& caption, const QString& text)
{
    if (caixaAberta(text))
        return;
    auto* box = new QMessageBox(qtIcon(icon), caption, text, QMessageBox::Ok, QApplication::activeWindow());
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setTextFormat(Qt::PlainText);
    box->open();
}

void QtService::closeWithoutWaiting(const QString& text)
{
    // showWithoutWaiting never opens a second box with the same text.
    if (QMessageBox* aberta = caixaAberta(text))
        aberta->close(); // deletes itself
}

bool QtService::ask(const QString& caption, const QString& text)
{
    QMessageBox box(QMessageBox::Question, caption, text, QMessageBox::Yes | QMessageBox::No,
                    QApplication::activeWindow());
    box.setTextFormat(Qt::PlainText);
    box.button(QMessageBox::Yes)->setText(QStringLiteral("Sim"));
    box.button(QMessageBox::No)->setText(QStringLiteral("Não"));
    box.setDefaultButton(QMessageBox::Yes);
    return box.exec() == QMessageBox::Yes;
}

} // namespace Dialogs
