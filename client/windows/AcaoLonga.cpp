#include "AcaoLonga.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QMenuBar>
#include <QTabBar>
#include <QWidget>

#include <algorithm>

namespace {

// One entry per live guard (a window may hold several, nested).
std::vector<QPointer<QWidget>>& guardadas()
{
    static std::vector<QPointer<QWidget>> g;
    return g;
}

// w is janela or lies inside it, in the same window (a dialog it opened is a window of its own).
bool dentro(const QWidget* w, const QWidget* janela)
{
    for (; w; w = w->parentWidget()) {
        if (w == janela)
            return true;
        if (w->isWindow())
            return false;
    }
    return false;
}

// Input is dropped in the whole window that holds a guarded part: a click elsewhere in it (the
// main window around a child window) waits for nothing either.
bool naJanelaGuardada(const QWidget* w)
{
    return std::any_of(guardadas().begin(), guardadas().end(),
                       [w](const QPointer<QWidget>& g) { return g && dentro(w, g->window()); });
}

bool entradaDoUsuario(QEvent::Type t)
{
    switch (t) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::NonClientAreaMouseButtonPress:
    case QEvent::NonClientAreaMouseButtonRelease:
    case QEvent::NonClientAreaMouseButtonDblClick:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::Shortcut:
    case QEvent::ContextMenu:
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TabletPress:
    case QEvent::TabletRelease:
        return true;
    default:
        return false;
    }
}

// Drops the user's input to the guarded windows while they are delivered, so that nothing
// waits to run once the action ends.
class FiltroEntrada : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* alvo, QEvent* e) override
    {
        if (!alvo->isWidgetType())
            return false;
        const auto* w = static_cast<const QWidget*>(alvo);
        switch (e->type()) {
        case QEvent::Close:
            if (std::any_of(guardadas().begin(), guardadas().end(),
                            [w](const QPointer<QWidget>& g) { return g == w; })) {
                e->ignore();
                return true;
            }
            return false;
        case QEvent::ShortcutOverride:
            // Taken as a plain key, which is then dropped: no shortcut of the window fires.
            if (naJanelaGuardada(w)) {
                e->accept();
                return true;
            }
            return false;
        default:
            return entradaDoUsuario(e->type()) && naJanelaGuardada(w);
        }
    }
};

FiltroEntrada*& filtro()
{
    static FiltroEntrada* f = nullptr;
    return f;
}

bool controleDeAcao(const QWidget* w)
{
    return qobject_cast<const QAbstractButton*>(w) || qobject_cast<const QAbstractItemView*>(w) ||
           qobject_cast<const QTabBar*>(w) || qobject_cast<const QComboBox*>(w) ||
           qobject_cast<const QAbstractSpinBox*>(w) || qobject_cast<const QMenuBar*>(w);
}

// Disables the enabled controls inside pai (not inside a control: its parts follow it).
void desabilita(QWidget* pai, std::vector<QPointer<QWidget>>& desabilitados)
{
    for (QObject* o : pai->children()) {
        auto* w = qobject_cast<QWidget*>(o);
        if (!w || w->isWindow())
            continue;
        if (!controleDeAcao(w)) {
            desabilita(w, desabilitados);
            continue;
        }
        if (w->testAttribute(Qt::WA_ForceDisabled))
            continue; // disabled by its window: stays so
        w->setEnabled(false);
        desabilitados.emplace_back(w);
    }
}

} // namespace

AcaoLonga::AcaoLonga(QWidget* janela) : janela_(janela)
{
    if (!janela)
        return;
    const bool externa = !std::any_of(guardadas().begin(), guardadas().end(),
                                      [janela](const QPointer<QWidget>& g) { return g && dentro(janela, g); });
    guardadas().emplace_back(janela);
    if (!filtro()) {
        filtro() = new FiltroEntrada;
        QCoreApplication::instance()->installEventFilter(filtro());
    }
    if (!externa)
        return;
    QWidget* foco = QApplication::focusWidget();
    if (foco && dentro(foco, janela))
        foco_ = foco;
    desabilita(janela, desabilitados_);
}

AcaoLonga::~AcaoLonga()
{
    auto& g = guardadas();
    // This guard's entry (the last one for its window), and any left by a deleted window.
    for (auto it = g.rbegin(); it != g.rend(); ++it)
        if (*it == janela_) {
            g.erase(std::next(it).base());
            break;
        }
    g.erase(std::remove(g.begin(), g.end(), QPointer<QWidget>()), g.end());
    if (g.empty() && filtro()) {
        delete filtro();
        filtro() = nullptr;
    }
    for (auto it = desabilitados_.rbegin(); it != desabilitados_.rend(); ++it)
        if (*it)
            (*it)->setEnabled(true);
    if (!janela_ || !foco_ || !foco_->isEnabled() || !foco_->isVisible())
        return;
    // The focus moved off the disabled control: it goes back, unless the user is elsewhere.
    const QWidget* agora = QApplication::focusWidget();
    if (!agora || dentro(agora, janela_))
        foco_->setFocus(Qt::OtherFocusReason);
}

bool AcaoLonga::emCurso(const QWidget* janela)
{
    return std::any_of(guardadas().begin(), guardadas().end(),
                       [janela](const QPointer<QWidget>& g) { return g && janela && dentro(g, janela); });
}
