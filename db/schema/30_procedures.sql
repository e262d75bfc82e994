-- Stored procedures of the ward database, and the helpers the clients' Oracle
-- SQL needs beyond orafce.
--
-- How each kind of procedure is declared, and so how a caller runs it:
--   * with output parameters (O_...): a FUNCTION with OUT parameters, run as
--       SELECT * FROM name(inputs...)
--     its one row holds the outputs, in declaration order;
--   * returning rows: a set-returning FUNCTION, run the same way;
--   * with a return value only (GENSPPRICE): a FUNCTION returning a scalar,
--       SELECT name(inputs...)
--   * with inputs only (GENACTLOG): a PROCEDURE, run as CALL name(inputs...);
--     it returns no rows.
-- Parameters keep the names callers bind (I_... in, O_... out) and are matched
-- by position. A business refusal is a negative O_RESULT; a call that cannot run
-- at all (unknown department or fee) raises an error, whose text the caller
-- reports. Every routine pins its search_path, so it resolves the same names
-- whatever the calling session has set.

-- Oracle's NLS_UPPER; orafce has none. The language argument is ignored: the
-- database's own case mapping applies.
CREATE FUNCTION nls_upper(text) RETURNS text
    LANGUAGE sql IMMUTABLE STRICT PARALLEL SAFE
    AS $$ SELECT pg_catalog.upper($1) $$;

CREATE FUNCTION nls_upper(text, text) RETURNS text
    LANGUAGE sql IMMUTABLE STRICT PARALLEL SAFE
    AS $$ SELECT pg_catalog.upper($1) $$;

-- UPDPATCOST: brings the totals of a current stay up to date from its charges
-- and the patient's deposits (all current stays when I_PATID is null).
--   TTLCOST  charges not yet gathered by a cashier (no business, or a business
--            without GATSTF), quantity times price;
--   NRMCOST  charges not yet booked into any settlement business;
--   TTLDPS   deposits of the inpatient number that were not reversed.
-- O_RESULT: the number of stays refreshed; -1 no current stay I_PATID;
-- -2 the stay is being settled by another cashier (LOCKSTF), who alone may
-- refresh it. With I_PATID null, stays locked by others are skipped.
CREATE FUNCTION updpatcost(i_patid integer, i_stf integer, OUT o_result integer)
    LANGUAGE plpgsql
    SET search_path = public, oracle, pg_catalog
AS $$
DECLARE
    v_lock integer;
BEGIN
    IF i_patid IS NOT NULL THEN
        SELECT COALESCE(lockstf, 0) INTO v_lock FROM patnow WHERE patid = i_patid;
        IF NOT FOUND THEN
            o_result := -1;
            RETURN;
        END IF;
        IF v_lock <> 0 AND v_lock IS DISTINCT FROM i_stf THEN
            o_result := -2;
            RETURN;
        END IF;
    END IF;

    UPDATE patnow n
       SET ttlcost = COALESCE((SELECT SUM(a.qty * a.price)
                                 FROM patcost a LEFT JOIN balbsn b ON a.bsnid = b.bsnid
                                WHERE a.patid = n.patid AND b.gatstf IS NULL), 0),
           nrmcost = COALESCE((SELECT SUM(a.qty * a.price)
                                 FROM patcost a
                                WHERE a.patid = n.patid AND COALESCE(a.bsnid, 0) = 0), 0),
           ttldps  = COALESCE((SELECT SUM(d.amt)
                                 FROM deposit d
                                WHERE d.inid = n.inid AND d.wasdate IS NULL), 0)
     WHERE n.patid = i_patid
        OR (i_patid IS NULL AND (COALESCE(n.lockstf, 0) = 0 OR n.lockstf = i_stf));
    GET DIAGNOSTICS o_result = ROW_COUNT;
END;
$$;

-- GENSPPRICE: the special price of one unit of fee I_FEEID at price I_PRICE:
-- the fee's SPCRATE share of the price, lowered where the line's quantity would
-- take the special amount past the fee's cap SPCMAX. Four decimal places.
CREATE FUNCTION genspprice(i_qty numeric, i_price numeric, i_feeid numeric)
    RETURNS numeric
    LANGUAGE plpgsql STABLE
    SET search_path = public, oracle, pg_catalog
