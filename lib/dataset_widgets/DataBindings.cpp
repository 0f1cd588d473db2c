/*
 * Binds Qt widgets to one field of a data source's current row through FieldLink, a QObject child
 * of the widget that redraws the widget through a per-control show callback whenever the dataset's
 * current row, state, lookup source or current-row data changes. Each binding function makes a
 * FieldLink and connects the widget's edit signal to FieldLink::write, which puts the row into
 * edit state and then runs an assign callback on the field. The showing_ and writing_ flags keep
 * the two directions from feeding each other. tableView and linkCurrentRow keep a grid's current
 * row and the dataset's current row in step.
 */
#include "DataBindings.h"

#include "DisplayFormat.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QDateEdit>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTableView>

#include <functional>

namespace DataAware {
namespace {

// One control bound to one field: follows the current row, and lets the control write.
class FieldLink : public QObject {
public:
    // Parented to the widget, so the link and the connections it is the context of are removed
    // with the widget; the last refresh fills the control with the current row right away.
    FieldLink(QWidget* widget, DataSource* source, QString field, std::function<void(Field*)> show)
        : QObject(widget), source_(source), field_(std::move(field)), show_(std::move(show))
    {
        ClientDataSet* ds = source->dataSet();
        connect(ds, &ClientDataSet::currentChanged, this, [this] { refresh(); });
        connect(ds, &ClientDataSet::reset, this, [this] { refresh(); });
        connect(ds, &ClientDataSet::stateChanged, this, [this] { refresh(); });
        connect(ds, &ClientDataSet::lookupSourceChanged, this, [this] { refresh(); });
        // Changes to other rows are ignored, as the control shows only the current row.
        connect(ds, &ClientDataSet::rowChanged, this, [this](int row) {
            if (row == source_->dataSet()->currentRow())
                refresh();
        });
        refresh();
    }

    // Looked up by name on each call; null when there is no dataset or no field of that name, and
    // every show callback handles null.
    Field* field() const
    {
        ClientDataSet* ds = source_->dataSet();
        return ds ? ds->findField(field_) : nullptr;
    }

    // Skipped while writing: the assignment raises the dataset's signals, and showing the field
    // again then would replace the text the user is typing.
    void refresh()
    {
        if (writing_)
            return;
        // Setting a widget's value emits the same signals as some user edits (textChanged,
        // dateChanged); write sees this flag and drops those.
        showing_ = true;
        show_(field());
        showing_ = false;
    }

    bool showing() const { return showing_; }

    // Puts the row into edit state when the data source allows it; false when the
    // control's change must be undone.
    bool beginWrite()
    {
        ClientDataSet* ds = source_->dataSet();
        Field* f = field();
        // Inactive datasets, missing fields and read-only fields never take a write.
        if (!ds || !ds->active() || !f || f->readOnly)
            return false;
        // Any state other than Browse is written to as it stands; Browse switches to edit only
        // with AutoEdit.
        if (ds->state() == ClientDataSet::State::Browse) {
            if (!source_->autoEdit())
                return false;
            ds->edit();
        }
        return true;
    }

