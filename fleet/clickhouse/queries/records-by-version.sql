-- Records by product version: the version of the record's header block,
-- or for a record without one the version of the header before it in its
-- file ('(no header)' when there is none).
SELECT
    if(build = '', '(no header)', build) AS version,
    count() AS records,
    uniqExact(device) AS devices,
    uniqExact(module_name) AS modules
FROM records
GROUP BY version
ORDER BY records DESC, version
