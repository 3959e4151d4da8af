-- Which devices and builds log an error text since a time: change the text
-- and the time (UTC) below. A record without a header block has the
-- version of the header before it in its file.
SELECT
    device,
    if(build = '', '(no header)', build) AS version,
    count() AS records,
    min(time_utc) AS first,
    max(time_utc) AS last
FROM records
WHERE placed
  AND time_utc >= now() - INTERVAL 7 DAY
  AND position(text, 'thermal shutdown') > 0
GROUP BY device, version
ORDER BY records DESC, device, version
