#include "Pooler.h"

#include "DriverText.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cmath>
#include <map>
#include <optional>
#include <random>
#include <thread>

namespace srv {
namespace {

using text::sameText;

wire::Response failure(const std::string& text)
{
    wire::Response r;
    r.ok = false;
    r.error = text;
    return r;
}

// Rolls back what the failed request left open; a failure there must not hide the first one.
void rollbackQuietly(DbConnection* db) noexcept
{
    if (!db)
        return;
    try {
        db->rollback();
    } catch (...) {
    }
}

// A table name goes into the statement as written, so only a plain identifier is accepted;
// the database then resolves it as it resolved the catalog look-up.
bool isPlainIdentifier(const std::string& s)
{
    if (s.empty() || !(std::isalpha(static_cast<unsigned char>(s[0])) || s[0] == '_'))
        return false;
    return std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isalnum(c) || c == '_' || c == '$'; });
}

// Another transaction changing or holding the same rows (Firebird's update conflicts,
// deadlocks and lock waits) rolls the work back; it is tried again a few times after a short,
// growing pause before the user is told. Retries stop once this much time has gone, so a
// row held for long is reported well within the client's wait for an answer.
constexpr int kConflictAttempts = 8;
constexpr std::chrono::milliseconds kConflictFirstPause{40};
constexpr std::chrono::milliseconds kConflictLongestPause{400};
constexpr std::chrono::milliseconds kConflictRetryWindow{5000};

bool isConflict(const DbError& e)
{
    return e.kind == DbError::Kind::Conflict;
}

// Tries a rolled-back attempt again? Waits the pause first (with some jitter, so two writers
// that met do not meet again at once).
bool pauseBeforeRetry(int attempt, std::chrono::steady_clock::time_point started)
{
    if (attempt >= kConflictAttempts || std::chrono::steady_clock::now() - started >= kConflictRetryWindow)
        return false;
    thread_local std::minstd_rand jitter{std::random_device{}()};
    const auto base = std::min(kConflictFirstPause * (1 << std::min(attempt - 1, 10)), kConflictLongestPause);
    const auto pause = base / 2 + std::chrono::milliseconds(jitter() % (base.count() + 1));
    std::this_thread::sleep_for(pause);
    return true;
}

// The text the user reads when the retries did not help: what happened and what to do, in
// Portuguese, with the database's own text after it. Firebird reports a lock wait that timed
// out as an update conflict too, so one text serves both. `partly`: batches of the list were
// committed before.
std::string conflictText(const DbError& e, bool partly)
{
    return std::string("Outro usuário está alterando os mesmos registros neste momento; ") +
           (partly ? "a parte desta gravação ainda não gravada foi desfeita. "
                   : "esta gravação foi desfeita e nada dela foi gravado. ") +
           "Confira os dados na tela e tente gravar novamente em instantes.\nDetalhe técnico: " + e.what();
}

const wire::Value* findValue(const wire::FieldValues& values, const std::string& name)
{
    for (const auto& [k, v] : values)
        if (sameText(k, name))
            return &v;
    return nullptr;
}

// The statements of one change list, built from the table's catalog: only the table's
// own columns are named (quoted as the database spells them); every value is bound.
class StatementBuilder {
public:
    StatementBuilder(DbConnection& db, const wire::ChangeList& changes) : db_(db), changes_(changes)
    {
        if (!isPlainIdentifier(changes.table))
            throw DbError("Invalid table name '" + changes.table + "'");
        auto cols = db.tableColumns(changes.table);
        if (!cols)
            throw DbError("Table '" + changes.table + "' not found");
        columns_ = std::move(*cols);
        // Key marks of fields that are not this table's own columns (the key of a joined
        // table) do not name the row.
        for (const auto& f : changes.fields)
            if (f.primaryKey && ownColumn(f))
                keys_.push_back(ownColumn(f));
        // Without key marks in the change list, the table's own primary key names the row.
        if (keys_.empty())
            for (const auto& c : columns_)
                if (c.primaryKey)
                    keys_.push_back(&c);
    }

