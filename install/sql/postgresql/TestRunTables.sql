-- One row per recorded test run; reports read the columns by position.
CREATE TABLE "TestRuns" (
    "Group Test" integer NOT NULL,
    "Test Run" integer NOT NULL CONSTRAINT "PK_TestRuns" PRIMARY KEY,
    "Instrument" varchar(255) NOT NULL,
    "Location" varchar(255) NOT NULL,
    "Start Time" timestamp(0) NOT NULL,
    "End Time" timestamp(0) NULL
);

-- Who held control of an instrument during a run, and when its data stopped and came again.
CREATE TABLE "RunEvents" (
    "Test Run" integer NOT NULL,
    "Event Time" timestamp(0) NOT NULL,
    "Kind" varchar(255) NOT NULL,
    "User" varchar(255) NULL,
    "PC" varchar(255) NULL,
    "Reason" varchar(255) NULL
);

-- Which program records which instrument: a second program is refused while the holder's
-- heartbeat (seconds since 1970) is fresh.
CREATE TABLE "Recording Leases" (
    "Instrument" varchar(255) NOT NULL PRIMARY KEY,
    "Host" varchar(255) NOT NULL,
    "Process" int NOT NULL,
    "Heartbeat" int NOT NULL
);

-- The intervals of a run whose records were never read: from the last record stored before
-- the interval to the first stored after it, and why.
CREATE TABLE "NoDataIntervals" (
    "Instrument" varchar(255) NOT NULL,
    "Test Run" integer NOT NULL,
    "From Time" timestamp(0) NOT NULL,
    "To Time" timestamp(0) NOT NULL,
    "Reason" varchar(255) NOT NULL
);
