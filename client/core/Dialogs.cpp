/*
 * Holds at most one installed Service in a function-local static and routes every box through
 * service(). Each free function picks the kind, icon and caption and forwards the text to it.
 * Without an installed service, a built-in headless one writes to standard error and answers No.
 * ScriptedDialogs records every call for tests, and ScriptedScope installs one and puts the
 * earlier service back when it ends.
 */
#include "Dialogs.h"

#include <QCoreApplication>
#include <QDebug>
#include <QStringList>

namespace Dialogs {
namespace {

// A function-local static is created on first use, so it is ready even for calls made during
// static initialisation. It owns the installed service.
std::unique_ptr<Service>& installed()
{
    static std::unique_ptr<Service> s;
    return s;
}

// No window to show a box in: the text goes to the standard error output.
class HeadlessService : public Service {
public:
    void show(Kind, Icon, const QString& caption, const QString& text) override
    {
        qWarning().noquote() << caption << ":" << text;
    }
    // Prints "(Não)" after the text so the log shows the answer given, which is always No.
    bool ask(const QString& caption, const QString& text) override
    {
        qWarning().noquote() << caption << ":" << text << "(Não)";
        return false;
    }
};

// Uses a fixed title when the application object has no name set.
QString programTitle()
{
    const QString name = QCoreApplication::applicationName();
    return name.isEmpty() ? QStringLiteral("Morlidex") : name;
}

} // namespace

// After the move, installed() is null until the new service is assigned; passing nullptr leaves no
// service installed.
std::unique_ptr<Service> setService(std::unique_ptr<Service> service)
{
    std::unique_ptr<Service> previous = std::move(installed());
    installed() = std::move(service);
    return previous;
}

bool hasService()
{
    return installed() != nullptr;
}

// The headless service is built on first use and is never replaced; installing a service only
// hides it.
Service& service()
{
    static HeadlessService headless;
    if (!installed())
        return headless;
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

void MensagemSemEspera(const QString& text)
{
    service().showWithoutWaiting(Kind::Mensagem, Icon::None, programTitle(), text);
}

void FechaMensagemSemEspera(const QString& text)
{
    service().closeWithoutWaiting(text);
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
    if (onShow)
        onShow();
    entries.append({kind, icon, caption, text, false});
}

// Answers are used in order. With answers {true} and two questions, the first gets true and the
// second gets defaultAnswer, making unanswered 1.
bool ScriptedDialogs::ask(const QString& caption, const QString& text)
{
    if (onShow)
        onShow();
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

// The raw pointer is taken before ownership moves into setService, and it stays valid while this
// scripted service remains installed.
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