    struct Built {
        std::string sql; // empty: nothing to write for this record
        std::vector<DbConnection::BoundValue> values;
    };

    Built build(const wire::ChangeRecord& rec) const
    {
        switch (rec.kind) {
        case wire::ChangeKind::Insert:
            return insert(rec);
        case wire::ChangeKind::Update:
            return update(rec);
        case wire::ChangeKind::Delete:
            return remove(rec);
        }
        return {};
    }

private:
    const wire::FieldDef* fieldDef(const std::string& name) const
    {
        for (const auto& f : changes_.fields)
            if (sameText(f.name, name))
                return &f;
        return nullptr;
    }

    // The table's column that a field of the change list stands for, or nullptr for a field
    // from elsewhere: a column of another table of a join (such as tomador.nome beside
    // adiantamento.*) or an expression.
    const ColumnInfo* ownColumn(const wire::FieldDef& f) const
    {
        if (!f.table.empty() && !sameText(f.table, changes_.table))
            return nullptr;
        return findColumn(f.name);
    }

    const ColumnInfo* findColumn(const std::string& name) const
    {
        for (const auto& c : columns_)
            if (sameText(c.name, name))
                return &c;
        return nullptr;
    }

    // The column a value is written to, or nullptr when the field is not the table's to write:
    // not one of its columns, or auto-increment or read-only (by the catalog or by the flags
    // the client received with the rows). The database fills those itself.
    const ColumnInfo* writableColumn(const std::string& name) const
    {
        const wire::FieldDef* def = fieldDef(name);
        if (def && (def->autoInc || def->readOnly))
            return nullptr;
        const ColumnInfo* c = def ? ownColumn(*def) : findColumn(name);
        if (!c || c->autoInc || c->readOnly)
            return nullptr;
        return c;
    }

    // `name`: the field as the change list spells it, for error texts.
    DbConnection::BoundValue bound(const ColumnInfo& c, const wire::Value& v, const std::string& name) const
    {
        return {v, c.type, c.size, name};
    }

    void where(const wire::ChangeRecord& rec, Built& b) const
    {
        if (keys_.empty())
            throw DbError("Table '" + changes_.table + "' has no key field: the changed row cannot be identified");
        b.sql += " where ";
        for (std::size_t i = 0; i < keys_.size(); ++i) {
            const wire::Value* old = findValue(rec.oldKeys, keys_[i]->name);
            if (!old)
                throw DbError("The change carries no value of the key field '" + keys_[i]->name + "'");
            b.sql += (i ? " and " : "") + db_.quoteIdentifier(keys_[i]->name) + " = ?";
            b.values.push_back(bound(*keys_[i], *old, keys_[i]->name));
        }
        // The values the client read: a row that no longer holds them was changed by another
        // user meanwhile and is left alone (the record comes back as unmatched). Fields that
        // are not the table's own columns cannot be compared and are passed over.
        for (const auto& [name, value] : rec.match) {
            const wire::FieldDef* def = fieldDef(name);
            const ColumnInfo* c = def ? ownColumn(*def) : findColumn(name);
            if (!c)
                continue;
            b.sql += " and ";
            if (wire::isNull(value)) {
                b.sql += db_.quoteIdentifier(c->name) + " is null";
            } else {
                // Compared as read: a text is not cut to the column's length first.
                DbConnection::BoundValue old = bound(*c, value, name);
                old.size = 0;
                b.sql += "(" + db_.matchCondition(*c, old, b.values) + ")";
            }
        }
    }

    // What a field name sent with the records stands for, worked out once per change list:
    // a list of thousands of inserts names the same fields in every record.
    struct Resolved {
        bool isColumn = false; // one of the table's columns
        const ColumnInfo* writable = nullptr;
        std::string quoted; // the writable column's name as the statement spells it
    };

