-- Tables of the ward database.
--
-- Names are unquoted, so PostgreSQL keeps them in lower case and the server
-- reports them upper-case as Oracle does. Types: identifiers integer, money
-- numeric(12,2), quantities and unit prices numeric(12,4) (the scale the price
-- procedures declare), local timestamps timestamp(0) (whole seconds, like an
-- Oracle DATE). No foreign keys: the admission corrections move inpatient
-- numbers between tables one statement at a time, and a cancelled admission
-- keeps its rows under a negative number.
--
-- Where a published query carries a fixed field list (STAFF, ACTSTF, MATTRANP,
-- MATTRANC, MATAPLC), the table has exactly those columns in that order, so
-- that "SELECT *" and the field list agree.

-- Departments and staff -----------------------------------------------------

CREATE TABLE dept (
    id        integer PRIMARY KEY,
    numcode   varchar(10),
    name      varchar(20),
    pycode    varchar(10),
    depkd     integer,            -- 1 ward, 2 pharmacy or store, 3 medical technology, 4 office
    stdepid   integer,            -- accounting department; null: the department itself
    iswas     integer DEFAULT 0   -- 1: no longer in use
);

CREATE TABLE staff (
    id        integer PRIMARY KEY,
    name      varchar(10),
    numcode   varchar(10),
    pycode    varchar(10),
    cuscode   varchar(10),
    depid     integer,
    stfkd     integer,            -- 1 doctor, 2 nurse, 3 pharmacist, 4 clerk, 9 administrator
    psw       varchar(10),
    sexid     integer,
    birdate   timestamp(0) without time zone,
    balkdid   integer,
    indate    timestamp(0) without time zone,
    outdate   timestamp(0) without time zone
);

CREATE TABLE actions (
    code      varchar(20) PRIMARY KEY,
    name      varchar(20)
);

CREATE TABLE actstf (
    stfid     integer NOT NULL,
    actcode   varchar(20) NOT NULL,
    PRIMARY KEY (stfid, actcode)
);

-- Patients and stays --------------------------------------------------------

CREATE TABLE balcls (
    id        integer PRIMARY KEY,
    name      varchar(20)
);

-- SI diseases; kind is the disease kind the bureau knows.
CREATE TABLE adsidiskd (
    id        integer PRIMARY KEY,
    numcode   varchar(10),
    name      varchar(40),
    kind      integer
);

-- One row per inpatient number.
CREATE TABLE patient (
    inid      integer PRIMARY KEY,
    patnm     varchar(20),
    mzno      varchar(20),
    pycode    varchar(10),
    cuscode   varchar(10),
    sexid     integer,
    mrgid     integer,
    prfid     integer,
    cnyid     integer,
    natid     integer,
    plaid     integer,
    idno      varchar(20),
    sicode    varchar(20),
    birdate   timestamp(0) without time zone,
    addr      varchar(60),
    zipcode   varchar(10),
    relnm     varchar(20),
    relid     integer,
    reladdr   varchar(60),
    relphn    varchar(20),
    relzpcd   varchar(10),
    corpnm    varchar(60),
    corpaddr  varchar(60),
    corpphn   varchar(20),
    corpzpcd  varchar(10),
    addrborn  varchar(60),
    balclsid  integer,
    inhtms    integer DEFAULT 1   -- the patient's number of stays
);

