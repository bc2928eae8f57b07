-- proc4(): the number of tables in the results database; the program does not call it.
CREATE OR REPLACE FUNCTION proc4() RETURNS integer
LANGUAGE sql STABLE AS $$
    SELECT COUNT(*)::integer FROM information_schema.tables
    WHERE table_schema = current_schema() AND table_type = 'BASE TABLE'
$$;
