-- Empties the results database file: every table, index and trigger is removed.
-- SQLite keeps a database in one file and has no DROP DATABASE, so the schema is cleared instead.
PRAGMA busy_timeout = 60000;  -- the program may be reading the file meanwhile
PRAGMA foreign_keys = OFF;
PRAGMA writable_schema = 1;
DELETE FROM sqlite_master;
PRAGMA writable_schema = 0;
VACUUM;
