#pragma once
// Files of the tests: the source tree's schemas, whole-file reads and writes, a temporary
// folder that goes with its object, SQL straight on an SQLite file. Failures throw
// std::runtime_error saying what failed, which fails the test that met them.
#include <filesystem>
#include <string>

namespace testsupport {

namespace fs = std::filesystem;

fs::path sourceDir();
fs::path sqliteSchemaFile();   // db/sqlite/schema.sql
fs::path firebirdSchemaFile(); // db/firebird/schema.sql

std::string readText(const fs::path& path);
void writeText(const fs::path& path, const std::string& text);

// Runs the statements on the database file (created when absent, in WAL mode).
void sqliteExec(const fs::path& db, const std::string& sql);
// First column of the first row as text: "<null>" for NULL, "<none>" without rows,
// "<error>" when the query does not run.
std::string sqliteScalar(const fs::path& db, const std::string& sql);

// A fresh folder under /tmp, removed with everything in it when the object goes.
class TempFolder {
public:
    explicit TempFolder(const std::string& tag = "morlidex-test");
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

} // namespace testsupport