-- One row per current stay. STATE: 10 admitted, not yet in the ward;
-- 20 not yet bedded in department 103; 30 in the ward (bedded).
CREATE TABLE patnow (
    patid       integer PRIMARY KEY,
    inid        integer NOT NULL,
    inhtms      integer DEFAULT 1,    -- which stay of the patient this is
    patnm       varchar(20),
    mzno        varchar(20),
    pycode      varchar(10),
    cuscode     varchar(10),
    sexid       integer,
    mrgid       integer,
    prfid       integer,
    cnyid       integer,
    idno        varchar(20),
    sicode      varchar(20),
    birdate     timestamp(0) without time zone,
    state       integer DEFAULT 10,
    depid       integer,              -- ward of admission
    stdept      integer,              -- accounting department
    bedid       integer,
    indate      timestamp(0) without time zone,
    incon       integer,              -- condition on admission: 1 ordinary, 2 urgent, 3 critical
    docid       integer,
    isuseslfpay integer DEFAULT 0,
    indiagn     varchar(100),         -- admission diagnosis text
    stfid       integer,              -- staff member who admitted the stay
    balclsid    integer,              -- settlement class; 12 and 13 belong to the SI bureau
    clsamt      numeric(12,2) DEFAULT 0,
    sidisid     integer,
    sibsnsid    varchar(30),          -- bureau serial number of the current registration
    ttlcost     numeric(12,2) DEFAULT 0,
    nrmcost     numeric(12,2) DEFAULT 0,
    ttldps      numeric(12,2) DEFAULT 0,
    greenkd     integer DEFAULT 0,    -- kind of the open green channel, 0 none
    lockstf     integer               -- cashier settling the stay; others may not refresh its costs
);
CREATE INDEX patnow_inid ON patnow (inid);

-- Earlier stays.
CREATE TABLE pathis (
    patid     integer PRIMARY KEY,
    inid      integer NOT NULL,
    inhtms    integer,
    patnm     varchar(20),
    depid     integer,
    stdept    integer,
    indate    timestamp(0) without time zone,
    outdate   timestamp(0) without time zone,
    indiagn   varchar(100),
    outdiagn  varchar(100),
    balclsid  integer,
    ttlcost   numeric(12,2) DEFAULT 0,
    ttldps    numeric(12,2) DEFAULT 0
);
CREATE INDEX pathis_inid ON pathis (inid);

-- Deposits of a patient; WASDATE set: the deposit was reversed (refunded).
CREATE TABLE deposit (
    id        integer PRIMARY KEY,
    inid      integer NOT NULL,
    patid     integer,
    amt       numeric(12,2),
    dpsdate   timestamp(0) without time zone,
    dpsstf    integer,
    paykd     integer,            -- 1 cash, 2 bank card, 3 transfer
    wasdate   timestamp(0) without time zone,
    wasstf    integer
);
CREATE INDEX deposit_inid ON deposit (inid);

-- Green channel: treatment before payment, guaranteed by a staff member.
CREATE SEQUENCE seq_greenchn;
CREATE TABLE greenchn (
    id        integer PRIMARY KEY DEFAULT nextval('seq_greenchn'),
    patid     integer NOT NULL,
    gkind     integer NOT NULL,   -- 1 emergency, 2 unpaid guarantee
    sttm      timestamp(0) without time zone,
    grtstf    integer,            -- guarantor
    opnstf    integer,
    opntm     timestamp(0) without time zone,
    endtm     timestamp(0) without time zone,
    closekd   integer             -- 1 paid, 2 discharged, 3 revoked
);
ALTER SEQUENCE seq_greenchn OWNED BY greenchn.id;
-- At most one open channel of a kind per stay.
CREATE UNIQUE INDEX greenchn_open ON greenchn (patid, gkind) WHERE endtm IS NULL;

-- Beds ----------------------------------------------------------------------

CREATE TABLE bed (
    id            integer PRIMARY KEY,
    depid         integer,
    patid         integer,
    numcode       varchar(10),
    pycode        varchar(10),
    bedkd         integer,          -- 1 ordinary, 2 extra bed, 3 intensive care
    bedste        integer,          -- 0 free, 1 occupied, 2 closed
    room          varchar(10),
    inchgdoc      integer,
    superdoc      integer,
    inchgnur      integer,
    stdepidfix    integer DEFAULT 0,  -- 1: the bed books to stdepid, not to its department's
    stdepid       integer,
    bedgrp        integer,
    iswas         integer DEFAULT 0,
    bedgrpnm      varchar(20),
    dfbedgrpnm    varchar(20),
    dfsuperdoc    integer,
    dfinchgdoc    integer,
    inchgdepdoc   integer,
    dfinchgdepdoc integer
);

CREATE TABLE bedfee (
    bedid     integer NOT NULL,
    feeid     integer NOT NULL,
    price     numeric(12,4),
    spcprc    numeric(12,4),
    PRIMARY KEY (bedid, feeid)
);

