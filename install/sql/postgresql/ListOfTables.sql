-- One row per measurement table the program has created.
CREATE TABLE "List Of Tables" (
    "ID" integer NOT NULL CONSTRAINT "PK_List Of Tables" PRIMARY KEY,
    "Table Name" varchar(255) NOT NULL
);

-- The last "Result ID" number given out in each measurement table: one statement reserves the
-- numbers of every table of a batch, waiting only for writers of the same tables.
CREATE TABLE "Result Numbers" (
    "Table Name" varchar(255) NOT NULL CONSTRAINT "PK_Result Numbers" PRIMARY KEY,
    "Last" integer NOT NULL
);
