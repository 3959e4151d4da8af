-- The fleet's tables in ClickHouse (18.16 and later), created in the database
-- the engine script names (FLEET_DATABASE, default fleet).
--
-- A record's identity is where it lies on its device: the device, the
-- module and file (their exact bytes: the base64 columns tell names apart
-- that are not UTF-8), the offset in the file, and the hash of its first
-- and last 64 bytes (from the cursor), which tells a file rewritten in
-- place from the one read before. The table keeps one row per identity:
-- ReplacingMergeTree folds rows of the same sorting key when parts merge,
-- and queries read it with FINAL, which folds them at query time too. So
-- a batch inserted twice (a collector killed before it saved its cursors,
-- an insert retried after it failed half-way, a bundle loaded again)
-- counts once.
--
-- Rows of one identity must meet in one partition for FINAL to fold them,
-- so the partition is a function of the identity: the month of the file's
-- name stamp (NAME_YYYY-MM-DD_HHMMSS.txt; files roll over daily, so it is
-- close to the records' own), '' for a file without a stamp.
--
-- The columns take plog's JSON lines as they are (INSERT ... FORMAT
-- JSONEachRow with input_format_skip_unknown_fields=1); the MATERIALIZED
-- ones are computed from them on insert. Rows are read through the view
-- `records` below, which folds repeats; this table may hold a row twice
-- until its parts merge.

CREATE TABLE IF NOT EXISTS records_raw
(
    device        String,
    module        String,
    module_base64 String,            -- exact bytes of a name that is not UTF-8, else ''
    file          String,
    file_base64   String,
    offset        UInt64,            -- of the record in its file
    cursor        String,
    time          DateTime('UTC'),   -- the device's wall clock, as read (no zone)
    time_source   String,            -- header, earlier_header, file_name, modified, arrival
    version       Nullable(String),  -- product version of the record's header
    build         Nullable(String),  -- that, or of the last header before it in its file
    text          String,            -- invalid UTF-8 runs replaced by U+FFFD
    text_base64   String,            -- exact bytes of a text that is not UTF-8, else ''
    cut           UInt8,             -- 1: its writer stopped inside it
    instant_us    Nullable(Int64),   -- microseconds since the epoch; null: zone unknown
    time_zone     Nullable(String),  -- the zone `time` was read in
    instant       Nullable(DateTime('UTC')) MATERIALIZED
                      if(isNull(instant_us), NULL,
                         toDateTime(intDiv(assumeNotNull(instant_us), 1000000), 'UTC')),
    length        UInt32 MATERIALIZED toUInt32OrZero(extract(cursor, ';n=([0-9]+);')),
    record_hash   String MATERIALIZED extract(cursor, ';h=([0-9a-f]+);'),
    file_month    String MATERIALIZED extract(file, '_([0-9]{4}-[0-9]{2})-[0-9]{2}_[0-9]{6}\\.txt$'),
    loaded        DateTime('UTC') MATERIALIZED now()
)
ENGINE = ReplacingMergeTree()
PARTITION BY file_month
ORDER BY (device, module, module_base64, file, file_base64, offset, record_hash);

-- The records, each once: records_raw FINAL, which folds the rows of one
-- identity that have not merged yet (at a cost: FINAL reads the sorting
-- key's columns and merges as it reads, on one thread per partition in
-- 18.16). With what a query wants beside the stored columns:
--   build       the product version in force: the record's header's, or
--               that of the last header before it in its file; '' when
--               there is none (rows loaded before plog wrote "build" have
--               their own header's version only)
--   placed      1 when the record has an instant the columns can hold:
--               its zone known, its clock within 1970 to 2106 (DateTime's
--               range; 18.16 wraps times outside it without a word)
--   time_utc    the instant, UTC, never null: 1970-01-01 00:00:00 for a
--               record not placed (filter on `placed`)
--   instant     the same, null when not placed
--   module_name the module, and its exact bytes in base64 where it is not
--               UTF-8, so that two names that differ only in invalid bytes
--               stay apart (both are shown with U+FFFD)
CREATE VIEW IF NOT EXISTS records AS
SELECT
    device, module, module_base64, file, file_base64, offset, cursor, time, time_source, version,
    ifNull(build, ifNull(version, '')) AS build,
    text, text_base64, cut, instant_us, time_zone, length, record_hash, file_month, loaded,
    toUInt8(isNotNull(instant_us)
            AND assumeNotNull(instant_us) >= 0
            AND assumeNotNull(instant_us) < 4294967296000000
            -- the wall clock within a zone's offset of it: else it wrapped too
            AND abs(toInt64(toUInt32(time)) - intDiv(assumeNotNull(instant_us), 1000000)) <= 93600)
        AS placed,
    if(placed, toDateTime(intDiv(assumeNotNull(instant_us), 1000000), 'UTC'), toDateTime(0, 'UTC'))
        AS time_utc,
    if(placed, toNullable(time_utc), NULL) AS instant,
    if(module_base64 = '', module, concat(module, ' [', module_base64, ']')) AS module_name
FROM records_raw FINAL;

-- What a store held when it was read: one row per collector run (taken:
-- when the collector read it) or per bundle (source: the bundle's SHA-256).
-- A batch inserted again replaces its own row.
CREATE TABLE IF NOT EXISTS store_status
(
    device      String,
    source      String,              -- 'live' or the bundle's SHA-256
    taken       DateTime('UTC'),
    file_size   UInt64,              -- the limits in force
    module_size UInt64,
    root_size   UInt64,
    bytes       UInt64,              -- record files' bytes in the store
    modules     UInt32
)
ENGINE = ReplacingMergeTree()
ORDER BY (device, source, taken);

-- Bundles loaded, by content: a bundle whose row is here is skipped. The
-- row is written after the bundle's records, so a bundle whose loading
-- was cut short is loaded again (and its records fold with FINAL).
CREATE TABLE IF NOT EXISTS bundles
(
    sha256  String,
    name    String,
    device  String,
    records UInt64,
    size    UInt64,                  -- bytes of the bundle file
    loaded  DateTime('UTC') MATERIALIZED now()
)
ENGINE = ReplacingMergeTree()
ORDER BY sha256;

-- The name earlier releases gave the records with their build; kept for
-- queries written against it.
CREATE VIEW IF NOT EXISTS records_with_version AS
SELECT device, module, module_base64, file, file_base64, offset, time, instant, text, length, build
FROM records;
