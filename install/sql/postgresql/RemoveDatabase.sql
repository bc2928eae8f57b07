-- Drops the results database when it exists; run from the maintenance database.
DROP DATABASE IF EXISTS "VellDatabase" WITH (FORCE);
