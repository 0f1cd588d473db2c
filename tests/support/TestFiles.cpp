/*
 * Helpers for tests that find the source tree's schema files, read and write whole files, run SQL
 * directly on an SQLite file, and make a temporary folder that lives as long as its object. Paths
 * start from MORLIDEX_SOURCE_DIR, a macro defined outside this file. Each SQLite helper opens and
 * closes the database within one call, so it holds no handle between calls and sees what earlier
 * calls committed. Failures throw std::runtime_error naming the path. sqliteScalar is the
 * exception: it returns a marker string instead.
 */
#include "TestFiles.h"

#include <sqlite3.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace testsupport {

fs::path sourceDir()
{
    // A compile-time macro, so the schema paths do not depend on the directory the test runs from.
    return fs::path(MORLIDEX_SOURCE_DIR);
}

fs::path sqliteSchemaFile()
{
    return sourceDir() / "db" / "sqlite" / "schema.sql";
}

fs::path firebirdSchemaFile()
{
    return sourceDir() / "db" / "firebird" / "schema.sql";
}

std::string readText(const fs::path& path)
{
    // Binary mode keeps CRLF and every other byte as stored. A missing or unreadable file throws
    // instead of giving empty text.
    std::ifstream f(path, std::ios::binary);
    if (!f)
        throw std::runtime_error("cannot read " + path.string());
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

void writeText(const fs::path& path, const std::string& text)
{
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << text;
    // Closing before the check makes a failed final flush show in the stream state, so a write
    // that did not complete throws.
    f.close();
    if (!f)
        throw std::runtime_error("cannot write " + path.string());
}

void sqliteExec(const fs::path& db, const std::string& sql)
{
    std::error_code ec;
    // This is decided before the open, because SQLITE_OPEN_CREATE leaves an empty file behind. A
    // zero-length file counts as new too, and the error_code keeps a failed stat from throwing.
    const bool created = !fs::exists(db, ec) || fs::file_size(db, ec) == 0;
    sqlite3* h = nullptr;
    if (sqlite3_open_v2(db.c_str(), &h, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
        // sqlite3_open_v2 may hand back a handle even when it fails, so the handle is closed
        // before the throw.
        sqlite3_close(h);
        throw std::runtime_error("cannot open " + db.string());
    }
    char* err = nullptr;
    // A new database is made as the project's scripts make them: in WAL mode.
    int rc = created ? sqlite3_exec(h, "pragma journal_mode = wal", nullptr, nullptr, &err) : SQLITE_OK;
    if (rc == SQLITE_OK)
        rc = sqlite3_exec(h, sql.c_str(), nullptr, nullptr, &err);
    // The message is copied before sqlite3_free so it survives into the exception. err stays null
    // when both steps succeed.
    const std::string msg = err ? err : "";
    sqlite3_free(err);
    sqlite3_close(h);
    if (rc != SQLITE_OK)
        throw std::runtime_error("SQL failed on " + db.string() + ": " + msg);
}

std::string sqliteScalar(const fs::path& db, const std::string& sql)
{
    sqlite3* h = nullptr;
    // The result stays "<error>" unless the open and prepare both succeed and the step gives a row
    // or DONE. A bad query or missing file gives this marker, not an exception.
    std::string out = "<error>";
    // Read-only, so a missing file is reported as "<error>" rather than created.
    if (sqlite3_open_v2(db.c_str(), &h, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(h, sql.c_str(), -1, &st, nullptr) == SQLITE_OK) {
            const int rc = sqlite3_step(st);
            if (rc == SQLITE_ROW)
                out = sqlite3_column_type(st, 0) == SQLITE_NULL
                          ? "<null>"
                          : reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
            else if (rc == SQLITE_DONE)
                out = "<none>";
        }
        sqlite3_finalize(st);
    }
    sqlite3_close(h);
    return out;
}

TempFolder::TempFolder(const std::string& tag)
{
    // mkdtemp replaces the trailing XXXXXX in place and creates the folder, so tmpl holds the real
    // path afterwards.
    std::string tmpl = "/tmp/" + tag + "-XXXXXX";
    if (!mkdtemp(tmpl.data()))
        throw std::runtime_error("cannot make a temporary folder " + tmpl);
    path_ = tmpl;
}

TempFolder::~TempFolder()
{
    std::error_code ec;
    // The error_code overload keeps the destructor from throwing.
    fs::remove_all(path_, ec);
}

} // namespace testsupport
