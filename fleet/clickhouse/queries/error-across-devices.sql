-- Which devices and builds log an error text since a time: change the text
-- and the time below (UTC; the device's wall clock for a record whose zone
-- is not known). A record without a header block has the version of the
-- header before it in its file (records_with_version, schema.sql).
SELECT
    device,
    if(build = '', '(no header)', build) AS version,
    count() AS records,
    min(ifNull(instant, time)) AS first,
    max(ifNull(instant, time)) AS last
FROM records_with_version
WHERE position(text, 'thermal shutdown') > 0
  AND ifNull(instant, time) >= now() - INTERVAL 7 DAY
GROUP BY device, version
ORDER BY records DESC, device, version
