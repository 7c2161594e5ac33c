#!/usr/bin/env node
// Copies the UI icons and the brand images from their npm packages into assets/ with their
// licence texts, and writes assets/assets.qrc. Run after `npm ci`:
//   node scripts/refresh_assets.mjs
import { copyFileSync, mkdirSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { dirname, join, relative } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = join(dirname(fileURLToPath(import.meta.url)), '..');
const assets = join(root, 'assets');
const modules = join(root, 'node_modules');

// Brand images: asset name -> file of @lobehub/icons-static-svg. The five single-colour drawings
// (tinted at run time) come from its monochrome files, the others from its colour files.
const BRANDS = {
  'chatgpt.svg': 'openai.svg',
  'claude.svg': 'claude-color.svg',
  'deepseek.svg': 'deepseek-color.svg',
  'gemini.svg': 'gemini-color.svg',
  'grok.svg': 'grok.svg',
  'glm.svg': 'zhipu.svg',
  'minimax.svg': 'minimax-color.svg',
  'kimi.svg': 'kimi.svg',
  'openrouter.svg': 'openrouter.svg',
  'mistral.svg': 'mistral-color.svg',
  'qwen.svg': 'qwen-color.svg',
  'meta.svg': 'meta-color.svg',
};
const ICON_STYLES = ['filled', 'outlined'];

const MIT_LOBEHUB = `MIT License

Copyright (c) 2023 LobeHub

Permission is hereby granted, free of charge, to any person obtaining a copy
of this software and associated documentation files (the "Software"), to deal
in the Software without restriction, including without limitation the rights
to use, copy, modify, merge, publish, distribute, sublicense, and/or sell
copies of the Software, and to permit persons to whom the Software is
furnished to do so, subject to the following conditions:

The above copyright notice and this permission notice shall be included in all
copies or substantial portions of the Software.

THE SOFTWARE IS PROVIDED "AS IS", WITHOUT WARRANTY OF ANY KIND, EXPRESS OR
IMPLIED, INCLUDING BUT NOT LIMITED TO THE WARRANTIES OF MERCHANTABILITY,
FITNESS FOR A PARTICULAR PURPOSE AND NONINFRINGEMENT. IN NO EVENT SHALL THE
AUTHORS OR COPYRIGHT HOLDERS BE LIABLE FOR ANY CLAIM, DAMAGES OR OTHER
LIABILITY, WHETHER IN AN ACTION OF CONTRACT, TORT OR OTHERWISE, ARISING FROM,
OUT OF OR IN CONNECTION WITH THE SOFTWARE OR THE USE OR OTHER DEALINGS IN THE
SOFTWARE.
`;

function packageVersion(name) {
  return JSON.parse(readFileSync(join(modules, name, 'package.json'), 'utf8')).version;
}

// The brand files give their size in em; Qt's SVG renderer wants plain numbers.
function normaliseBrand(svg) {
  return svg.replace(/<title>[^<]*<\/title>/, '')
    .replace(/ height="1em"/, ' height="24"')
    .replace(/ width="1em"/, ' width="24"');
}

const brandPkg = join(modules, '@lobehub/icons-static-svg/icons');
for (const [asset, source] of Object.entries(BRANDS))
  writeFileSync(join(assets, asset), normaliseBrand(readFileSync(join(brandPkg, source), 'utf8')));

const iconPkg = join(modules, '@material-design-icons/svg');
const names = readFileSync(join(assets, 'icons/material_icons.txt'), 'utf8').split('\n')
  .map((l) => l.trim()).filter((l) => l && !l.startsWith('#'));
for (const style of ICON_STYLES) {
  rmSync(join(assets, 'icons', style), { recursive: true, force: true });
  mkdirSync(join(assets, 'icons', style), { recursive: true });
  for (const name of names)
    copyFileSync(join(iconPkg, style, `${name}.svg`), join(assets, 'icons', style, `${name}.svg`));
}

mkdirSync(join(assets, 'licenses'), { recursive: true });
copyFileSync(join(iconPkg, 'LICENSE'), join(assets, 'licenses/material-design-icons.txt'));
writeFileSync(join(assets, 'licenses/lobehub-icons.txt'), MIT_LOBEHUB);
writeFileSync(join(assets, 'licenses/README.txt'),
  `icons/: @material-design-icons/svg ${packageVersion('@material-design-icons/svg')}, Apache License 2.0 (material-design-icons.txt)\n` +
  `${Object.keys(BRANDS).join(', ')}: @lobehub/icons-static-svg ${packageVersion('@lobehub/icons-static-svg')}, MIT License (lobehub-icons.txt)\n`);

function listSvgs(dir) {
  return readdirSync(dir, { withFileTypes: true }).flatMap((e) =>
    e.isDirectory() ? listSvgs(join(dir, e.name)) : e.name.endsWith('.svg') ? [join(dir, e.name)] : []);
}
const files = listSvgs(assets).map((f) => relative(assets, f)).sort();
writeFileSync(join(assets, 'assets.qrc'),
  `<!DOCTYPE RCC>\n<RCC version="1.0">\n<qresource prefix="/assets">\n` +
  files.map((f) => `    <file>${f}</file>`).join('\n') + `\n</qresource>\n</RCC>\n`);
console.log(`${Object.keys(BRANDS).length} brand images, ${names.length * ICON_STYLES.length} icons`);
