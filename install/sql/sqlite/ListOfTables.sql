-- One row per measurement table the program has created.
PRAGMA busy_timeout = 60000;  -- the program may be reading the file meanwhile
CREATE TABLE "List Of Tables" (
    "ID" int NOT NULL CONSTRAINT "PK_List Of Tables" PRIMARY KEY,
    "Table Name" varchar(255) NOT NULL
);
