-- The modules that take the most of the stores: record bytes (header
-- block and terminator included) per module, with the devices and the
-- product versions they come from.
SELECT
    module,
    sum(length) AS bytes,
    count() AS records,
    uniqExact(device) AS devices,
    groupUniqArray(ifNull(version, '')) AS versions
FROM records FINAL
GROUP BY module
ORDER BY bytes DESC, module
LIMIT 10
