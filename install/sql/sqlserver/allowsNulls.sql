use VellDatabase
GO
-- allowsNulls(table, column): 0 when the column does not accept NULL (or does not exist).
CREATE PROCEDURE allowsNulls @tablename sysname, @columnname sysname AS
    IF EXISTS (SELECT * FROM INFORMATION_SCHEMA.COLUMNS
               WHERE TABLE_NAME = @tablename AND COLUMN_NAME = @columnname AND IS_NULLABLE = 'YES')
        RETURN 1
    RETURN 0
GO
