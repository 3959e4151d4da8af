// Bundles the report page into one self-contained HTML file: the page's
// script and the libraries it imports (uPlot, Tabulator), their styles
// and the page's own, inlined into src/page.html. Nothing is fetched when
// the page opens.
//
//   node build.mjs OUTPUT.html
import { readFile, writeFile } from 'node:fs/promises';
import { fileURLToPath } from 'node:url';
import path from 'node:path';
import * as esbuild from 'esbuild';

const here = path.dirname(fileURLToPath(import.meta.url));
const output = process.argv[2];
if (!output) {
  console.error('usage: node build.mjs OUTPUT.html');
  process.exit(2);
}

const result = await esbuild.build({
  entryPoints: [path.join(here, 'src/main.js')],
  bundle: true,
  minify: true,
  format: 'iife',
  target: ['chrome100', 'firefox100', 'safari15'],
  legalComments: 'eof',
  write: false,
  outdir: 'out',
  logLevel: 'warning',
});

let script = '';
let style = '';
for (const file of result.outputFiles) {
  if (file.path.endsWith('.js')) script += file.text;
  if (file.path.endsWith('.css')) style += file.text;
}

// Inlined, a script must not close its element or open an HTML comment,
// and a style must not close its element.
for (const [name, text, bad] of [['script', script, /<\/script|<!--/i], ['style', style, /<\/style/i]]) {
  if (bad.test(text)) {
    console.error(`build.mjs: the bundled ${name} holds ${text.match(bad)[0]}, which cannot be inlined`);
    process.exit(1);
  }
}

const page = await readFile(path.join(here, 'src/page.html'), 'utf8');
const marker = '/*PLOG_REPORT_DATA*/';
if (page.split(marker).length !== 2) {
  console.error('build.mjs: src/page.html must hold the data marker exactly once');
  process.exit(1);
}
const html = page
  .replace('<style id="bundled-style"></style>', () => `<style>${style}</style>`)
  .replace('<script id="bundled-script"></script>', () => `<script>${script}</script>`);
await writeFile(output, html);
console.log(`build.mjs: ${output}, ${html.length} bytes`);
