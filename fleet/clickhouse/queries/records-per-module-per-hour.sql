-- Records per module per hour (UTC), across the fleet. A record whose
-- instant is not known (placed = 0: its zone unknown, or its clock outside
-- what the columns hold) has no hour; `SELECT count() FROM records WHERE
-- NOT placed` counts those.
SELECT
    toStartOfHour(time_utc) AS hour,
    module_name AS module,
    count() AS records,
    uniqExact(device) AS devices
FROM records
WHERE placed
GROUP BY hour, module
ORDER BY hour, records DESC, module
