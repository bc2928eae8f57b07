use VellDatabase
GO
-- One row per recorded test run; reports read the columns by position.
CREATE TABLE [dbo].[TestRuns] (
    [Group Test] int NOT NULL,
    [Test Run] int NOT NULL CONSTRAINT [PK_TestRuns] PRIMARY KEY,
    [Instrument] varchar(255) NOT NULL,
    [Location] varchar(255) NOT NULL,
    [Start Time] datetime NOT NULL,
    [End Time] datetime NULL
)
GO
