use VellDatabase
GO
-- proc4: the number of tables in the results database; the program does not call it.
CREATE PROCEDURE proc4 AS
    DECLARE @count int
    SELECT @count = COUNT(*) FROM INFORMATION_SCHEMA.TABLES WHERE TABLE_TYPE = 'BASE TABLE'
    RETURN @count
GO
