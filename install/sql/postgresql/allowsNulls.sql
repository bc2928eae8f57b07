-- allowsNulls(table, column): 0 when the column does not accept NULL (or does not exist).
CREATE OR REPLACE FUNCTION allowsNulls(tablename text, columnname text) RETURNS integer
LANGUAGE sql STABLE AS $$
    SELECT COUNT(*)::integer FROM information_schema.columns
    WHERE table_schema = current_schema() AND table_name = tablename
      AND column_name = columnname AND is_nullable = 'YES'
$$;
