#pragma once
// What the client's window tests do the same way: typing into a box key by key, clicking on
// one character of it, the unexpected errors recorded by the scripted dialog service, and
// screenshots on request.
#include "Dialogs.h"

#include <QAbstractButton>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStringList>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionFrame>
#include <QTableView>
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

// A left click in the middle of the character at `posicao` of a box's shown text.
inline void clicaNoCaractere(QLineEdit* e, int posicao)
{
    const int antes = e->cursorPosition();
    auto x = [e](int p) {
        e->setCursorPosition(p);
        return e->inputMethodQuery(Qt::ImCursorRectangle).toRect().center().x();
    };
    const int meio = (x(posicao) + x(posicao + 1)) / 2;
    e->setCursorPosition(antes);
    QTest::mouseClick(e, Qt::LeftButton, {}, QPoint(meio, e->height() / 2));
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

// The shown labels, buttons and masked boxes of w (w included) narrower than their text
// needs, as "name 'text': width < needed": a label's text in its font, a button's text and
// icon in the room its style leaves, a check box's with its indicator, a masked box's mask.
inline QStringList textosCortados(QWidget* w)
{
    QStringList cortados;
    QList<QWidget*> todos = w->findChildren<QWidget*>();
    todos.prepend(w);
    for (QWidget* c : todos) {
        if (!c->isVisible())
            continue;
        QString texto;
        int largura = 0;
        int precisa = 0;
        if (auto* l = qobject_cast<QLabel*>(c); l && !l->text().isEmpty() && !l->wordWrap() &&
                                                l->textFormat() != Qt::RichText && !Qt::mightBeRichText(l->text())) {
            texto = l->text();
            largura = l->contentsRect().width() - 2 * l->margin();
            precisa = l->fontMetrics().horizontalAdvance(texto);
        } else if (auto* p = qobject_cast<QPushButton*>(c); p && !p->text().isEmpty()) {
            // The room the style leaves for the text and icon (the size hint is at least 80).
            QStyleOptionButton opcao;
            opcao.initFrom(p);
            opcao.text = p->text();
            opcao.icon = p->icon();
            opcao.iconSize = p->iconSize();
            texto = p->text();
            largura = p->style()->subElementRect(QStyle::SE_PushButtonContents, &opcao, p).width();
            precisa = p->fontMetrics().horizontalAdvance(texto) + (p->icon().isNull() ? 0 : p->iconSize().width() + 4);
        } else if (auto* e = qobject_cast<QLineEdit*>(c); e && !e->inputMask().isEmpty()) {
            // A masked box: its whole mask (a key, a date) shows without scrolling.
            QStyleOptionFrame opcao;
            opcao.initFrom(e);
            opcao.lineWidth = e->hasFrame() ? e->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &opcao, e) : 0;
            texto = e->displayText();
            largura = e->style()->subElementRect(QStyle::SE_LineEditContents, &opcao, e).width() - 4;
            precisa = e->fontMetrics().horizontalAdvance(texto);
        } else if (auto* b = qobject_cast<QAbstractButton*>(c); b && !b->text().isEmpty()) {
            texto = b->text();
            largura = b->width();
            precisa = b->minimumSizeHint().width();
        } else {
            continue;
        }
        if (largura < precisa)
            cortados << QStringLiteral("%1 '%2': %3 < %4").arg(c->objectName(), texto).arg(largura).arg(precisa);
    }
    return cortados;
}

// The cells of a grid whose text is wider than its column leaves room for, as
// "COLUMN 'text': width < needed", column `exceto` left out (the one that takes what the
// others leave and cuts its longest texts short by design).
inline QStringList celulasCortadas(QTableView* g, int exceto = -1)
{
    QStringList cortadas;
    const QAbstractItemModel* m = g->model();
    const int margem = 2 * (g->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, g) + 1);
    const QFontMetrics fm(g->font());
    for (int c = 0; c < m->columnCount(); ++c) {
        if (c == exceto || g->isColumnHidden(c))
            continue;
        for (int r = 0; r < m->rowCount(); ++r) {
            const QString texto = m->index(r, c).data().toString();
            const int precisa = fm.horizontalAdvance(texto) + margem;
            if (g->columnWidth(c) < precisa)
                cortadas << QStringLiteral("%1 '%2': %3 < %4")
                                .arg(m->headerData(c, Qt::Horizontal).toString(), texto)
                                .arg(g->columnWidth(c))
                                .arg(precisa);
        }
    }
    return cortadas;
}

// What the visible columns of a grid leave of its width (negative: they pass it).
inline int sobraDaGrade(QTableView* g)
{
    int soma = 0;
    for (int c = 0; c < g->model()->columnCount(); ++c)
        soma += g->isColumnHidden(c) ? 0 : g->columnWidth(c);
    return g->viewport()->width() - soma;
}

} // namespace clienttest
