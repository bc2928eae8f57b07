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
-- Who held control of an instrument during a run, and when its data stopped and came again.
CREATE TABLE [dbo].[RunEvents] (
    [Test Run] int NOT NULL,
    [Event Time] datetime NOT NULL,
    [Kind] varchar(255) NOT NULL,
    [User] varchar(255) NULL,
    [PC] varchar(255) NULL,
    [Reason] varchar(255) NULL
)
GO
-- Which program records which instrument: a second program is refused while the holder's
-- heartbeat (seconds since 1970) is fresh.
CREATE TABLE [dbo].[Recording Leases] (
    [Instrument] varchar(255) NOT NULL PRIMARY KEY,
    [Host] varchar(255) NOT NULL,
    [Process] int NOT NULL,
    [Heartbeat] int NOT NULL
)
GO
-- The intervals of a run whose records were never read: from the last record stored before
-- the interval to the first stored after it, and why.
CREATE TABLE [dbo].[NoDataIntervals] (
    [Instrument] varchar(255) NOT NULL,
    [Test Run] int NOT NULL,
    [From Time] datetime NOT NULL,
    [To Time] datetime NOT NULL,
    [Reason] varchar(255) NOT NULL
)
GO
