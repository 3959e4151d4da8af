-- Which devices and builds log an error text since a time: change the text
-- and the time below (UTC; the device's wall clock for a record whose zone
-- is not known). A record without a header block has the version of the
-- header before it in its file.
SELECT
    device,
    if(build = '', '(no header)', build) AS version,
    count(offset) AS records,  -- offset named here: 18.16 drops a column only a lambda reads
    min(ifNull(instant, time)) AS first,
    max(ifNull(instant, time)) AS last
FROM
(
    SELECT
        device, offset, instant, time,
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
    WHERE position(text, 'thermal shutdown') > 0
      AND ifNull(instant, time) >= now() - INTERVAL 7 DAY
)
GROUP BY device, version
ORDER BY records DESC, device, version
