-- SQLite has no stored procedures; the procedure of this file is never called by the program.
SELECT 1 WHERE 0;
