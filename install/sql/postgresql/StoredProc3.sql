-- proc3(table): 0 when no such table exists.
CREATE OR REPLACE FUNCTION proc3(tablename text) RETURNS integer
LANGUAGE sql STABLE AS $$
    SELECT COUNT(*)::integer FROM information_schema.tables
    WHERE table_schema = current_schema() AND table_name = tablename AND table_type = 'BASE TABLE'
$$;
