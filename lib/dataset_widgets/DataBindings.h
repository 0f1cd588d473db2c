#pragma once
// The widget side of the dataset (target dataset_widgets; the dataset itself links no
// widget). Data-aware controls: a widget shows one field of the data source's current row and
// writes what the user types back into it. Typing into a row in browse state starts an
// edit only when the data source allows it (AutoEdit); otherwise the typing is undone,
// as the window must put the dataset into insert or edit state itself.
#include "DataSetModel.h"

class QAbstractItemView;
class QComboBox;
class QDateEdit;
class QLineEdit;
class QPlainTextEdit;
class QTableView;

namespace DataAware {

// Text of the field (edit mask applied through the control's input mask).
void lineEdit(QLineEdit* edit, DataSource* source, const QString& field);
// Long text.
void plainTextEdit(QPlainTextEdit* edit, DataSource* source, const QString& field);
// The field holds the chosen item's text (the combo's item list is the window's).
void comboBox(QComboBox* combo, DataSource* source, const QString& field);
// Lookup combo: the items are `listField` of every row of `list`; the field holds the
// chosen row's `keyField`.
void lookupComboBox(QComboBox* combo, DataSource* source, const QString& field, ClientDataSet* list,
                    const QString& keyField, const QString& listField);
// Date field; a null date shows the edit's minimum date (set it to mean "empty").
void dateEdit(QDateEdit* edit, DataSource* source, const QString& field);
// Grid: the source's model, current rows kept together, column widths from the fields.
void tableView(QTableView* view, DataSource* source);

} // namespace DataAware

// Keeps a view's current row and the dataset's current row together, both ways. Tab leaves
// the view as below.
void linkCurrentRow(QAbstractItemView* view, ClientDataSet* dataSet);

// While the view is read-only (no edit triggers), Tab and Shift+Tab move the focus to the
// next and previous control instead of from cell to cell, which never leaves the grid.
void tabLeavesReadOnlyView(QAbstractItemView* view);
