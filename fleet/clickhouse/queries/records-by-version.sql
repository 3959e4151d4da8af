-- Records by product version: the version of the record's header block,
-- or for a record without one the version of the header before it in its
-- file (records_with_version, schema.sql).
SELECT
    if(build = '', '(no header)', build) AS version,
    count() AS records,
    uniqExact(device) AS devices,
    uniqExact(module) AS modules
FROM records_with_version
GROUP BY version
ORDER BY records DESC, version
