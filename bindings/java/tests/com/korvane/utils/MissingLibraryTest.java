package com.korvane.utils;

import static org.junit.Assert.assertEquals;
import static org.junit.Assert.assertTrue;

import java.io.File;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.List;
import java.util.concurrent.TimeUnit;
import org.junit.Test;

/**
 * A process whose JNI library cannot be loaded: the class reports it once and every call
 * gives its refusal, run in a JVM of its own whose library path holds no library.
 */
public class MissingLibraryTest {
    /** The child: calls every method twice, one result per line on standard output. */
    public static void main(String[] args) {
        for (int round = 0; round < 2; round++) {
            System.out.println(KorvaneUtils.isAvailable());
            System.out.println(KorvaneUtils.writeFile("m", null, "x", true, false));
            System.out.println(KorvaneUtils.writeFileBytes("m", null, new byte[] {'x'}, true, false));
            System.out.println(KorvaneUtils.writeData("m", "m_x", "x", false));
            System.out.println(KorvaneUtils.writeDataBytes("m", "m_x", new byte[] {'x'}, false));
            System.out.println(KorvaneUtils.writeCmd("m", "m_x", new String[] {"echo x"}, false));
            System.out.println(KorvaneUtils.parseXml("/", "k"));
            System.out.println(KorvaneUtils.neededCollection("k"));
            System.out.println(KorvaneUtils.isDir("/"));
        }
    }

    @Test
    public void everyCallIsRefusedAndTheFailureReportedOnce() throws Exception {
        Path empty = Files.createTempDirectory("kv-nolib.");
        try {
            Path out = empty.resolve("out");
            Path err = empty.resolve("err");
            Process child = new ProcessBuilder(
                    Path.of(System.getProperty("java.home"), "bin", "java").toString(),
                    "-Djava.library.path=" + empty,
                    "-cp", System.getProperty("java.class.path"),
                    MissingLibraryTest.class.getName())
                    .redirectOutput(out.toFile()).redirectError(err.toFile()).start();
            assertTrue("the child ends", child.waitFor(60, TimeUnit.SECONDS));
            String errors = Files.readString(err, StandardCharsets.UTF_8);
            assertEquals(errors, 0, child.exitValue());

            List<String> once = List.of("false", "-1", "-1", "-1", "-1", "-1", "null", "-1", "-1");
            List<String> results = Files.readAllLines(out, StandardCharsets.UTF_8);
            assertEquals(once, results.subList(0, once.size()));
            assertEquals(once, results.subList(once.size(), results.size()));

            assertEquals(errors, 1, count(errors, "the JNI library korvane_utils_jni cannot be loaded"));
            assertTrue(errors, errors.contains("every call of this copy is refused"));
        } finally {
            for (File f : empty.toFile().listFiles()) {
                Files.delete(f.toPath());
            }
            Files.delete(empty);
        }
    }

    static int count(String text, String part) {
        int n = 0;
        for (int at = text.indexOf(part); at >= 0; at = text.indexOf(part, at + 1)) {
            n++;
        }
        return n;
    }
}