AS $$
DECLARE
    v_rate numeric;
    v_cap  numeric;
    v_unit numeric;
BEGIN
    SELECT spcrate, spcmax INTO v_rate, v_cap FROM fees WHERE id = i_feeid;
    IF NOT FOUND THEN
        RAISE EXCEPTION '收费项目不存在：%', i_feeid;
    END IF;
    v_unit := COALESCE(i_price, 0) * COALESCE(v_rate, 1);
    IF v_cap IS NOT NULL AND COALESCE(i_qty, 0) <> 0 AND abs(i_qty) * v_unit > v_cap THEN
        v_unit := v_cap / abs(i_qty);
    END IF;
    RETURN round(v_unit, 4);
END;
$$;

-- GREENOPEN: opens a green channel of kind I_GKIND for current stay I_PATID,
-- guaranteed by I_GRTSTF, from I_STTM (now when null). O_RESULT: the channel's
-- number; -1 no current stay; -2 a channel of that kind is already open;
-- -3 no kind given.
CREATE FUNCTION greenopen(i_patid integer, i_sttm timestamp, i_gkind integer,
                          i_grtstf integer, i_stf integer, OUT o_result integer)
    LANGUAGE plpgsql
    SET search_path = public, oracle, pg_catalog
AS $$
BEGIN
    IF NOT EXISTS (SELECT 1 FROM patnow WHERE patid = i_patid) THEN
        o_result := -1;
        RETURN;
    END IF;
    IF COALESCE(i_gkind, 0) <= 0 THEN
        o_result := -3;
        RETURN;
    END IF;
    BEGIN
        INSERT INTO greenchn (patid, gkind, sttm, grtstf, opnstf, opntm)
        VALUES (i_patid, i_gkind, COALESCE(i_sttm, LOCALTIMESTAMP(0)), i_grtstf, i_stf, LOCALTIMESTAMP(0))
        RETURNING id INTO o_result;
    EXCEPTION WHEN unique_violation THEN
        o_result := -2;   -- greenchn_open: one open channel per stay and kind
        RETURN;
    END;
    UPDATE patnow SET greenkd = i_gkind WHERE patid = i_patid;
END;
$$;

-- GREENEND: closes the open green channel of kind I_GKIND of stay I_PATID with
-- the reason I_CLOSEKD. O_RESULT: 0; -1 no such open channel.
CREATE FUNCTION greenend(i_patid integer, i_gkind integer, i_closekd integer, OUT o_result integer)
    LANGUAGE plpgsql
    SET search_path = public, oracle, pg_catalog
AS $$
BEGIN
    UPDATE greenchn
       SET endtm = LOCALTIMESTAMP(0), closekd = i_closekd
     WHERE patid = i_patid AND gkind = i_gkind AND endtm IS NULL;
    IF NOT FOUND THEN
        o_result := -1;
        RETURN;
    END IF;
    UPDATE patnow
       SET greenkd = COALESCE((SELECT max(gkind) FROM greenchn WHERE patid = i_patid AND endtm IS NULL), 0)
     WHERE patid = i_patid;
    o_result := 0;
END;
$$;

-- GENACTLOG: writes one action-log row stamped with the database clock. The
-- department is the bed's, else the stay's, else 0.
CREATE PROCEDURE genactlog(i_actstf integer, i_actcode varchar, i_bedid integer,
                           i_patid integer, i_clinid integer, i_dspt varchar)
    LANGUAGE plpgsql
    SET search_path = public, oracle, pg_catalog
AS $$
BEGIN
    INSERT INTO actionlog (acttm, actstf, actcode, depid, bedid, patid, clinid, dspt)
    VALUES (LOCALTIMESTAMP(0), i_actstf, i_actcode,
            COALESCE((SELECT depid FROM bed WHERE id = i_bedid),
                     (SELECT depid FROM patnow WHERE patid = i_patid), 0),
            COALESCE(i_bedid, 0), COALESCE(i_patid, 0), COALESCE(i_clinid, 0), i_dspt);
