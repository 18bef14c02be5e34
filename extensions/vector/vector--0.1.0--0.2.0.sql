-- Version 0.2.0: values stored inline, and the planner told what <#> costs.
-- CREATE EXTENSION vector installs 0.1.0 and applies this script; ALTER
-- EXTENSION vector UPDATE brings an installed 0.1.0 here. The stored form of
-- a value (a varlena of float4 elements) is the same in both versions.

\echo Use "ALTER EXTENSION vector UPDATE" to load this file. \quit

-- MAIN keeps a value in its row, uncompressed, as long as the row fits a page
-- (1536 elements take 6 kB), so that a scan reads it with the row instead of
-- fetching it piece by piece from the TOAST table. Only a row that would not
-- fit has it compressed or moved out of line. A type cannot go back to PLAIN
-- once it allowed TOAST, and PLAIN would make a row with a wider vector fail.
ALTER TYPE vector SET (STORAGE = main);

-- The new default applies to columns created from now on. Columns that still
-- have the old default get the new one too, so that their new rows are stored
-- inline; rows already stored stay where they are (out of line) and read the
-- same, until the table is rewritten (VACUUM FULL, CLUSTER).
DO $$
DECLARE
	col record;
BEGIN
	FOR col IN
		SELECT c.oid::regclass AS rel, c.relkind, a.attname
		FROM pg_attribute a
		JOIN pg_class c ON c.oid = a.attrelid
		WHERE a.atttypid = 'vector'::regtype
			AND a.attstorage = 'e'
			AND a.attnum > 0
			AND NOT a.attisdropped
			AND c.relkind IN ('r', 'p', 'm')
	LOOP
		IF col.relkind = 'm' THEN
			EXECUTE format('ALTER MATERIALIZED VIEW %s ALTER COLUMN %I SET STORAGE MAIN',
						   col.rel, col.attname);
		ELSE
			EXECUTE format('ALTER TABLE ONLY %s ALTER COLUMN %I SET STORAGE MAIN',
						   col.rel, col.attname);
		END IF;
	END LOOP;
END
$$;

-- In units of a plain operator's cost: an inner product of 1536 elements
-- takes about as long as fifty of them. Without it the planner takes a scan
-- over vectors for a cheap one and does not share it among parallel workers
-- until the table holds far more rows. It also has a query with ORDER BY and
-- LIMIT compute a selected <#> only for the rows it returns.
ALTER FUNCTION vector_negative_inner_product(vector, vector) COST 50;
