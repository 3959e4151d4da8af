package com.korvane.utils;

import static org.junit.Assert.assertEquals;
import static org.junit.Assert.assertTrue;

import java.io.IOException;
import java.io.InputStream;
import java.lang.reflect.Method;
import java.net.URISyntaxException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Comparator;
import java.util.Enumeration;
import java.util.List;
import java.util.concurrent.TimeUnit;
import java.util.jar.JarEntry;
import java.util.jar.JarFile;
import java.util.stream.Stream;
import org.junit.Test;

/**
 * A copy of the binding relocated to another package, as a shading tool (jarjar rules, a
 * shade plugin) makes it: the JNI library registers its natives on the class of the
 * binding's own name only, so the copy refuses every call as for a missing library, and the
 * VM lives, whether or not the original class is in the same process.
 */
public class RelocatedClassTest {
    // Same length as the original package, so that the class files' constant pools keep
    // their lengths when the names are rewritten byte for byte.
    private static final String FROM = "com/korvane/utils/";
    private static final String TO = "com/korvane/shade/";
    private static final String RELOCATED = TO.replace('/', '.') + "KorvaneUtils";
    private static final String ORIGINAL = FROM.replace('/', '.') + "KorvaneUtils";

    /**
     * The child: args are the class names to use, in order; for each, one line of results
     * of a few calls.
     */
    public static void main(String[] args) throws Exception {
        for (String name : args) {
            Class<?> c = Class.forName(name);
            Method isAvailable = c.getMethod("isAvailable");
            Method writeData = c.getMethod("writeData", String.class, String.class,
                    String.class, boolean.class);
            Method parseXml = c.getMethod("parseXml", String.class, String.class);
            Method isDir = c.getMethod("isDir", String.class);
            System.out.println(isAvailable.invoke(null) + " "
                    + writeData.invoke(null, "m", "x_y", "x", false) + " "
                    + parseXml.invoke(null, "/", "k") + " " + isDir.invoke(null, "/"));
        }
    }

    @Test
    public void aRelocatedCopyRefusesEveryCallAndTheVmLives() throws Exception {
        Path work = Files.createTempDirectory("kv-relocated.");
        try {
            Path classes = work.resolve("classes");
            relocate(libraryJar(), classes);
            String testsJar = codeSource(RelocatedClassTest.class);
            String libraryJar = libraryJar().toString();
            String refused = "false -1 null -1";
            String works = "true -1 null 1";  // "x_y" does not belong to module "m"

            Result alone = run(work, classes + ":" + testsJar, RELOCATED);
            assertEquals(alone.errors, 0, alone.exit);
            assertEquals(alone.errors, List.of(refused), alone.lines);
            assertEquals(alone.errors, 1,
                    MissingLibraryTest.count(alone.errors, "every call of this copy is refused"));
            assertTrue(alone.errors, alone.errors.contains("relocated by a shading tool"));

            String both = classes + ":" + testsJar + ":" + libraryJar;
            Result relocatedFirst = run(work, both, RELOCATED, ORIGINAL);
            assertEquals(relocatedFirst.errors, 0, relocatedFirst.exit);
            assertEquals(relocatedFirst.errors, List.of(refused, works), relocatedFirst.lines);

            Result originalFirst = run(work, both, ORIGINAL, RELOCATED);
            assertEquals(originalFirst.errors, 0, originalFirst.exit);
            assertEquals(originalFirst.errors, List.of(works, refused), originalFirst.lines);
        } finally {
            try (Stream<Path> all = Files.walk(work)) {
                for (Path p : (Iterable<Path>) all.sorted(Comparator.reverseOrder())::iterator) {
                    Files.delete(p);
                }
            }
        }
    }

    private static final class Result {
        int exit;
        List<String> lines;
        String errors;
    }

    private static Result run(Path work, String classPath, String... classes)
            throws IOException, InterruptedException {
        Path out = work.resolve("out");
        Path err = work.resolve("err");
        List<String> command = new ArrayList<>(List.of(
                Path.of(System.getProperty("java.home"), "bin", "java").toString(),
                "-Djava.library.path=" + System.getProperty("java.library.path"),
                "-cp", classPath, RelocatedClassTest.class.getName()));
        command.addAll(List.of(classes));
        Process child = new ProcessBuilder(command)
                .redirectOutput(out.toFile()).redirectError(err.toFile()).start();
        assertTrue("the child ends", child.waitFor(60, TimeUnit.SECONDS));
        Result r = new Result();
        r.exit = child.exitValue();
        r.lines = Files.readAllLines(out, StandardCharsets.UTF_8);
        r.errors = Files.readString(err, StandardCharsets.UTF_8);
        return r;
    }

    private static Path libraryJar() throws URISyntaxException {
        return Path.of(KorvaneUtils.class.getProtectionDomain().getCodeSource().getLocation()
                .toURI());
    }

    private static String codeSource(Class<?> c) throws URISyntaxException {
        return Path.of(c.getProtectionDomain().getCodeSource().getLocation().toURI()).toString();
    }

    /** Copies the binding's classes out of its jar into `dir`, renamed to the other package. */
    private static void relocate(Path jar, Path dir) throws IOException {
        try (JarFile file = new JarFile(jar.toFile())) {
            for (Enumeration<JarEntry> e = file.entries(); e.hasMoreElements();) {
                JarEntry entry = e.nextElement();
                if (!entry.getName().startsWith(FROM) || !entry.getName().endsWith(".class")) {
                    continue;
                }
                byte[] bytes;
                try (InputStream in = file.getInputStream(entry)) {
                    bytes = in.readAllBytes();
                }
                replace(bytes, FROM);
                replace(bytes, FROM.replace('/', '.'));
                Path target = dir.resolve(TO + entry.getName().substring(FROM.length()));
                Files.createDirectories(target.getParent());
                Files.write(target, bytes);
            }
        }
    }

    private static void replace(byte[] bytes, String from) {
        byte[] a = from.getBytes(StandardCharsets.US_ASCII);
        byte[] b = (from.indexOf('/') >= 0 ? TO : TO.replace('/', '.'))
                .getBytes(StandardCharsets.US_ASCII);
        for (int i = 0; i + a.length <= bytes.length; i++) {
            int j = 0;
            while (j < a.length && bytes[i + j] == a[j]) {
                j++;
            }
            if (j == a.length) {
                System.arraycopy(b, 0, bytes, i, b.length);
            }
        }
    }
}