-- A stay entering or changing a bed.
CREATE TABLE bedchg (
    id        integer PRIMARY KEY,
    patid     integer NOT NULL,
    depid     integer,
    oldbedid  integer,
    bedid     integer,
    chgtm     timestamp(0) without time zone,
    stfid     integer
);

-- Fees and charges ----------------------------------------------------------

CREATE TABLE feekind (
    id        integer PRIMARY KEY,
    name      varchar(20)
);

-- Chargeable items. SPCRATE is the share of the price charged as the special
-- price; SPCMAX caps the special amount of one charge line.
CREATE TABLE fees (
    id        integer PRIMARY KEY,
    numcode   varchar(20),
    name      varchar(60),
    pycode    varchar(10),
    feekd     integer,
    unit      varchar(10),
    price     numeric(12,4),
    spcrate   numeric(5,4) DEFAULT 1,
    spcmax    numeric(12,2)
);

CREATE SEQUENCE seq_patcost;
CREATE TABLE patcost (
    id        integer PRIMARY KEY DEFAULT nextval('seq_patcost'),
    patid     integer NOT NULL,
    feeid     integer,
    feekd     integer,
    costdate  timestamp(0) without time zone,
    qty       numeric(12,4),
    price     numeric(12,4),
    spcprc    numeric(12,4),
    depid     integer,
    exedep    integer,
    stfid     integer,
    bsnid     integer,            -- settlement business, null or 0 for none
    rpid      integer             -- prescription it came from
);
ALTER SEQUENCE seq_patcost OWNED BY patcost.id;
CREATE INDEX patcost_patid ON patcost (patid);

-- Settlement businesses; BSNIDP is the parent, null or 0 at the top.
-- OPSTATE 10 in progress, 20 open for settlement, 30 settled. GATSTF is the
-- cashier who gathered (settled) it.
CREATE TABLE balbsn (
    bsnid     integer PRIMARY KEY,
    patid     integer NOT NULL,
    bsnidp    integer,
    opstate   integer,
    gatstf    integer,
    bsndate   timestamp(0) without time zone,
    amt       numeric(12,2),
    opstf     integer,
    dspt      varchar(60)
);
CREATE INDEX balbsn_patid ON balbsn (patid);

-- Prescriptions -------------------------------------------------------------

CREATE TABLE frequency (
    id        integer PRIMARY KEY,
    numcode   varchar(10),
    name      varchar(20),
    times     integer             -- administrations per day
);

CREATE TABLE usage (
    id        integer PRIMARY KEY,
    numcode   varchar(10),
    name      varchar(20)
);

CREATE TABLE rpkd (
    id        integer PRIMARY KEY,
    name      varchar(20)
);

CREATE TABLE recipep (
    id        integer PRIMARY KEY,
    rpdate    timestamp(0) without time zone,
    patid     integer NOT NULL,
    rpstate   integer,            -- 0 entered, 10 checked, 20 executed, 90 withdrawn
    bedchgid  integer,
    depid     integer,
    inpstf    integer,
    gatstf    integer,
    exestf    integer,
    wasstf    integer,
    doc       integer,
    kind      integer,
    bsnid     integer,
    wasdate   timestamp(0) without time zone,
    exedep    integer,
    exedate   timestamp(0) without time zone,
    rpfstate  integer,
    rpidn     integer,            -- the prescription that replaced this one
    rpido     integer,            -- the prescription this one replaced
    rptm      timestamp(0) without time zone,
    crtkd     integer
);
CREATE INDEX recipep_patid ON recipep (patid);

CREATE TABLE recipec (
    id        integer NOT NULL,
    seqid     integer NOT NULL,
    feeid     integer,
    feenm     varchar(60),
    dosage    varchar(20),
    feqid     integer,
    usgid     integer,
    exedays   integer,
    qty       numeric(12,4),
    fuqty     numeric(12,4),
    price     numeric(12,4),
    spcprc    numeric(12,4),
    exedep    integer,
    rpcstate  integer,
    PRIMARY KEY (id, seqid)
);

-- Materials, transfer and application bills, stock ---------------------------

CREATE TABLE matkind (
    id        integer PRIMARY KEY,
    name      varchar(20)
);

