#pragma once
// The overdue notice: the commitments whose expense report is overdue or falls due soon
// (DM.qVencidos), opened from the main window's alert.
#include <QDialog>

class QLabel;
class QPushButton;
class QShowEvent;
class QTableView;

class TfrmAviso : public QDialog {
    Q_OBJECT
public:
    explicit TfrmAviso(QWidget* owner = nullptr);

    QTableView* DBGrid1 = nullptr;
    QPushButton* Button1 = nullptr; // "Fechar"

    void done(int result) override;

protected:
    void showEvent(QShowEvent* event) override;

private slots:
    void Button1Click();

private:
    void FormShow();
    void FormClose();
};
