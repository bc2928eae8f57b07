-- One row per measurement table the program has created.
CREATE TABLE "List Of Tables" (
    "ID" integer NOT NULL CONSTRAINT "PK_List Of Tables" PRIMARY KEY,
    "Table Name" varchar(255) NOT NULL
);