    const Resolved& resolve(const std::string& name) const
    {
        auto it = resolved_.find(name);
        if (it == resolved_.end()) {
            Resolved r;
            r.isColumn = findColumn(name) != nullptr;
            r.writable = writableColumn(name);
            if (r.writable)
                r.quoted = db_.quoteIdentifier(r.writable->name);
            it = resolved_.emplace(name, std::move(r)).first;
        }
        return it->second;
    }

    // The statement of an insert depends only on the names of the record's fields, which a
    // list of thousands of inserts repeats in every record: it is written anew only for a
    // record that names other fields than the one before.
    void layInsert(const wire::FieldValues& values) const
    {
        const bool same = insert_.names.size() == values.size() &&
                          std::equal(values.begin(), values.end(), insert_.names.begin(),
                                     [](const auto& field, const std::string& name) { return field.first == name; });
        if (same)
            return;
        insert_ = {};
        std::string names, marks;
        for (const auto& [name, value] : values) {
            const Resolved& r = resolve(name);
            insert_.names.push_back(name);
            insert_.fields.push_back(&r);
            insert_.anyColumn = insert_.anyColumn || r.isColumn;
            if (!r.writable)
                continue;
            if (!names.empty()) {
                names += ", ";
                marks += ", ";
            }
            names += r.quoted;
            marks += '?';
        }
        insert_.sql = "insert into " + changes_.table +
                      (names.empty() ? std::string(" default values") : " (" + names + ") values (" + marks + ")");
    }

public:
    // Why a record cannot be written as it stands (a value that does not fit its column's
    // type), or nullopt; an insert is checked where it lies, without building its statement.
    std::optional<std::string> problem(const wire::ChangeRecord& rec) const
    {
        if (rec.kind != wire::ChangeKind::Insert) {
            for (const auto& v : build(rec).values)
                if (const auto problem = text::valueProblem(v.value, v.type))
                    return "field '" + v.name + "' is " + *problem;
            return std::nullopt;
        }
        layInsert(rec.values);
        checkInsertNamesAColumn(rec);
        std::size_t k = 0;
        for (const auto& [name, value] : rec.values)
            if (const Resolved& r = *insert_.fields[k++]; r.writable)
                if (const auto problem = text::valueProblem(value, r.writable->type))
                    return "field '" + name + "' is " + *problem;
        return std::nullopt;
    }

private:
    // Values of which none belongs to the table were meant for another one.
    void checkInsertNamesAColumn(const wire::ChangeRecord& rec) const
    {
        if (!rec.values.empty() && !insert_.anyColumn)
            throw DbError("None of the fields sent is a column of table '" + changes_.table + "'");
    }

    Built insert(const wire::ChangeRecord& rec) const
    {
        layInsert(rec.values);
        checkInsertNamesAColumn(rec);
        Built b;
        b.values.reserve(rec.values.size());
        std::size_t k = 0;
        for (const auto& [name, value] : rec.values)
            if (const Resolved& r = *insert_.fields[k++]; r.writable)
                b.values.push_back(bound(*r.writable, value, name));
        b.sql = insert_.sql;
        return b;
    }

    Built update(const wire::ChangeRecord& rec) const
    {
        Built b;
        std::string sets;
        for (const auto& name : rec.changed) {
            const ColumnInfo* c = writableColumn(name);
            if (!c)
                continue;
            const wire::Value* v = findValue(rec.values, name);
            if (!v)
                throw DbError("The change carries no new value of the field '" + name + "'");
            sets += (sets.empty() ? "" : ", ") + db_.quoteIdentifier(c->name) + " = ?";
            b.values.push_back(bound(*c, *v, name));
        }
        if (sets.empty())
            return {};
        b.sql = "update " + changes_.table + " set " + sets;
        where(rec, b);
        return b;
    }

    Built remove(const wire::ChangeRecord& rec) const
    {
        Built b;
        b.sql = "delete from " + changes_.table;
        where(rec, b);
        return b;
    }

