-- Records by product version: the version of the record's header block,
-- or for a record without one the version of the header before it in its
-- file.
SELECT
    if(build = '', '(no header)', build) AS version,
    count(offset) AS records,  -- offset named here: 18.16 drops a column only a lambda reads
    uniqExact(device) AS devices,
    uniqExact(module) AS modules
FROM
(
    SELECT
        device, module, offset,
        ifNull(version, arrayReduce('argMax',
            arrayFilter((v, o) -> o < offset, header_versions, header_offsets),
            arrayFilter(o -> o < offset, header_offsets))) AS build
    FROM records FINAL
    ANY LEFT JOIN
    (
        SELECT device, module, module_base64, file, file_base64,
               groupArray(offset) AS header_offsets,
               groupArray(assumeNotNull(version)) AS header_versions
        FROM records FINAL
        WHERE isNotNull(version)
        GROUP BY device, module, module_base64, file, file_base64
    ) USING (device, module, module_base64, file, file_base64)
)
GROUP BY version
ORDER BY records DESC, version
