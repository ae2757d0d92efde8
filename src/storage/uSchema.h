#pragma once
// The call database's schema and its versions (PRAGMA user_version, which only grows). Each version
// has one step; a file is brought up to date in one transaction, so a failure leaves it as it was.
// A file whose version is newer than this program knows is not for this program to change.
class TSqliteConnection;

inline constexpr int kSchemaVersion = 1;

// The file's version; -1 when it cannot be read.
int SchemaFileVersion(TSqliteConnection& db);

// Runs the steps the file lacks (and the ones that only create what is missing) and sets the
// version, in one transaction. `fileVersion` is at most kSchemaVersion. False on an engine error,
// with nothing changed; the engine's message tells why.
bool UpdateSchema(TSqliteConnection& db, int fileVersion);