    DbConnection& db_;
    const wire::ChangeList& changes_;
    std::vector<ColumnInfo> columns_;
    std::vector<const ColumnInfo*> keys_;
    mutable std::map<std::string, Resolved> resolved_;
    // The latest insert's field names, what each stands for, and its statement.
    struct InsertLayout {
        std::vector<std::string> names;
        std::vector<const Resolved*> fields;
        bool anyColumn = false;
        std::string sql;
    };
    mutable InsertLayout insert_;
};

// The conditions of a change list's records, each evaluated by one read in the apply's
// transaction. Table and column names come from the catalog, every value is bound.
class ConditionChecker {
public:
    explicit ConditionChecker(DbConnection& db) : db_(db) {}

    // Why the condition cannot be evaluated (an unknown table or column), or nullopt.
    std::optional<std::string> problem(const wire::Condition& c)
    {
        if (!isPlainIdentifier(c.table))
            return "Invalid table name '" + c.table + "'";
        const auto* cols = columns(c.table);
        if (!cols)
            return "Table '" + c.table + "' not found";
        for (const auto* values : {&c.where, &c.sum})
            for (const auto& [name, value] : *values) {
                const ColumnInfo* col = find(*cols, name);
                if (!col)
                    return "Table '" + c.table + "' has no column '" + name + "'";
                if (!wire::isNull(value))
                    if (const auto why = text::valueProblem(value, col->type))
                        return "the value of '" + name + "' is " + *why;
            }
        return std::nullopt;
    }

    // Whether the database holds what the condition asks, now, inside the open transaction.
    bool met(const wire::Condition& c, const TextOptions& text)
    {
        const auto& cols = *columns(c.table);
        std::string where;
        std::vector<wire::Param> params;
        for (const auto& [name, value] : c.where) {
            const ColumnInfo& col = *find(cols, name);
            where += (where.empty() ? " where " : " and ") + db_.quoteIdentifier(col.name);
            if (wire::isNull(value)) {
                where += " is null";
                continue;
            }
            wire::Param p;
            p.name = "w" + std::to_string(params.size());
            p.type = col.type;
            p.value = paramText(value);
            where += " = :" + p.name;
            params.push_back(std::move(p));
        }
        if (c.rows == wire::Condition::Rows::Some && c.sum.empty()) {
            // The rows found are locked where the database takes row locks (Firebird), so that
            // a writer who changes them meanwhile waits for this transaction or conflicts.
            const auto found =
                db_.read("select 1 from " + c.table + where + db_.lockRowsClause(), params, text).rows.size();
            return found > 0;
        }
        std::string sql = "select count(*)";
        if (!c.sum.empty())
            sql += ", sum(" + db_.quoteIdentifier(find(cols, c.sum.begin()->first)->name) + ")";
        const wire::DataSet ds = db_.read(sql + " from " + c.table + where, params, text);
        const std::int64_t count = ds.rows.empty() ? 0 : asNumber<std::int64_t>(ds.rows[0][0]);
        const bool rowsOk = c.rows == wire::Condition::Rows::Some   ? count > 0
                            : c.rows == wire::Condition::Rows::None ? count == 0
                                                                    : count == c.count;
        if (!rowsOk || c.sum.empty())
            return rowsOk;
        const double sum = ds.rows.empty() ? 0.0 : asNumber<double>(ds.rows[0][1]);
        return std::llround(sum * 100.0) == std::llround(asNumber<double>(c.sum.begin()->second) * 100.0);
    }

private:
    const std::vector<ColumnInfo>* columns(const std::string& table)
    {
        auto it = tables_.find(text::lower(table));
        if (it == tables_.end())
            it = tables_.emplace(text::lower(table), db_.tableColumns(table)).first;
        return it->second ? &*it->second : nullptr;
    }

    static const ColumnInfo* find(const std::vector<ColumnInfo>& cols, const std::string& name)
    {
        for (const auto& c : cols)
            if (sameText(c.name, name))
                return &c;
        return nullptr;
    }

