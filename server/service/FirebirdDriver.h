#pragma once
// Creating and dropping Firebird databases, and loading a schema script, for the tests, the
// benchmark and the demo tools; the data server itself only attaches to prepared databases.
#include "Driver.h"

#include <string>

namespace srv {

// Creates an empty database (dialect 3, default character set UTF8) where the connection
// parameters point ("Server", "Port", "Database", "User_Name", "Password", "Protocol");
// throws DbError with the server's message.
void createFirebirdDatabase(const ConnectionParams& params);

// Drops the database the parameters name; throws DbError with the server's message.
void dropFirebirdDatabase(const ConnectionParams& params);

// Runs a script of statements separated by ';' (outside literals and comments), each in a
// transaction of its own, as isql does with its default auto-commit of DDL; "COMMIT"
// statements of the script are taken as such. Throws DbError naming the failing statement.
void runFirebirdScript(DbConnection& connection, const std::string& script);

} // namespace srv