CREATE TABLE medicine (
    medid     integer PRIMARY KEY,
    numcode   varchar(10),
    cname     varchar(60),
    SPEC      varchar(60),            -- strength and pack size
    pycode    varchar(10),
    unit      varchar(4),
    price     numeric(12,4),
    matkdid   integer
);

-- Transfer bill header. BILLKD 1 to 3 move stock in two steps (sent, received),
-- 4 and 5 at once. RELABILL: the application bill it was made from.
CREATE TABLE mattranp (
    billid    integer PRIMARY KEY,
    billdate  timestamp(0) without time zone,
    depfrom   integer,
    depto     integer,
    matkdid   integer,
    billkd    integer,
    billstf   integer,
    hdlstf    integer,
    state     integer,
    relabill  integer
);

CREATE TABLE mattranc (
    billid     integer NOT NULL,
    sno        integer NOT NULL,
    matid      integer,
    qty        numeric(12,4),
    unit       varchar(4),
    package    numeric(12,4),
    price      numeric(12,4),
    batchprice numeric(12,4),
    batchno    varchar(10),
    state      integer,
    relabill   integer,
    dspt       varchar(60),
    PRIMARY KEY (billid, sno)
);

-- Application bill; RELBILL: the transfer bill made from it.
CREATE TABLE mataplp (
    billid    integer PRIMARY KEY,
    billdate  timestamp(0) without time zone,
    depfrom   integer,
    depto     integer,
    matkdid   integer,
    billkd    integer,
    billstf   integer,
    hdlstf    integer,
    state     integer,
    relbill   integer
);

CREATE TABLE mataplc (
    billid    integer NOT NULL,
    sno       integer NOT NULL,
    matid     integer,
    qty       numeric(12,4),
    unit      varchar(4),
    package   numeric(12,4),
    price     numeric(12,4),
    outid     integer,
    state     integer,
    dspt      varchar(60),
    PRIMARY KEY (billid, sno)
);

-- Quantity on hand per department and material; may go negative.
CREATE TABLE depstock (
    depid     integer NOT NULL,
    matid     integer NOT NULL,
    unit      varchar(4),
    price     numeric(12,4),
    matkdid   integer,
    qty       numeric(14,4) DEFAULT 0,
    PRIMARY KEY (depid, matid)
);

-- Ward medicine balance: a snapshot of a ward's stock on a balance date.
CREATE TABLE wnmedbalp (
    billid    integer PRIMARY KEY,
    depid     integer NOT NULL,
    baldate   timestamp(0) without time zone,
    crttm     timestamp(0) without time zone,
    amt       numeric(14,2)
);

CREATE TABLE wnmedbalc (
    billid    integer NOT NULL,
    matid     integer NOT NULL,
    unit      varchar(4),
    price     numeric(12,4),
    qty       numeric(14,4),
    amt       numeric(14,2),
    PRIMARY KEY (billid, matid)
);

-- Catalogues ----------------------------------------------------------------

CREATE TABLE indiagn (
    id        integer PRIMARY KEY,
    numcode   varchar(20),        -- ICD-10 code
    name      varchar(100),
    pycode    varchar(20)
);

CREATE TABLE infctkind (
    id        integer PRIMARY KEY,
    numcode   varchar(10),
    name      varchar(40),
    pycode    varchar(10),
    rptdays   integer             -- days within which a case must be reported
);

-- System parameters; identified by (modcode, prmcode) without regard to case.
CREATE TABLE sysparam (
    modcode   varchar(20) NOT NULL,
    prmcode   varchar(20) NOT NULL,
    name      varchar(40),
    value     varchar(200),
    dspt      varchar(200),
    PRIMARY KEY (modcode, prmcode)
);

-- Action log ----------------------------------------------------------------

CREATE SEQUENCE seq_actionlog;
CREATE TABLE actionlog (
    id        integer PRIMARY KEY DEFAULT nextval('seq_actionlog'),
    acttm     timestamp(0) without time zone,
    actstf    integer,
    actcode   varchar(20),
    depid     integer,
    bedid     integer,
    patid     integer,
    clinid    integer,
    dspt      varchar(500)
);
ALTER SEQUENCE seq_actionlog OWNED BY actionlog.id;

