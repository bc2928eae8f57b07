-- SQLite has no stored procedures: the program asks sqlite_master whether a table exists.
-- This file stays so that every engine runs the same seven scripts.
SELECT 1 WHERE 0;
