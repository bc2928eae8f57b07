use master
GO
IF EXISTS (SELECT name FROM sys.databases WHERE name = N'VellDatabase')
    DROP DATABASE VellDatabase
GO
