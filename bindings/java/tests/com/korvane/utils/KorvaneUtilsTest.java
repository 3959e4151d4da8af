package com.korvane.utils;

import static org.junit.Assert.assertArrayEquals;
import static org.junit.Assert.assertEquals;
import static org.junit.Assert.assertFalse;
import static org.junit.Assert.assertNull;
import static org.junit.Assert.assertTrue;

import java.io.ByteArrayOutputStream;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.List;
import java.util.concurrent.atomic.AtomicInteger;
import java.util.function.IntSupplier;
import java.util.regex.Pattern;
import org.junit.ClassRule;
import org.junit.Test;

/** Every method of KorvaneUtils against a test root. */
public class KorvaneUtilsTest {
    @ClassRule public static final TestRoot root = new TestRoot();
    private static final AtomicInteger modules = new AtomicInteger();

    /** A module name no other test of the class uses. */
    private static String freshModule() {
        return "m" + modules.incrementAndGet();
    }

    private static byte[] utf8(String text) {
        return text.getBytes(StandardCharsets.UTF_8);
    }

    private static byte[] concat(byte[]... parts) {
        ByteArrayOutputStream out = new ByteArrayOutputStream();
        for (byte[] part : parts) {
            out.write(part, 0, part.length);
        }
        return out.toByteArray();
    }

    private static final byte[] CRLF = {'\r', '\n'};

    @Test
    public void writeFileStoresTextAndCountsItsBytes() throws IOException {
        String module = freshModule();
        assertEquals(7, KorvaneUtils.writeFile(module, null, "h\u00e9llo!", true, false));
        List<String> files = root.recordFiles(module);
        assertEquals(1, files.size());
        assertTrue(files.get(0), files.get(0).matches("\\d{4}-\\d\\d-\\d\\d_\\d{6}\\.txt"));
        assertArrayEquals(concat(utf8("h\u00e9llo!"), CRLF), root.onlyRecordFile(module));

        // An empty prefix is no prefix.
        String unnamed = freshModule();
        assertEquals(1, KorvaneUtils.writeFile(unnamed, "", "x", true, false));
        assertTrue(root.recordFiles(unnamed).get(0).matches("\\d{4}-\\d\\d-\\d\\d_\\d{6}\\.txt"));
    }

    @Test
    public void writeFileWithHeaderPutsTheHeaderBlockFirst() throws IOException {
        String module = freshModule();
        assertEquals(4, KorvaneUtils.writeFile(module, module + "_x", "text", true, true));
        String file = new String(root.onlyRecordFile(module), StandardCharsets.UTF_8);
        assertTrue(file, Pattern.matches(
                "\r\n\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\r\nunknown\r\ntext\r\n", file));
        assertTrue(root.recordFiles(module).get(0).startsWith(module + "_x_"));
    }

    @Test
    public void appendAddsToTodaysFileAndTruncateStartsAnother() throws IOException {
        String module = freshModule();
        String prefix = module + "_log";
        assertEquals(1, KorvaneUtils.writeFile(module, prefix, "a", true, false));
        assertEquals(1, KorvaneUtils.writeFile(module, prefix, "b", true, false));
        assertArrayEquals(utf8("a\r\nb\r\n"), root.onlyRecordFile(module));

        // Truncate mode names the file by the current second: either a new
        // file, or (within the same second) the same file emptied first.
        assertEquals(1, KorvaneUtils.writeFile(module, prefix, "c", false, false));
        List<String> files = root.recordFiles(module);
        byte[] last = Files.readAllBytes(root.logRoot().resolve(module).resolve(files.get(files.size() - 1)));
        assertArrayEquals(utf8("c\r\n"), last);
    }

    @Test
    public void byteOverloadsStoreExactBytes() throws IOException {
        byte[] notUtf8 = {(byte) 0xff, (byte) 0xfe, 'x', (byte) 0x80, (byte) 0xc3};
        String module = freshModule();
        assertEquals(5, KorvaneUtils.writeFileBytes(module, null, notUtf8, true, false));
        assertArrayEquals(concat(notUtf8, CRLF), root.onlyRecordFile(module));

        String other = freshModule();
        assertEquals(5, KorvaneUtils.writeDataBytes(other, other + "_raw", notUtf8, false));
        assertArrayEquals(concat(notUtf8, CRLF), root.onlyRecordFile(other));
    }

