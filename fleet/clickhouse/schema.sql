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
-- ones are computed from them on insert.

CREATE TABLE IF NOT EXISTS records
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

-- records (FINAL) with `build`: the product version of the record's header
-- block, or for a record without one the version of the header before it
-- in its file ('' when there is none). The headers' offsets of each file,
-- sorted, with the record's own put among them: its place there counts the
-- headers before it.
CREATE VIEW IF NOT EXISTS records_with_version AS
SELECT
    device, module, module_base64, file, file_base64, offset, time, instant, text, length,
    ifNull(version, arrayElement(header_versions,
        indexOf(arraySort(arrayPushBack(header_offsets, offset)), offset) - 1)) AS build
FROM records FINAL
ANY LEFT JOIN
(
    SELECT device, module, module_base64, file, file_base64,
           arraySort(groupArray(offset)) AS header_offsets,
           arraySort((v, o) -> o, groupArray(assumeNotNull(version)), groupArray(offset))
               AS header_versions
    FROM records FINAL
    WHERE isNotNull(version)
    GROUP BY device, module, module_base64, file, file_base64
) USING (device, module, module_base64, file, file_base64);
