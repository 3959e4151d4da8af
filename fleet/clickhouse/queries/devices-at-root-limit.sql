-- Devices whose store hit the root limit: a reading (a collector run or a
-- bundle) found its record files within one file of the limit, where the
-- next file started makes the library delete a whole module.
SELECT
    device,
    max(bytes) AS most_bytes,
    argMax(root_size, bytes) AS root_limit,
    round(100 * most_bytes / root_limit, 1) AS percent,
    countIf(bytes + file_size >= root_size) AS readings_at_limit,
    max(taken) AS last_reading
FROM store_status FINAL
GROUP BY device
HAVING readings_at_limit > 0
ORDER BY percent DESC, device
