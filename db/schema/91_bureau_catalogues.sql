-- The bureau's generated catalogue codes, so that a catalogue update finds a
-- local row for every record the bureau sends (the update changes existing
-- rows only). The codes follow the bureau stand-in's rule (bureau-sim/seed.cpp,
-- CatalogueCode): drugs YP000001-YP003000, treatment items ZL000001-ZL002000,
-- facilities FS000001-FS001000. The local texts are older than the bureau's
-- and dated 2019-12-31, so that an update shows. The demo codes of
-- 90_demo_data.sql are part of the bureau's catalogues as well.

INSERT INTO nhsimed (aka060, aka061, aka062, aka063, aka065, aka069, aka070, aka074, aae035)
SELECT 'YP' || lpad(i::text, 6, '0'), '旧目录药品' || i, 'Drug ' || i, '11', '甲', '0', '片剂', NULL,
       TIMESTAMP '2019-12-31 00:00:00'
  FROM generate_series(1, 3000) AS i;

INSERT INTO nhsids (aka090, aka091, aka063, aka065, aae035)
SELECT 'ZL' || lpad(i::text, 6, '0'), '旧目录诊疗项目' || i, '04', '甲', TIMESTAMP '2019-12-31 00:00:00'
  FROM generate_series(1, 2000) AS i;

INSERT INTO nhsisc (aka100, aka102, aka063, aae035)
SELECT 'FS' || lpad(i::text, 6, '0'), '旧目录服务设施' || i, '01', TIMESTAMP '2019-12-31 00:00:00'
  FROM generate_series(1, 1000) AS i;
