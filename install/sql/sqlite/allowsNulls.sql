-- SQLite has no stored procedures: the program asks pragma_table_info whether a column
-- accepts NULL. This file stays so that every engine runs the same seven scripts.
SELECT 1 WHERE 0;