    @Test
    public void writeDataChecksThatTheFileNameBelongsToTheModule() throws IOException {
        String module = freshModule();
        assertEquals(-1, KorvaneUtils.writeData(module, "other_battery", "x", false));
        assertEquals(-1, KorvaneUtils.writeData(module, module + "battery", "x", false));
        assertFalse(Files.exists(root.logRoot().resolve(module)));

        assertEquals(4, KorvaneUtils.writeData(module, "my_" + module + "_battery", "87 %", false));
        assertTrue(root.recordFiles(module).get(0).startsWith("my_" + module + "_battery_"));
    }

    @Test
    public void writeCmdStoresEachCommandAndItsOutputLines() throws IOException {
        String module = freshModule();
        String[] cmds = {"echo one", null, "printf 'a\\n\\nb\\n'"};
        assertEquals(0, KorvaneUtils.writeCmd(module, module + "_diag", cmds, false));
        // The null command is skipped by the library; the others run in order,
        // and the empty output line is dropped.
        assertArrayEquals(utf8("cmd: echo one\r\none\r\ncmd: printf 'a\\n\\nb\\n'\r\na\r\nb\r\n"),
                root.onlyRecordFile(module));
    }

    @Test
    public void writeCmdWithoutCommandsOrWithForeignFileName() throws IOException {
        String module = freshModule();
        assertEquals(0, KorvaneUtils.writeCmd(module, module + "_diag", new String[0], true));
        assertEquals(-1, KorvaneUtils.writeCmd(module, "foreign_diag", new String[] {"echo x"}, true));
        assertEquals(-1, KorvaneUtils.writeCmd(module, module + "_diag", null, true));
        assertEquals(List.of(), root.recordFiles(module));
    }

    @Test
    public void textsWithANulCharacterAreRefusedNotCut() throws IOException {
        String module = freshModule();
        // Cut at the NUL, each of these would be a valid call.
        assertEquals(-1, KorvaneUtils.writeFile(module, null, "abc\u0000def", true, false));
        assertEquals(-1, KorvaneUtils.writeFileBytes(module, null, new byte[] {'a', 0, 'b'}, true, false));
        assertEquals(-1, KorvaneUtils.writeFile(module + "\u0000x", null, "abc", true, false));
        assertEquals(-1, KorvaneUtils.writeFile(module, "p\u0000/x", "abc", true, false));
        assertEquals(-1, KorvaneUtils.writeData(module, module + "_x", "a\u0000b", false));
        assertEquals(-1, KorvaneUtils.writeCmd(module, module + "_x\u0000", new String[] {"echo x"}, false));
        assertEquals(List.of(), root.recordFiles(module));

        // A command with a NUL refuses the whole call wherever it stands: no
        // command runs, not even those before it.
        String[][] withNul = {
            {"echo x\u0000; rm -rf /", "echo y"},
            {"echo y", "echo x\u0000y", "echo z"},
            {"echo y", "echo z", "\u0000"},
        };
        for (String[] cmds : withNul) {
            assertEquals(String.join(",", cmds), -1, KorvaneUtils.writeCmd(module, module + "_x", cmds, false));
        }
        assertEquals(List.of(), root.recordFiles(module));

        Path dir = Files.createDirectories(root.prefix().resolve("a-dir"));
        assertEquals(1, KorvaneUtils.isDir(dir.toString()));
        assertEquals(-1, KorvaneUtils.isDir(dir + "\u0000/missing"));
        assertEquals(-1, KorvaneUtils.neededCollection("k\u0000"));
        assertNull(KorvaneUtils.parseXml(dir + "\u0000", "k"));
    }

    @Test
    public void nullArgumentsGiveTheFailureResultWithoutThrowing() {
        String module = freshModule();
        IntSupplier[] calls = {
            () -> KorvaneUtils.writeFile(null, null, "x", true, false),
            () -> KorvaneUtils.writeFile(module, null, null, true, false),
            () -> KorvaneUtils.writeFileBytes(module, null, null, true, false),
            () -> KorvaneUtils.writeFile(module, null, "", true, false),
            () -> KorvaneUtils.writeData(null, module + "_x", "x", false),
            () -> KorvaneUtils.writeData(module, null, "x", false),
            () -> KorvaneUtils.writeData(module, module + "_x", null, false),
            () -> KorvaneUtils.writeDataBytes(module, module + "_x", null, false),
            () -> KorvaneUtils.writeCmd(null, module + "_x", new String[] {"echo x"}, false),
            () -> KorvaneUtils.writeCmd(module, null, new String[] {"echo x"}, false),
            () -> KorvaneUtils.neededCollection(null),
            () -> KorvaneUtils.isDir(null),
            () -> KorvaneUtils.isDir(""),
        };
        for (int i = 0; i < calls.length; i++) {
            assertEquals("call " + i, -1, calls[i].getAsInt());
        }
        assertNull(KorvaneUtils.parseXml(null, "k"));
        assertNull(KorvaneUtils.parseXml(root.appSettings().toString(), null));
    }

