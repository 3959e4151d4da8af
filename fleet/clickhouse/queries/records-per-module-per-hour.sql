-- Records per module per hour, across the fleet. The hour is UTC where the
-- record's zone is known (instant), else the device's wall clock.
SELECT
    toStartOfHour(ifNull(instant, time)) AS hour,
    module,
    count() AS records,
    uniqExact(device) AS devices
FROM records FINAL
GROUP BY hour, module
ORDER BY hour, records DESC, module
