use VellDatabase
GO
-- One row per measurement table the program has created.
CREATE TABLE [dbo].[List Of Tables] (
    [ID] int NOT NULL CONSTRAINT [PK_List Of Tables] PRIMARY KEY,
    [Table Name] varchar(255) NOT NULL
)
GO