-- Messages ------------------------------------------------------------------

-- One row per recipient: a department (TOSTF 0) or a staff member (TODEP 0).
CREATE TABLE messages (
    id        integer PRIMARY KEY,
    sender    integer,
    sendtm    timestamp(0) without time zone,
    todep     integer,
    tostf     integer,
    readtm    timestamp(0) without time zone,
    exetm     timestamp(0) without time zone,
    msgkd     integer,
    subject   varchar(100),
    detail    varchar(2000)
);
CREATE INDEX messages_todep ON messages (todep);
CREATE INDEX messages_tostf ON messages (tostf);

-- Social-insurance bureau catalogues (copies of the bureau's data; the codes
-- are the bureau's and are not unique here: an update by code touches every
-- row that carries it).

CREATE TABLE nhsimed (          -- drugs
    aka060    varchar(20) NOT NULL,   -- bureau code
    aka061    varchar(60),            -- name
    aka062    varchar(60),            -- English name
    aka063    varchar(10),            -- charge category
    aka065    varchar(10),            -- charge grade
    aka069    varchar(10),            -- self-pay share
    aka070    varchar(20),            -- dosage form
    aka074    varchar(40),            -- strength and pack size
    aae035    timestamp(0) without time zone
);
CREATE INDEX nhsimed_aka060 ON nhsimed (aka060);

CREATE TABLE nhsids (           -- treatment items
    aka090    varchar(20) NOT NULL,
    aka091    varchar(60),
    aka063    varchar(10),
    aka065    varchar(10),
    aae035    timestamp(0) without time zone
);
CREATE INDEX nhsids_aka090 ON nhsids (aka090);

CREATE TABLE nhsisc (           -- service facilities
    aka100    varchar(20) NOT NULL,
    aka102    varchar(60),
    aka063    varchar(10),
    aae035    timestamp(0) without time zone
);
CREATE INDEX nhsisc_aka100 ON nhsisc (aka100);

-- Insurers and the insurance records of stays --------------------------------

CREATE TABLE ccsicorp (
    id        integer PRIMARY KEY,
    name      varchar(40),
    numcode   varchar(10),
    pycode    varchar(10),
    phone     varchar(20),
    addr      varchar(60)
);

-- ISMZ 1: an outpatient record.
CREATE TABLE ccpatsiinfo (
    instm     timestamp(0) without time zone,
    insstf    integer,
    postsys   integer,
    sicorpid  integer,
    patid     integer,
    wasdate   timestamp(0) without time zone,
    wasstf    integer,
    ismz      integer DEFAULT 0,
    opsource  integer
);
CREATE INDEX ccpatsiinfo_patid ON ccpatsiinfo (patid);

-- Outpatients ---------------------------------------------------------------

CREATE TABLE clinpatient (
    mzno      varchar(20) PRIMARY KEY,
    name      varchar(20),
    sexid     integer,
    plaid     integer,
    birdate   timestamp(0) without time zone,
    pycode    varchar(10),
    idno      varchar(20),
    addr      varchar(60),
    phone     varchar(20),
    crttm     timestamp(0) without time zone
);

CREATE TABLE clinpatvisit (
    id        integer PRIMARY KEY,
    mzno      varchar(20) NOT NULL,
    visittm   timestamp(0) without time zone,
    depid     integer,
    docid     integer,
    name      varchar(20),
    sexid     integer,
    plaid     integer,
    age       numeric(6,2)
);
CREATE INDEX clinpatvisit_mzno ON clinpatvisit (mzno);

CREATE TABLE clinpatientex (
    mzno      varchar(20) PRIMARY KEY,
    photo     bytea
);

-- Log rows arrive from clients without a number; a trigger draws it.
CREATE SEQUENCE seq_clinpatlog;
CREATE TABLE clinpatlog (
    id        integer PRIMARY KEY,
    mzno      varchar(20),
    logtm     timestamp(0) without time zone,
    stfid     integer,
    dspt      varchar(200)
);
ALTER SEQUENCE seq_clinpatlog OWNED BY clinpatlog.id;
CREATE INDEX clinpatlog_mzno ON clinpatlog (mzno);
