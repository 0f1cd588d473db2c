#include "Dialogs.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QStringList>

namespace Dialogs {
namespace {

std::unique_ptr<Service>& installed()
{
    static std::unique_ptr<Service> s;
    return s;
}

QMessageBox::Icon qtIcon(Icon icon)
{
    switch (icon) {
    case Icon::Warning: return QMessageBox::Warning;
    case Icon::Question: return QMessageBox::Question;
    case Icon::Information: return QMessageBox::Information;
    case Icon::Error: return QMessageBox::Critical;
    case Icon::None: break;
    }
    return QMessageBox::NoIcon;
}

QString programTitle()
{
    const QString name = QCoreApplication::applicationName();
    return name.isEmpty() ? QStringLiteral("Morlidex") : name;
}

} // namespace

void QtService::show(Kind, Icon icon, const QString& caption, const QString& text)
{
    QMessageBox box(qtIcon(icon), caption, text, QMessageBox::Ok, QApplication::activeWindow());
    box.exec();
}

bool QtService::ask(const QString& caption, const QString& text)
{
    QMessageBox box(QMessageBox::Question, caption, text, QMessageBox::Yes | QMessageBox::No,
                    QApplication::activeWindow());
    box.button(QMessageBox::Yes)->setText(QStringLiteral("Sim"));
    box.button(QMessageBox::No)->setText(QStringLiteral("Não"));
    box.setDefaultButton(QMessageBox::Yes);
    return box.exec() == QMessageBox::Yes;
}

std::unique_ptr<Service> setService(std::unique_ptr<Service> service)
{
    std::unique_ptr<Service> previous = std::move(installed());
    installed() = std::move(service);
    return previous;
}

Service& service()
{
    if (!installed())
        installed() = std::make_unique<QtService>();
    return *installed();
}

void Aviso(const QString& text, Icon icon)
{
    service().show(Kind::Aviso, icon, QStringLiteral("Aviso"), text);
}

bool Pergunta(const QString& text)
{
    return service().ask(QStringLiteral("Aviso"), text);
}

void Mensagem(const QString& text)
{
    service().show(Kind::Mensagem, Icon::None, programTitle(), text);
}

void Erro(const QString& text)
{
    service().show(Kind::Erro, Icon::Error, QStringLiteral("Erro"), text);
}

void Excecao(const QString& text)
{
    service().show(Kind::Excecao, Icon::Error, programTitle(), text);
}

void ScriptedDialogs::show(Kind kind, Icon icon, const QString& caption, const QString& text)
{
    entries.append({kind, icon, caption, text, false});
}

bool ScriptedDialogs::ask(const QString& caption, const QString& text)
{
    bool answer = defaultAnswer;
    if (!answers.isEmpty())
        answer = answers.takeFirst();
    else
        ++unanswered;
    entries.append({Kind::Pergunta, Icon::Question, caption, text, answer});
    return answer;
}

QStringList ScriptedDialogs::texts() const
{
    QStringList out;
    for (const Entry& e : entries)
        out << e.text;
    return out;
}

ScriptedScope::ScriptedScope()
{
    auto scripted = std::make_unique<ScriptedDialogs>();
    dialogs_ = scripted.get();
    previous_ = setService(std::move(scripted));
}

ScriptedScope::~ScriptedScope()
{
    setService(std::move(previous_));
}

} // namespace Dialogs
