#pragma once
// The message boxes of the client, behind one service that every window calls: the
// "Aviso" box (warning, Yes/No question, information, error), the plain message box, the
// error dialog and the box of an unexpected error. The program shows QMessageBox
// (QtService, client/app/QtDialogs.h, installed by the application object); tests install
// ScriptedDialogs, which records every text and answers the questions.
#include <QList>
#include <QString>

#include <functional>
#include <memory>

namespace Dialogs {

enum class Icon { None, Warning, Question, Information, Error };

enum class Kind {
    Aviso,    // the "Aviso" box with an icon and OK
    Pergunta, // the "Aviso" box with the question icon and Yes/No
    Mensagem, // the plain message box (caption: the program's title, no icon)
    Erro,     // the error dialog (error icon, OK)
    Excecao   // an unexpected error that no handler caught
};

class Service {
public:
    virtual ~Service() = default;
    virtual void show(Kind kind, Icon icon, const QString& caption, const QString& text) = 0;
    // Yes/No; true for Yes.
    virtual bool ask(const QString& caption, const QString& text) = 0;
    // Shows the box and returns at once; the box closes with its OK. By default as show().
    virtual void showWithoutWaiting(Kind kind, Icon icon, const QString& caption, const QString& text)
    {
        show(kind, icon, caption, text);
    }
    // Closes the boxes with this text that showWithoutWaiting left open. By default none is.
    virtual void closeWithoutWaiting(const QString& text) { (void)text; }
};

// Installs a service; the previous one is returned (nullptr = none was installed).
std::unique_ptr<Service> setService(std::unique_ptr<Service> service);
bool hasService();
// The installed service; without one (a program with no application object), texts go
// to the standard error output and questions are answered No.
Service& service();

// "Aviso" box with the given icon and an OK button.
void Aviso(const QString& text, Icon icon = Icon::Warning);
// "Aviso" box with the question icon and Yes/No buttons; true for Yes.
bool Pergunta(const QString& text);
// Plain message box.
void Mensagem(const QString& text);
// Plain message box that does not wait for its OK: for a refusal told while a long action
// goes on processing events (a box that waited would hold the action while it stays open).
void MensagemSemEspera(const QString& text);
// Closes the boxes of MensagemSemEspera with this text still open: what they said of an
// action that has ended no longer holds.
void FechaMensagemSemEspera(const QString& text);
// Error dialog (error icon, OK).
void Erro(const QString& text);
// Box of an unexpected error: the program's title as caption, error icon, the message.
void Excecao(const QString& text);

// The scripted service of the tests.
class ScriptedDialogs : public Service {
public:
    struct Entry {
        Kind kind;
        Icon icon;
        QString caption;
        QString text;
        bool answer = false; // questions: the answer given
    };

    void show(Kind kind, Icon icon, const QString& caption, const QString& text) override;
    bool ask(const QString& caption, const QString& text) override;

    // Answers for the next questions, in order; once used up, defaultAnswer is given and
    // unanswered counts the question.
    QList<bool> answers;
    bool defaultAnswer = false;
    int unanswered = 0;
    QList<Entry> entries;
    // Called as each box or question opens, before it is recorded: a test looks at the
    // screen the user sees behind it.
    std::function<void()> onShow;

    QStringList texts() const;
    void clear()
    {
        entries.clear();
        unanswered = 0;
    }
};

// Installs a ScriptedDialogs for the life of the object and puts the previous service back.
class ScriptedScope {
public:
    ScriptedScope();
    ~ScriptedScope();
    ScriptedScope(const ScriptedScope&) = delete;
    ScriptedScope& operator=(const ScriptedScope&) = delete;
    ScriptedDialogs& operator*() { return *dialogs_; }
    ScriptedDialogs* operator->() { return dialogs_; }

private:
    ScriptedDialogs* dialogs_;
    std::unique_ptr<Service> previous_;
};

} // namespace Dialogs
