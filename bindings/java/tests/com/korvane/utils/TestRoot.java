package com.korvane.utils;

import static org.junit.Assert.assertEquals;
import static org.junit.Assert.assertTrue;

import java.io.IOException;
import java.io.UncheckedIOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Comparator;
import java.util.List;
import java.util.stream.Collectors;
import java.util.stream.Stream;
import org.junit.rules.ExternalResource;

/**
 * A temporary root for the library's fixed paths: the test variant of the library puts it in
 * front of "/data/plog" and the settings paths, so the tests never touch the device paths.
 * One root is in force at a time, for the whole process: a test class holds it as its
 * {@code @ClassRule}.
 */
final class TestRoot extends ExternalResource {
    static {
        System.loadLibrary("korvane_test_root_jni");
    }

    private Path prefix;

    @Override
    protected void before() throws IOException {
        prefix = Files.createTempDirectory("kv.");
        Files.createDirectories(prefix.resolve("data"));  // the partition whose free space is read
        assertTrue("set root prefix " + prefix,
                nativeSetRootPrefix(prefix.toString().getBytes(StandardCharsets.UTF_8)));
    }

    Path prefix() {
        return prefix;
    }

    /** The root's copy of a device path such as "/data/plog". */
    Path path(String devicePath) {
        return Path.of(prefix + devicePath);
    }

    Path logRoot() {
        return path("/data/plog");
    }

    Path appSettings() {
        return path("/data/data/com.hmx.zuli.logsystem/shared_prefs/event_id_info.xml");
    }

    Path systemSettings() {
        return path("/data/hmxcore/event_id_info.xml");
    }

    /** The names of the module's record files, sorted; empty when it has none. */
    List<String> recordFiles(String module) throws IOException {
        Path dir = logRoot().resolve(module);
        if (!Files.isDirectory(dir)) {
            return new ArrayList<>();
        }
        try (Stream<Path> files = Files.list(dir)) {
            return files.map(p -> p.getFileName().toString()).sorted().collect(Collectors.toList());
        }
    }

    /** The bytes of the module's one record file; fails when it has not exactly one. */
    byte[] onlyRecordFile(String module) throws IOException {
        List<String> files = recordFiles(module);
        assertEquals("record files of " + module + ": " + files, 1, files.size());
        return Files.readAllBytes(logRoot().resolve(module).resolve(files.get(0)));
    }

    /** A shared-preferences settings document with the given name/text string entries. */
    static String sharedPrefs(String... namesAndTexts) {
        StringBuilder xml = new StringBuilder("<?xml version='1.0' encoding='utf-8' standalone='yes' ?>\n<map>\n");
        for (int i = 0; i + 1 < namesAndTexts.length; i += 2) {
            xml.append("    <string name=\"").append(namesAndTexts[i]).append("\">")
                    .append(namesAndTexts[i + 1]).append("</string>\n");
        }
        return xml.append("</map>\n").toString();
    }

    static void writeFile(Path path, byte[] bytes) throws IOException {
        Files.createDirectories(path.getParent());
        Files.write(path, bytes);
    }

    @Override
    protected void after() {
        try (Stream<Path> tree = Files.walk(prefix)) {
            for (Path p : tree.sorted(Comparator.reverseOrder()).collect(Collectors.toList())) {
                Files.delete(p);
            }
        } catch (IOException e) {
            throw new UncheckedIOException("removing the test root " + prefix, e);
        }
    }

    private static native boolean nativeSetRootPrefix(byte[] prefix);
}