    void write(const std::function<void(Field*)>& assign)
    {
        if (showing_)
            return;
        // Refused: showing the stored value again undoes the user's change in the control.
        if (!beginWrite()) {
            refresh();
            return;
        }
        // Keeps refresh from running while the field is assigned.
        writing_ = true;
        try {
            assign(field());
        } catch (const DataSetError&) {
            // A half-typed number or date: the field keeps its last valid value.
        }
        writing_ = false;
    }

private:
    QPointer<DataSource> source_;
    QString field_;
    std::function<void(Field*)> show_;
    bool writing_ = false;
    bool showing_ = false;
};

// True only in Insert or Edit state of the field's dataset; a field with no dataset counts as not
// editing.
bool editing(const Field* f)
{
    const ClientDataSet* ds = f ? f->dataSet() : nullptr;
    return ds && (ds->state() == ClientDataSet::State::Insert || ds->state() == ClientDataSet::State::Edit);
}

// The text the user edits: the stored string shown through the edit mask, e.g. "12345678901" with
// "000\.000\.000\-00;0;_" gives "123.456.789-01".
QString editText(const Field* f)
{
    if (!f->editMask.isEmpty())
        return fmt::applyEditMask(f->editMask, f->asString());
    return f->asString();
}

} // namespace

void lineEdit(QLineEdit* edit, DataSource* source, const QString& field)
{
    auto* link = new FieldLink(edit, source, field, [edit](Field* f) {
        if (!f) {
            edit->clear();
            return;
        }
        // Applied only when it differs, so repeated refreshes do not set the same mask again.
        const QString mask = f->editMask.isEmpty() ? QString() : fmt::editMaskToQt(f->editMask);
        if (edit->inputMask() != mask)
            edit->setInputMask(mask);
        // A masked field is limited by its mask, so a maximum length is set only for unmasked text
        // fields with a size.
        if (f->type == FieldType::Text && f->size > 0 && mask.isEmpty())
            edit->setMaxLength(f->size);
        // Browsing shows the formatted display text; while editing the control holds the editable
        // text, so what the user types matches what is stored.
        edit->setText(editing(f) ? editText(f) : f->displayText());
    });
    // textEdited fires only for user typing, never for setText, so refreshes do not write back.
    QObject::connect(edit, &QLineEdit::textEdited, link, [link, edit] {
        link->write([edit](Field* f) {
            // displayText still holds the mask's blanks and literals; stripEditMask removes the
            // blanks, and the literals when the mask does not save them.
            if (!f->editMask.isEmpty())
                f->setAsString(fmt::stripEditMask(f->editMask, edit->displayText()));
            else
                f->setAsString(edit->text());
        });
    });
}

void plainTextEdit(QPlainTextEdit* edit, DataSource* source, const QString& field)
{
    auto* link = new FieldLink(edit, source, field, [edit](Field* f) {
        const QString text = f ? f->asString() : QString();
        if (edit->toPlainText() != text)
            edit->setPlainText(text);
    });
    // textChanged also fires for setPlainText; the showing_ guard drops those, and the show
    // callback only sets text that differs.
    QObject::connect(edit, &QPlainTextEdit::textChanged, link,
                     [link, edit] { link->write([edit](Field* f) { f->setAsString(edit->toPlainText()); }); });
}

void comboBox(QComboBox* combo, DataSource* source, const QString& field)
{
    auto* link = new FieldLink(combo, source, field, [combo](Field* f) {
        const QString text = f ? f->asString() : QString();
        // findText gives -1 for a value missing from the list, which leaves a non-editable combo
        // with no current item.
        const int i = combo->findText(text);
        if (combo->isEditable())
            combo->setEditText(text);
        else
            combo->setCurrentIndex(i);
    });
    // activated fires only on a user's choice, not on setCurrentIndex.
    QObject::connect(combo, &QComboBox::activated, link, [link, combo](int i) {
        link->write([combo, i](Field* f) { f->setAsString(combo->itemText(i)); });
    });
    // An editable combo also writes free text as it is typed.
    if (combo->isEditable() && combo->lineEdit())
        QObject::connect(combo->lineEdit(), &QLineEdit::textEdited, link,
                         [link](const QString& text) { link->write([text](Field* f) { f->setAsString(text); }); });
}

void lookupComboBox(QComboBox* combo, DataSource* source, const QString& field, ClientDataSet* list,
                    const QString& keyField, const QString& listField)
{
    // Items are listField's display text of each list row, with keyField's value as item data; the
    // blocker keeps clear and addItem from emitting signals.
    auto fill = [combo, list, keyField, listField] {
        const QSignalBlocker block(combo);
        combo->clear();
        const Field* key = list->findField(keyField);
        const Field* shown = list->findField(listField);
        // An inactive list or a missing key or list field leaves the combo empty.
        if (!list->active() || !key || !shown)
            return;
        for (int r = 0; r < list->recordCount(); ++r)
            combo->addItem(list->displayText(r, shown), list->value(r, key));
    };
    fill();
    auto* link = new FieldLink(combo, source, field, [combo](Field* f) {
        int found = -1;
        // Matched by comparing texts, so a stored key and an item key of different variant types
        // still match when their texts agree; null or unmatched gives index -1, no selection.
        if (f && !f->isNull()) {
            const QString want = f->value().toString();
            for (int i = 0; i < combo->count() && found < 0; ++i)
                if (combo->itemData(i).toString() == want)
                    found = i;
        }
        const QSignalBlocker block(combo);
        combo->setCurrentIndex(found);
    });
    // Items are rebuilt before the field is shown again, so the match runs against the new item
    // list.
    auto refill = [fill, link] {
        fill();
        link->refresh();
    };
    QObject::connect(list, &ClientDataSet::reset, link, refill);
    QObject::connect(list, &ClientDataSet::rowChanged, link, refill);
    QObject::connect(list, &ClientDataSet::rowRemoved, link, refill);
    QObject::connect(list, &ClientDataSet::rowInserted, link, refill);
    // The key in the item data is written, not the item text.
    QObject::connect(combo, &QComboBox::activated, link,
                     [link, combo](int i) { link->write([combo, i](Field* f) { f->setValue(combo->itemData(i)); }); });
}

void dateEdit(QDateEdit* edit, DataSource* source, const QString& field)
{
    auto* link = new FieldLink(edit, source, field, [edit](Field* f) {
        const QDate d = f ? f->asDate() : QDate();
        // A null or invalid date shows the minimum date, which stands for empty.
        edit->setDate(d.isValid() ? d : edit->minimumDate());
    });
    QObject::connect(edit, &QDateEdit::dateChanged, link, [link, edit](const QDate& d) {
        link->write([edit, d](Field* f) {
            // Picking the minimum date clears the field, the reverse of the show callback above.
            if (d == edit->minimumDate())
                f->clear();
            else
                f->setAsDate(d);
        });
    });
}

void tableView(QTableView* view, DataSource* source)
{
    DataSetModel* model = source->model();
    view->setModel(model);
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->setSelectionMode(QAbstractItemView::SingleSelection);
    // The grid never edits; fields are changed through the other bound controls.
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    linkCurrentRow(view, source->dataSet());
    // Width is displayWidth characters of the font's average width plus 8 pixels: displayWidth 10
    // with an average of 7 gives 78 pixels; fields with no width keep the view's width.
    auto widths = [view, model] {
        const int charWidth = view->fontMetrics().averageCharWidth();
        for (int c = 0; c < model->columnCount(); ++c) {
            const Field* f = model->fieldAt(c);
            if (f && f->displayWidth > 0)
                view->setColumnWidth(c, f->displayWidth * charWidth + 8);
        }
    };
    // Widths are set again on each model reset.
    QObject::connect(model, &QAbstractItemModel::modelReset, view, widths);
    widths();
}

} // namespace DataAware

