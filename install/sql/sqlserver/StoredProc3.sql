use VellDatabase
GO
-- proc3(table): 0 when no such table exists.
CREATE PROCEDURE proc3 @tablename sysname AS
    IF EXISTS (SELECT * FROM INFORMATION_SCHEMA.TABLES
               WHERE TABLE_NAME = @tablename AND TABLE_TYPE = 'BASE TABLE')
        RETURN 1
    RETURN 0
GO
