-- The modules that take the most of the stores: record bytes (header
-- block and terminator included) per module, with the devices and the
-- product versions they come from ('' for records before any header).
SELECT
    module_name AS module,
    sum(length) AS bytes,
    count() AS records,
    uniqExact(device) AS devices,
    arraySort(groupUniqArray(build)) AS versions
FROM records
GROUP BY module
ORDER BY bytes DESC, module
LIMIT 10