    static std::string paramText(const wire::Value& v)
    {
        if (const auto* i = std::get_if<std::int64_t>(&v))
            return std::to_string(*i);
        if (const auto* d = std::get_if<double>(&v)) {
            char buf[32];
            const auto r = std::to_chars(buf, buf + sizeof buf, *d);
            return std::string(buf, r.ptr);
        }
        return std::get<std::string>(v);
    }

    // A number of a read's answer (null: 0; a text, as SQLite may answer a sum, read as one).
    template <class T>
    static T asNumber(const wire::Value& v)
    {
        if (const auto* i = std::get_if<std::int64_t>(&v))
            return static_cast<T>(*i);
        if (const auto* d = std::get_if<double>(&v))
            return static_cast<T>(*d);
        if (const auto* s = std::get_if<std::string>(&v))
            return static_cast<T>(text::parseNumber<double>(*s).value_or(0.0));
        return T{};
    }

    DbConnection& db_;
    std::map<std::string, std::optional<std::vector<ColumnInfo>>> tables_;
};

} // namespace

// Runs one statement in a transaction of its own: committed before the answer, rolled
// back on any failure, whose text becomes the answer's error.
// A statement that met another transaction's change is tried again (see pauseBeforeRetry).
template <class Run>
static wire::Response runInTransaction(const SqlPooler::ConnectionSource& connection, Run run)
{
    DbConnection* db = nullptr;
    const auto started = std::chrono::steady_clock::now();
    for (int attempt = 1;; ++attempt) {
        try {
            db = &connection();
            if (!db->inTransaction())
                db->begin();
            wire::Response r;
            run(*db, r);
            db->commit();
            return r;
        } catch (const DbError& e) {
            rollbackQuietly(db);
            if (!isConflict(e))
                return failure(e.what());
            if (!pauseBeforeRetry(attempt, started))
                return failure(conflictText(e, false));
        } catch (const std::exception& e) {
            rollbackQuietly(db);
            return failure(e.what());
        }
    }
}

wire::Response SqlPooler::read(const ConnectionSource& connection, const std::string& sql,
                               const std::vector<wire::Param>& params) const
{
    return runInTransaction(connection,
                            [&](DbConnection& db, wire::Response& r) { r.data = db.read(sql, params, text); });
}

PoolerRead::PoolerRead(const SqlPooler& pooler, SqlPooler::ConnectionSource connection, std::string sql,
                       std::vector<wire::Param> params)
    : pooler_(pooler), connection_(std::move(connection)), sql_(std::move(sql)), params_(std::move(params))
{}

PoolerRead::~PoolerRead()
{
    if (!done_) {
        cursor_.reset();
        rollbackQuietly(db_);
    }
}

bool PoolerRead::fill(wire::ReadAnswerEncoder& out, std::size_t bytes)
{
    if (done_)
        return true;
    try {
        if (!cursor_) {
            // Up to the first row nothing is written, so a statement that met another
            // transaction's write (an insert ... returning) can still be tried again.
            const auto started = std::chrono::steady_clock::now();
            for (int attempt = 1;; ++attempt) {
                try {
                    db_ = &connection_();
                    if (!db_->inTransaction())
                        db_->begin();
                    cursor_ = db_->openQuery(sql_, params_, pooler_.text);
                    rowReady_ = cursor_->step();
                    break;
                } catch (const DbError& e) {
                    cursor_.reset();
                    rollbackQuietly(db_);
                    if (!isConflict(e))
                        throw;
                    if (!pauseBeforeRetry(attempt, started))
                        throw DbError(conflictText(e, false));
                }
            }
            out.begin(cursor_->fields());
            // Where an open read keeps writers out, the caller reads it whole before any of
            // it leaves: its transaction then ends however slowly the client takes it.
            readWhole_ = db_->readsBlockWriters();
        }
        while (out.buffer().size() < bytes) {
            const bool row = rowReady_ || cursor_->step();
            rowReady_ = false;
            if (!row) {
                cursor_.reset();
                db_->commit();
                out.finish();
                done_ = true;
                return true;
            }
            out.beginRow();
            cursor_->write(out);
            out.endRow();
        }
        return false;
    } catch (const std::exception& e) {
        cursor_.reset();
        rollbackQuietly(db_);
        out.fail(e.what());
        done_ = true;
        return true;
    }
}

