#pragma once
// A window's long action that lets events through while it runs (the CSV export after each
// line, the exchange upload after each file and during its pause, the update's download
// and unpacking): while its guard lives, the window's controls that start or move things
// (buttons, grids, tabs, lists, combo and date boxes) are disabled, every click, key and
// wheel turn aimed at the window, or at the main window around it, is dropped (not kept
// for later) and the window refuses to close. So a second click cannot start the action
// again, nor a tab or a row clicked meanwhile move the queries it works on. The guard's end
// gives the controls back as they were, and the focus to where it was, however the action
// ends (an exception too).
//
// Message boxes and dialogs that the action opens are windows of their own and work.
// Guards nest: an inner one on the same window, or inside it, changes nothing more.
#include <QPointer>

#include <vector>

class QWidget;

class AcaoLonga {
public:
    explicit AcaoLonga(QWidget* janela);
    ~AcaoLonga();
    AcaoLonga(const AcaoLonga&) = delete;
    AcaoLonga& operator=(const AcaoLonga&) = delete;

    // Whether a long action runs in janela or in a part of it.
    static bool emCurso(const QWidget* janela);

private:
    QPointer<QWidget> janela_;
    std::vector<QPointer<QWidget>> desabilitados_;
    QPointer<QWidget> foco_;
};
