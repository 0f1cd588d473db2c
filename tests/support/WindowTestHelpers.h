#pragma once
// What the client's window tests do the same way: typing into a box key by key, the
// unexpected errors recorded by the scripted dialog service, and screenshots on request.
#include "Dialogs.h"

#include <QDir>
#include <QStringList>
#include <QTest>
#include <QWidget>

namespace clienttest {

// The texts of the unexpected errors that reached the application's handling.
inline QStringList excecoes(const Dialogs::ScriptedDialogs& d)
{
    QStringList out;
    for (const auto& e : d.entries)
        if (e.kind == Dialogs::Kind::Excecao)
            out << e.text;
    return out;
}

// Typing into a box the way a user does, key by key.
inline void digita(QWidget* w, const QString& texto)
{
    w->setFocus();
    QTest::keyClicks(w, texto);
}

// With MORLIDEX_SCREENSHOTS set, the widget as drawn goes to that folder as a PNG.
inline void salvaPng(QWidget* w, const QString& nome)
{
    const QString pasta = qEnvironmentVariable("MORLIDEX_SCREENSHOTS");
    if (pasta.isEmpty())
        return;
    QDir().mkpath(pasta);
    QVERIFY(w->grab().save(pasta + u'/' + nome));
}

} // namespace clienttest
