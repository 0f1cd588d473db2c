#pragma once
// The report engine: a layout loaded from its file at each print, the data sets, user
// data sets and functions the program offers to it, and the preparation into pages.
//
//   report::Report rpt;
//   rpt.loadFromFile(dir + "PrestContas.fr3");          // throws ReportError
//   rpt.addDataSource("dstPrestContas", &documents);
//   rpt.addUserDataSet("dstUser", [](const QString& name) { ... });
//   rpt.registerFunction("function valorPorExtenso(vlr: real): string;", "Minhas Funções", "Valor por extenso");
//   rpt.setUserFunction([](const QString& upperName, const QVariantList& args) { ... });
//   report::PreparedReport pages = rpt.prepare();        // throws ReportError
//
// Preparing checks every name the layout uses against what was offered before it lays
// out anything, so a layout that names an unknown data set, field or function fails as
// a whole with the line that names it, never with a half-made report.
#include "DataSource.h"
#include "Layout.h"
#include "PreparedReport.h"

#include <QDateTime>
#include <QString>
#include <QVariant>

#include <functional>
#include <optional>

namespace report {

// Answers a user data set's variable by its exact name; an invalid QVariant is no value.
using UserValueFn = std::function<QVariant(const QString& name)>;
// Answers a registered function: its name in capitals and its arguments.
using UserFunctionFn = std::function<QVariant(const QString& upperName, const QVariantList& args)>;

class Report {
public:
    Report();
    ~Report();

    // Empties the report, then reads the layout file. A missing file, one that cannot be
    // read and a malformed layout throw ReportError naming the file (and the line); the
    // report stays empty.
    void loadFromFile(const QString& path);
    void loadFromText(const QString& text, const QString& name);
    void clear();
    bool isEmpty() const { return !layout_; }
    const Layout* layout() const { return layout_ ? &*layout_ : nullptr; }

    // Offered to the layouts under their names (matched with their exact letter case).
    // The sources are not owned and must outlive prepare().
    void addDataSource(const QString& name, const DataSource* source);
    void addUserDataSet(const QString& name, UserValueFn getValue);
    // A user data set with rows: a master-data band over it prints once per row that
    // rowCount answers (none: the band is left out), its variables asked as above.
    void addUserDataSet(const QString& name, UserValueFn getValue, std::function<int()> rowCount);
    // A function the layouts may call, from its declaration
    // "function name(arg: type; ...): type;"; names are matched without letter case.
    void registerFunction(const QString& declaration, const QString& category = {}, const QString& description = {});
    void setUserFunction(UserFunctionFn fn) { userFunction_ = std::move(fn); }

    // The moment printed by [Date] and [Time]; the current time at preparation when unset.
    void setPrintDateTime(const QDateTime& when) { printTime_ = when; }

    // Lays the loaded layout out into pages. Throws ReportError when no layout is loaded,
    // for a name the program does not offer, and for a value an object cannot show
    // (a barcode of other than digits, ...).
    PreparedReport prepare();

    struct RegisteredFunction {
        QString name, declaration, category, description;
    };
    const std::vector<RegisteredFunction>& functions() const { return functions_; }

private:
    class Preparer;
    std::optional<Layout> layout_;
    std::vector<std::pair<QString, const DataSource*>> sources_;
    struct UserDataSet {
        QString name;
        UserValueFn getValue;
        std::function<int()> rowCount; // empty: variables only, no rows to walk
    };
    std::vector<UserDataSet> userDataSets_;
    std::vector<RegisteredFunction> functions_;
    UserFunctionFn userFunction_;
    std::optional<QDateTime> printTime_;
};

} // namespace report