namespace {

// Looked at on every Tab, as a view may be made editable after it is bound.
class ReadOnlyTab : public QObject {
public:
    // cellNavigation_ keeps the view's Tab setting as it was when the filter was made, the setting
    // to use while the view is editable.
    explicit ReadOnlyTab(QAbstractItemView* view)
        : QObject(view), view_(view), cellNavigation_(view->tabKeyNavigation())
    {}

protected:
    // Runs before the view handles the key and returns false, so the view still handles this Tab
    // with the setting just made: navigation off while read-only, so focus leaves the grid.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == view_ && event->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent*>(event)->key();
            if (key == Qt::Key_Tab || key == Qt::Key_Backtab)
                view_->setTabKeyNavigation(cellNavigation_ &&
                                           view_->editTriggers() != QAbstractItemView::NoEditTriggers);
        }
        return false;
    }

private:
    QAbstractItemView* view_;
    bool cellNavigation_;
};

} // namespace

void tabLeavesReadOnlyView(QAbstractItemView* view)
{
    // The marker property makes repeated calls install the filter only once; the filter is a child
    // of the view and goes away with it.
    static const char* const installed = "tabLeavesReadOnlyView";
    if (view->property(installed).toBool())
        return;
    view->setProperty(installed, true);
    view->installEventFilter(new ReadOnlyTab(view));
}

void linkCurrentRow(QAbstractItemView* view, ClientDataSet* dataSet)
{
    tabLeavesReadOnlyView(view);
    // Dataset to view: returns with no model or selection model, with no current row (negative),
    // or when the view is already on that row, which also ends the echo from currentRowChanged
    // below.
    auto toView = [view, dataSet](int row) {
        if (!view->model() || !view->selectionModel())
            return;
        const QModelIndex cur = view->currentIndex();
        if (row < 0 || (cur.isValid() && cur.row() == row))
            return;
        // The current column is kept: a cursor in column 3 moved to row 5 lands on row 5, column
        // 3.
        const int column = cur.isValid() ? cur.column() : 0;
        view->selectionModel()->setCurrentIndex(view->model()->index(row, column),
                                                QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    };
    QObject::connect(dataSet, &ClientDataSet::currentChanged, view, toView);
    QObject::connect(dataSet, &ClientDataSet::reset, view, [dataSet, toView] { toView(dataSet->currentRow()); });
    // View to dataset: setRecNo counts from 1, so view row 4 becomes record 5; equal rows are
    // skipped, which ends the echo back through currentChanged.
    auto hookSelection = [view, dataSet] {
        if (!view->selectionModel())
            return;
        QObject::connect(view->selectionModel(), &QItemSelectionModel::currentRowChanged, view,
                         [dataSet](const QModelIndex& current) {
                             if (current.isValid() && dataSet->active() && current.row() != dataSet->currentRow())
                                 dataSet->setRecNo(current.row() + 1);
                         });
    };
    hookSelection();
    // Puts the view on the dataset's current row at once.
    toView(dataSet->currentRow());
}