    @Test
    public void parseXmlReadsTheValueOfAKey() throws IOException {
        Path settings = root.prefix().resolve("settings.xml");
        TestRoot.writeFile(settings, utf8(TestRoot.sharedPrefs(
                "file_size", "5", "emoji", "\ud83d\ude00 ok", "empty", "", "dup", "1")
                .replace("</map>", "<x other='dup'>2</x></map>")));
        String path = settings.toString();
        String[][] cases = {
            {"file_size", "5"},
            {"emoji", "\ud83d\ude00 ok"},
            {"empty", "\n"},  // no text of its own: the next piece, the line break

            {"missing", ""},
            {"dup", "2"},  // the last element carrying the key, under any attribute
        };
        for (String[] c : cases) {
            assertEquals("key " + c[0], c[1], KorvaneUtils.parseXml(path, c[0]));
        }
        assertNull(KorvaneUtils.parseXml(root.prefix().resolve("none.xml").toString(), "file_size"));
        assertNull(KorvaneUtils.parseXml(root.prefix().toString(), "file_size"));  // a directory

        Path broken = root.prefix().resolve("broken.xml");
        TestRoot.writeFile(broken, utf8("<map><string name=\"k\">1</string>"));
        assertNull(KorvaneUtils.parseXml(broken.toString(), "k"));
    }

    @Test
    public void parseXmlKeyLengthAndValueBytes() throws IOException {
        String key255 = "k".repeat(255);
        String key256 = "k".repeat(256);
        // A value of 300 bytes is cut to 256, here inside a two-byte character:
        // the half character decodes as U+FFFD.
        String value = "v".repeat(255) + "\u00e9" + "w".repeat(43);
        Path settings = root.prefix().resolve("long.xml");
        TestRoot.writeFile(settings, utf8(TestRoot.sharedPrefs(key255, "ok", "long", value, key256, "no")));
        String path = settings.toString();
        assertEquals("ok", KorvaneUtils.parseXml(path, key255));
        assertNull(KorvaneUtils.parseXml(path, key256));
        assertEquals("v".repeat(255) + "\ufffd", KorvaneUtils.parseXml(path, "long"));
    }

    @Test
    public void neededCollectionReadsTheSwitch() throws IOException {
        Files.deleteIfExists(root.appSettings());
        assertEquals(-1, KorvaneUtils.neededCollection("1001"));

        TestRoot.writeFile(root.appSettings(), utf8(TestRoot.sharedPrefs(
                "1001", "1", "1002", "0", "1003", " 12abc", "1004", "abc")));
        Object[][] cases = {{"1001", 1}, {"1002", 0}, {"1003", 1}, {"1004", 0}, {"1006", 0}};
        for (Object[] c : cases) {
            assertEquals("key " + c[0], c[1], KorvaneUtils.neededCollection((String) c[0]));
        }

        // The system-wide file, when readable, is read instead.
        TestRoot.writeFile(root.systemSettings(), utf8(TestRoot.sharedPrefs("1002", "7")));
        try {
            assertEquals(1, KorvaneUtils.neededCollection("1002"));
            assertEquals(0, KorvaneUtils.neededCollection("1001"));
        } finally {
            Files.delete(root.systemSettings());
            Files.delete(root.appSettings());
        }
    }

    @Test
    public void isDirTellsWhatAPathNames() throws IOException {
        Path dir = Files.createDirectories(root.prefix().resolve("kinds"));
        Path file = Files.write(dir.resolve("file"), utf8("x"));
        Path link = Files.createSymbolicLink(dir.resolve("link"), dir);
        Path fifo = dir.resolve("fifo");
        try {
            assertEquals("mkfifo", 0, new ProcessBuilder("mkfifo", fifo.toString()).inheritIO().start().waitFor());
        } catch (InterruptedException e) {
            throw new AssertionError(e);
        }
        Object[][] cases = {
            {dir.toString(), 1},
            {file.toString(), 0},
            {link.toString(), 1},
            {dir.resolve("missing").toString(), -1},
            {fifo.toString(), -1},
        };
        for (Object[] c : cases) {
            assertEquals("path " + c[0], c[1], KorvaneUtils.isDir((String) c[0]));
        }
    }
}