END;
$$;

-- GETSTDEPID: the accounting department of each department (or of I_DEPID, or
-- of the department of bed I_BEDID). A bed with STDEPIDFIX 1 books to its own
-- STDEPID; otherwise the department's STDEPID applies, or the department itself.
CREATE FUNCTION getstdepid(i_depid integer DEFAULT NULL, i_bedid integer DEFAULT NULL)
    RETURNS TABLE (depid integer, stdepid integer, stdepnm varchar)
    LANGUAGE sql STABLE
    SET search_path = public, oracle, pg_catalog
AS $$
    SELECT d.id, a.st, s.name
      FROM dept d
      LEFT JOIN bed b ON b.id = i_bedid
     CROSS JOIN LATERAL (SELECT COALESCE(CASE WHEN b.stdepidfix = 1 THEN NULLIF(b.stdepid, 0) END,
                                         NULLIF(d.stdepid, 0), d.id) AS st) a
      LEFT JOIN dept s ON s.id = a.st
     WHERE (i_bedid IS NULL OR d.id = b.depid)
       AND (i_depid IS NULL OR d.id = i_depid)
     ORDER BY d.id
$$;

-- WnMedBal: ward medicine balance. Records the stock of department I_DEPID as
-- balance bill I_BILLID on I_BALDATE (now when null): a new bill numbered from
-- SEQ_MEDBAL when I_BILLID is null or 0, else that bill rebuilt. O_RESULT: the
-- bill number. An unknown department, or a bill of another department, is an
-- error.
CREATE FUNCTION wnmedbal(i_depid integer, i_billid integer, i_baldate timestamp, OUT o_result varchar)
    LANGUAGE plpgsql
    SET search_path = public, oracle, pg_catalog
AS $$
DECLARE
    v_bill integer;
BEGIN
    IF NOT EXISTS (SELECT 1 FROM dept WHERE id = i_depid) THEN
        RAISE EXCEPTION '科室不存在：%', i_depid;
    END IF;
    IF COALESCE(i_billid, 0) > 0 THEN
        v_bill := i_billid;
        IF EXISTS (SELECT 1 FROM wnmedbalp WHERE billid = v_bill AND depid <> i_depid) THEN
            RAISE EXCEPTION '结存单%不属于科室%', v_bill, i_depid;
        END IF;
        DELETE FROM wnmedbalc WHERE billid = v_bill;
        DELETE FROM wnmedbalp WHERE billid = v_bill;
    ELSE
        v_bill := nextval('seq_medbal');
    END IF;
    INSERT INTO wnmedbalp (billid, depid, baldate, crttm)
    VALUES (v_bill, i_depid, COALESCE(i_baldate, LOCALTIMESTAMP(0)), LOCALTIMESTAMP(0));
    INSERT INTO wnmedbalc (billid, matid, unit, price, qty, amt)
    SELECT v_bill, s.matid, s.unit, s.price, s.qty, round(s.qty * s.price, 2)
      FROM depstock s
     WHERE s.depid = i_depid;
    UPDATE wnmedbalp
       SET amt = COALESCE((SELECT SUM(c.amt) FROM wnmedbalc c WHERE c.billid = v_bill), 0)
     WHERE billid = v_bill;
    o_result := v_bill::text;
END;
$$;

-- Outpatient log rows come from clients without a number or a time.
CREATE FUNCTION clinpatlog_fill() RETURNS trigger
    LANGUAGE plpgsql
    SET search_path = public, oracle, pg_catalog
AS $$
BEGIN
    IF NEW.id IS NULL THEN
        NEW.id := nextval('seq_clinpatlog');
    END IF;
    IF NEW.logtm IS NULL THEN
        NEW.logtm := LOCALTIMESTAMP(0);
    END IF;
    RETURN NEW;
END;
$$;

CREATE TRIGGER clinpatlog_fill BEFORE INSERT ON clinpatlog
    FOR EACH ROW EXECUTE FUNCTION clinpatlog_fill();