wire::Response SqlPooler::execute(const ConnectionSource& connection, const std::string& sql,
                                  const std::vector<wire::Param>& params) const
{
    return runInTransaction(
        connection, [&](DbConnection& db, wire::Response& r) { r.rowsAffected = db.execute(sql, params, text); });
}

wire::Response SqlPooler::applyUpdates(const ConnectionSource& connection, const wire::ChangeList& changes) const
{
    DbConnection* db = nullptr;
    std::size_t position = 0; // of the record at hand, counting from 1
    auto failed = [&](const std::string& why) {
        rollbackQuietly(db);
        if (!position)
            return failure(why);
        static const char* const kinds[] = {"insert", "update", "delete"};
        return failure("Record " + std::to_string(position) + " (" +
                       kinds[static_cast<int>(changes.records[position - 1].kind)] + "): " + why);
    };
    wire::Response answer;
    try {
        db = &connection();
        const StatementBuilder builder(*db, changes);
        // A malformed record refuses the whole list before anything is written: every
        // statement is built, and every value checked against its column's type, first.
        ConditionChecker conditions(*db);
        for (const auto& rec : changes.records) {
            ++position;
            if (const auto problem = builder.problem(rec))
                return failed(*problem);
            for (std::size_t k = 0; k < rec.conditions.size(); ++k)
                if (const auto problem = conditions.problem(rec.conditions[k]))
                    return failed("condition " + std::to_string(k + 1) + ": " + *problem);
        }
        position = 0;
        const auto& records = changes.records;
        std::size_t batchStart = 0; // first record of the open batch
        int attempt = 1;
        auto started = std::chrono::steady_clock::now();
        for (std::size_t i = 0; i < records.size();) {
            position = i + 1;
            try {
                if (!db->inTransaction())
                    db->begin();
                // The first condition the database does not meet keeps the record from being
                // written; the rest of the list goes on, as after an update that found no row.
                const auto& conds = records[i].conditions;
                std::size_t unmet = 0;
                while (unmet < conds.size() && conditions.met(conds[unmet], text))
                    ++unmet;
                if (unmet < conds.size()) {
                    answer.unmatched.push_back(static_cast<std::int64_t>(i));
                    answer.unmet.push_back({static_cast<std::int64_t>(i), static_cast<std::int64_t>(unmet)});
                } else if (const auto st = builder.build(records[i]);
                           !st.sql.empty() && db->executePositional(st.sql, st.values, text) == 0 &&
                           records[i].kind != wire::ChangeKind::Insert) {
                    answer.unmatched.push_back(static_cast<std::int64_t>(i));
                }
                ++i;
                if (i - batchStart >= static_cast<std::size_t>(commitRecords) || i == records.size()) {
                    db->commit();
                    batchStart = i;
                    attempt = 1;
                    started = std::chrono::steady_clock::now();
                }
            } catch (const DbError& e) {
                if (!isConflict(e))
                    throw;
                // The open batch was undone: run it again from its first record.
                rollbackQuietly(db);
                if (!pauseBeforeRetry(attempt++, started)) {
                    position = 0; // the user's text, not one record's
                    throw DbError(conflictText(e, batchStart > 0));
                }
                i = batchStart;
                while (!answer.unmatched.empty() && answer.unmatched.back() >= static_cast<std::int64_t>(batchStart))
                    answer.unmatched.pop_back();
                while (!answer.unmet.empty() && answer.unmet.back().record >= static_cast<std::int64_t>(batchStart))
                    answer.unmet.pop_back();
            }
        }
        position = 0;
        if (db->inTransaction())
            db->commit();
        return answer;
    } catch (const std::exception& e) {
        return failed(e.what());
    }
}

} // namespace srv
