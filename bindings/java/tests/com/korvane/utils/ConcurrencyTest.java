package com.korvane.utils;

import static org.junit.Assert.assertEquals;

import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.Collections;
import java.util.List;
import java.util.concurrent.Callable;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.concurrent.Future;
import org.junit.ClassRule;
import org.junit.Test;

/** Many threads calling at once: no record is lost or torn, and no lookup sees another's value. */
public class ConcurrencyTest {
    private static final int THREADS = 16;
    @ClassRule public static final TestRoot root = new TestRoot();

    /** Runs {@code task} on THREADS threads started together; returns their results in order. */
    private static <T> List<T> onAllThreads(java.util.function.IntFunction<Callable<T>> task)
            throws Exception {
        ExecutorService pool = Executors.newFixedThreadPool(THREADS);
        try {
            List<Callable<T>> tasks = new ArrayList<>();
            for (int t = 0; t < THREADS; t++) {
                tasks.add(task.apply(t));
            }
            List<T> results = new ArrayList<>();
            for (Future<T> f : pool.invokeAll(tasks)) {
                results.add(f.get());
            }
            return results;
        } finally {
            pool.shutdownNow();
        }
    }

    @Test
    public void recordsOfConcurrentWritersStayWhole() throws Exception {
        final int perThread = 40;
        List<Integer> failures = onAllThreads(t -> () -> {
            int failed = 0;
            for (int r = 0; r < perThread; r++) {
                // Texts of different lengths and characters, so a torn record shows.
                String text = "thread " + t + " record " + r + " " + "\u00e9\ud83d\ude00".repeat(r);
                int expected = text.getBytes(StandardCharsets.UTF_8).length;
                if (KorvaneUtils.writeData("conc", "conc_data", text, false) != expected) {
                    failed++;
                }
            }
            return failed;
        });
        assertEquals(Collections.nCopies(THREADS, 0), failures);

        List<String> stored = new ArrayList<>();
        for (String file : root.recordFiles("conc")) {
            String content = new String(Files.readAllBytes(root.logRoot().resolve("conc").resolve(file)),
                    StandardCharsets.UTF_8);
            stored.addAll(Arrays.asList(content.split("\r\n")));
        }
        List<String> expected = new ArrayList<>();
        for (int t = 0; t < THREADS; t++) {
            for (int r = 0; r < perThread; r++) {
                expected.add("thread " + t + " record " + r + " " + "\u00e9\ud83d\ude00".repeat(r));
            }
        }
        Collections.sort(stored);
        Collections.sort(expected);
        assertEquals(expected, stored);
    }

    @Test
    public void eachThreadGetsItsOwnLookupValue() throws Exception {
        List<Path> files = new ArrayList<>();
        for (int t = 0; t < THREADS; t++) {
            Path file = root.prefix().resolve("settings_" + t + ".xml");
            TestRoot.writeFile(file, TestRoot.sharedPrefs("key", "value of " + t + " \ud83d\ude00")
                    .getBytes(StandardCharsets.UTF_8));
            files.add(file);
        }
        List<Integer> wrong = onAllThreads(t -> () -> {
            int mismatches = 0;
            for (int i = 0; i < 200; i++) {
                String value = KorvaneUtils.parseXml(files.get(t).toString(), "key");
                if (!("value of " + t + " \ud83d\ude00").equals(value)) {
                    mismatches++;
                }
            }
            return mismatches;
        });
        assertEquals(Collections.nCopies(THREADS, 0), wrong);
    }
}
