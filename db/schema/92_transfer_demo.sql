-- More material transfer bills, application bills and ward stock, so that
-- every kind and state of a transfer bill can be confirmed (forward and back)
-- and a transfer bill can be made from, or deleted off, an application bill.
-- The bills of 90_demo_data.sql (301 to 305, applications 401 and 402) stay
-- as they are; nothing here touches the stock of wards 101 and 102.
--
-- Transfer bills (header state = line states):
--   306 kind 2, state 0,  202 -> 201, lines 101 x50, 103 x100: 0 -> 10 sends.
--   307 kind 3, state 15, 202 -> 104, lines 106 x30, 107 x200: 15 -> 25 receives.
--   308 kind 2, state 10, 202 -> 201, line 104 x20: 10 -> 20 receives, 10 -> 0 takes back.
--   309 kind 3, state 25, 202 -> 104, line 103 x60: 25 -> 15 undoes the receipt.
--   310 kind 4, state 10, 104 -> 201, line 101 x2 (returned): 10 -> 0 moves it back.
--   311 kind 5, state 10, 202 -> 104, line 106 x40: 10 -> 0 moves it back.
--   312 kind 1, state 0,  201 -> 104, made from application 403, lines 101 x4,
--       103 x24 (104 holds no 103 yet): deleting it in state 0 frees 403.
-- Application bills: 403 (state 20, RELBILL 312), 404 (state 0, none yet:
--   a new transfer bill may be made from it).
-- Ward 104 stock: 101 x6, 106 x15, 107 x120.

INSERT INTO mattranp (billid, billdate, depfrom, depto, matkdid, billkd, billstf, hdlstf, state, relabill) VALUES
    (306, '2026-03-06 09:00:00', 202, 201, 1, 2, 10, NULL, 0,  0),
    (307, '2026-03-06 10:00:00', 202, 104, 4, 3, 10, 10,   15, 0),
    (308, '2026-03-06 10:30:00', 202, 201, 2, 2, 10, 10,   10, 0),
    (309, '2026-03-05 14:00:00', 202, 104, 1, 3, 10, 10,   25, 0),
    (310, '2026-03-05 16:00:00', 104, 201, 1, 4, 7,  7,    10, 0),
    (311, '2026-03-05 17:00:00', 202, 104, 4, 5, 10, 10,   10, 0),
    (312, '2026-03-06 11:00:00', 201, 104, 1, 1, 7,  NULL, 0,  403);

INSERT INTO mattranc (billid, sno, matid, qty, unit, package, price, batchprice, batchno, state, relabill, dspt) VALUES
    (306, 1, 101, 50,  '盒', 24, 12.50, 10.20, 'B2601', 0,  0,   NULL),
    (306, 2, 103, 100, '瓶', 1,  3.20,  2.50,  'B2511', 0,  0,   NULL),
    (307, 1, 106, 30,  '包', 50, 2.00,  1.60,  'C2601', 15, 0,   NULL),
    (307, 2, 107, 200, '支', 1,  0.80,  0.55,  'C2512', 15, 0,   NULL),
    (308, 1, 104, 20,  '瓶', 1,  25.80, 21.00, 'Z2602', 10, 0,   NULL),
    (309, 1, 103, 60,  '瓶', 1,  3.20,  2.50,  'B2511', 25, 0,   NULL),
    (310, 1, 101, 2,   '盒', 24, 12.50, 10.20, 'B2601', 10, 0,   '病人出院退药'),
    (311, 1, 106, 40,  '包', 50, 2.00,  1.60,  'C2601', 10, 0,   NULL),
    (312, 1, 101, 4,   '盒', 24, 12.50, 10.20, 'B2601', 0,  403, NULL),
    (312, 2, 103, 24,  '瓶', 1,  3.20,  2.50,  'B2511', 0,  403, NULL);

INSERT INTO mataplp (billid, billdate, depfrom, depto, matkdid, billkd, billstf, hdlstf, state, relbill) VALUES
    (403, '2026-03-06 08:30:00', 201, 104, 1, 1, 12, 7,    20, 312),
    (404, '2026-03-06 09:45:00', 202, 104, 4, 1, 12, NULL, 0,  NULL);

INSERT INTO mataplc (billid, sno, matid, qty, unit, package, price, outid, state, dspt) VALUES
    (403, 1, 101, 4,  '盒', 24, 12.50, 201,  20, NULL),
    (403, 2, 103, 24, '瓶', 1,  3.20,  201,  20, NULL),
    (404, 1, 106, 20, '包', 50, 2.00,  NULL, 0,  '产房备用'),
    (404, 2, 107, 100, '支', 1, 0.80,  NULL, 0,  NULL);

INSERT INTO depstock (depid, matid, unit, price, matkdid, qty) VALUES
    (104, 101, '盒', 12.50, 1, 6), (104, 106, '包', 2.00, 4, 15), (104, 107, '支', 0.80, 4, 120);
