// Checks the executable's resources and the packaging icons.
//
//   node desktop/native/resources/check-resources.mjs [windres]
//
// Compiles zelqora.rc with windres (default x86_64-w64-mingw32-windres) into a
// .res file in a temporary directory, reads the compiled resources back and
// verifies the icon group, the version block and the manifest; then checks the
// pixel sizes of the packaging icons in desktop/icons. Prints one line per
// check and exits 1 if any check failed.
import { spawnSync } from 'node:child_process';
import { accessSync, constants, existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { basename, delimiter, dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const repoRoot = resolve(here, '../../..');
const rcRelative = 'desktop/native/resources/zelqora.rc';
const iconDir = join(repoRoot, 'desktop/icons');

const RT_ICON = 3;
const RT_VERSION = 16;
const RT_GROUP_ICON = 14;
const RT_MANIFEST = 24;

const ICON_GROUP_ID = 32512;
const ICON_SIZES = [32, 16, 24, 48, 64, 256];
const PNG_SIGNATURE = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);

const VERSION_STRINGS = {
  CompanyName: 'Zelqora',
  FileDescription: 'Zelqora',
  FileVersion: '0.2.0',
  ProductName: 'Zelqora',
  ProductVersion: '0.2.0',
  LegalCopyright: 'Zelqora',
};

const hex = (n) => `0x${n.toString(16)}`;

// ---------------------------------------------------------------- PNG / files

// Returns { width, height, bitDepth, colourType } or throws with a reason.
function pngHeader(buf, what) {
  if (buf.length < 33 || !buf.subarray(0, 8).equals(PNG_SIGNATURE)) {
    throw new Error(`${what} is not a PNG image`);
  }
  if (buf.toString('latin1', 12, 16) !== 'IHDR') {
    throw new Error(`${what} has no IHDR chunk first`);
  }
  return {
    width: buf.readUInt32BE(16),
    height: buf.readUInt32BE(20),
    bitDepth: buf[24],
    colourType: buf[25],
  };
}

function describeRgbaPng(buf, what, size) {
  const problems = [];
  let h;
  try {
    h = pngHeader(buf, what);
  } catch (err) {
    return [err.message];
  }
  if (h.width !== size || h.height !== size) {
    problems.push(`${what} is ${h.width}x${h.height}, expected ${size}x${size}`);
  }
  if (h.colourType !== 6 || h.bitDepth !== 8) {
    problems.push(`${what} has colour type ${h.colourType} at ${h.bitDepth} bits, expected 8-bit RGBA (colour type 6)`);
  }
  return problems;
}

function readPackagingFile(name) {
  const path = join(iconDir, name);
  if (!existsSync(path)) throw new Error(`desktop/icons/${name} is missing`);
  return readFileSync(path);
}

function checkPngFile(name, size) {
  return () => describeRgbaPng(readPackagingFile(name), `desktop/icons/${name}`, size);
}

function checkIcoFile() {
  const name = 'icon.ico';
  const buf = readPackagingFile(name);
  const what = `desktop/icons/${name}`;
  if (buf.length < 6 || buf.readUInt16LE(0) !== 0 || buf.readUInt16LE(2) !== 1) {
    return [`${what} does not start with an icon file header`];
  }
  const count = buf.readUInt16LE(4);
  if (count !== ICON_SIZES.length) {
    return [`${what} holds ${count} images, expected ${ICON_SIZES.length}`];
  }
  if (buf.length < 6 + 16 * count) return [`${what} is cut short in its directory`];
  const problems = [];
  ICON_SIZES.forEach((size, i) => {
    const at = 6 + 16 * i;
    const bytes = buf.readUInt32LE(at + 8);
    const offset = buf.readUInt32LE(at + 12);
    const label = `${what} image ${i + 1}`;
    if (offset + bytes > buf.length) {
      problems.push(`${label} runs past the end of the file`);
      return;
    }
    const dirW = buf[at] || 256;
    const dirH = buf[at + 1] || 256;
    if (dirW !== size || dirH !== size) {
      problems.push(`${label} directory says ${dirW}x${dirH}, expected ${size}x${size}`);
    }
    problems.push(...describeRgbaPng(buf.subarray(offset, offset + bytes), label, size));
  });
  return problems;
}

function checkIcnsFile() {
  const buf = readPackagingFile('icon.icns');
  const what = 'desktop/icons/icon.icns';
  if (buf.length < 8 || buf.toString('latin1', 0, 4) !== 'icns') {
    return [`${what} does not start with the 'icns' magic`];
  }
  const declared = buf.readUInt32BE(4);
  if (declared !== buf.length) {
    return [`${what} declares ${declared} bytes but the file has ${buf.length}`];
  }
  return [];
}

// ------------------------------------------------------------------ .res file

function readNameOrId(buf, offset) {
  if (buf.readUInt16LE(offset) === 0xffff) {
    return { value: buf.readUInt16LE(offset + 2), next: offset + 4 };
  }
  let end = offset;
  while (end + 1 < buf.length && buf.readUInt16LE(end) !== 0) end += 2;
  if (end + 1 >= buf.length) throw new Error(`unterminated resource name at ${offset}`);
  return { value: buf.toString('utf16le', offset, end), next: end + 2 };
}

const align4 = (n) => (n + 3) & ~3;

// Parses a 32-bit resource file into [{ type, name, language, data }].
function parseRes(buf) {
  const resources = [];
  let offset = 0;
  while (offset < buf.length) {
    if (offset + 8 > buf.length) throw new Error(`truncated resource header at ${offset}`);
    const dataSize = buf.readUInt32LE(offset);
    const headerSize = buf.readUInt32LE(offset + 4);
    if (headerSize < 32 || offset + headerSize + dataSize > buf.length) {
      throw new Error(`resource record at ${offset} does not fit in the file`);
    }
    const type = readNameOrId(buf, offset + 8);
    const name = readNameOrId(buf, type.next);
    const tail = align4(name.next);
    const language = buf.readUInt16LE(tail + 6);
    const dataStart = offset + headerSize;
    const data = buf.subarray(dataStart, dataStart + dataSize);
    // The leading empty record marks a 32-bit resource file; it carries nothing.
    if (!(dataSize === 0 && type.value === 0 && name.value === 0)) {
      resources.push({ type: type.value, name: name.value, language, data });
    }
    offset = align4(dataStart + dataSize);
  }
  return resources;
}

// Reads one node of a version resource (VS_VERSIONINFO, StringFileInfo, ...).
function readVersionNode(buf, offset) {
  const length = buf.readUInt16LE(offset);
  const valueLength = buf.readUInt16LE(offset + 2);
  const type = buf.readUInt16LE(offset + 4);
  const end = offset + length;
  if (length < 6 || end > buf.length) throw new Error(`version node at ${offset} does not fit`);
  let p = offset + 6;
  let keyEnd = p;
  while (keyEnd + 1 < end && buf.readUInt16LE(keyEnd) !== 0) keyEnd += 2;
  const key = buf.toString('utf16le', p, keyEnd);
  p = align4(keyEnd + 2);
  const valueBytes = type === 1 ? valueLength * 2 : valueLength;
  const value = buf.subarray(p, Math.min(p + valueBytes, end));
  p = align4(p + valueBytes);
  const children = [];
  while (p < end) {
    const child = readVersionNode(buf, p);
    children.push(child);
    p = align4(p + child.length);
    if (child.length === 0) break;
  }
  return { key, type, value, length, children };
}

const textValue = (node) => node.value.toString('utf16le').replace(/\0+$/, '');

function find(resources, type, name) {
  return resources.filter((r) => r.type === type && r.name === name);
}

function checkIconGroup(resources) {
  const groups = find(resources, RT_GROUP_ICON, ICON_GROUP_ID);
  if (groups.length !== 1) {
    return [`expected one RT_GROUP_ICON named ${ICON_GROUP_ID}, found ${groups.length}`];
  }
  const g = groups[0].data;
  if (g.length < 6 || g.readUInt16LE(2) !== 1) return ['icon group header is not an icon directory'];
  const count = g.readUInt16LE(4);
  if (count !== ICON_SIZES.length) {
    return [`icon group has ${count} entries, expected ${ICON_SIZES.length}`];
  }
  if (g.length < 6 + 14 * count) return ['icon group is cut short'];
  const problems = [];
  ICON_SIZES.forEach((size, i) => {
    const at = 6 + 14 * i;
    const w = g[at] || 256;
    const h = g[at + 1] || 256;
    const bitCount = g.readUInt16LE(at + 6);
    const bytes = g.readUInt32LE(at + 8);
    const id = g.readUInt16LE(at + 12);
    const label = `icon group entry ${i + 1} (RT_ICON ${id})`;
    if (w !== size || h !== size) problems.push(`${label} lists ${w}x${h}, expected ${size}x${size}`);
    if (bitCount !== 32) problems.push(`${label} has ${bitCount} bits per pixel, expected 32`);
    const icons = find(resources, RT_ICON, id);
    if (icons.length !== 1) {
      problems.push(`${label}: expected one RT_ICON with id ${id}, found ${icons.length}`);
      return;
    }
    if (icons[0].data.length !== bytes) {
      problems.push(`${label} says ${bytes} bytes, the RT_ICON holds ${icons[0].data.length}`);
    }
    problems.push(...describeRgbaPng(icons[0].data, `RT_ICON ${id} image`, size));
  });
  return problems;
}

function checkVersion(resources) {
  const versions = resources.filter((r) => r.type === RT_VERSION);
  if (versions.length !== 1) return [`expected one RT_VERSION resource, found ${versions.length}`];
  const buf = versions[0].data;
  const root = readVersionNode(buf, 0);
  const problems = [];
  if (root.key !== 'VS_VERSION_INFO') problems.push(`version root key is "${root.key}"`);
  const fixed = root.value;
  if (fixed.length < 52 || fixed.readUInt32LE(0) !== 0xfeef04bd) {
    problems.push('version block has no fixed file information');
  } else {
    const version = (ms, ls) =>
      [ms >>> 16, ms & 0xffff, ls >>> 16, ls & 0xffff].join('.');
    const fileVersion = version(fixed.readUInt32LE(8), fixed.readUInt32LE(12));
    const productVersion = version(fixed.readUInt32LE(16), fixed.readUInt32LE(20));
    const fileFlags = fixed.readUInt32LE(28);
    const fileOs = fixed.readUInt32LE(32);
    const fileType = fixed.readUInt32LE(36);
    const fileSubtype = fixed.readUInt32LE(40);
    if (fileVersion !== '0.2.0.0') problems.push(`file version is ${fileVersion}, expected 0.2.0.0`);
    if (productVersion !== '0.2.0.0') problems.push(`product version is ${productVersion}, expected 0.2.0.0`);
    if (fileFlags !== 0) problems.push(`file flags are ${hex(fileFlags)}, expected 0`);
    if (fileOs !== 0x40004) problems.push(`FILEOS is ${hex(fileOs)}, expected 0x40004`);
    if (fileType !== 1) problems.push(`FILETYPE is ${fileType}, expected 1 (application)`);
    if (fileSubtype !== 0) problems.push(`FILESUBTYPE is ${fileSubtype}, expected 0`);
  }

  const stringInfo = root.children.filter((c) => c.key === 'StringFileInfo');
  const tables = stringInfo.flatMap((s) => s.children);
  if (tables.length !== 1 || tables[0].key !== '000004b0') {
    problems.push(`expected one string table "000004b0", found [${tables.map((t) => `"${t.key}"`).join(', ')}]`);
  } else {
    const strings = Object.fromEntries(tables[0].children.map((c) => [c.key, textValue(c)]));
    for (const [key, expected] of Object.entries(VERSION_STRINGS)) {
      if (!(key in strings)) problems.push(`string "${key}" is missing`);
      else if (strings[key] !== expected) {
        problems.push(`string "${key}" is "${strings[key]}", expected "${expected}"`);
      }
    }
    for (const key of Object.keys(strings)) {
      if (!(key in VERSION_STRINGS)) problems.push(`unexpected string "${key}" = "${strings[key]}"`);
    }
  }

  const vars = root.children.filter((c) => c.key === 'VarFileInfo').flatMap((v) => v.children);
  const translation = vars.find((v) => v.key === 'Translation');
  if (!translation || translation.value.length !== 4) {
    problems.push('translation entry is missing');
  } else {
    const lang = translation.value.readUInt16LE(0);
    const codePage = translation.value.readUInt16LE(2);
    if (lang !== 0 || codePage !== 0x04b0) {
      problems.push(`translation is ${hex(lang)}, ${hex(codePage)}, expected 0x0, 0x4b0`);
    }
  }
  return problems;
}

function checkManifest(resources) {
  const manifests = find(resources, RT_MANIFEST, 1);
  if (manifests.length !== 1) return [`expected one RT_MANIFEST with id 1, found ${manifests.length}`];
  const text = manifests[0].data.toString('utf8');
  const problems = [];
  for (const needle of ['Microsoft.Windows.Common-Controls', '6.0.0.0', '6595b64144ccf1df']) {
    if (!text.includes(needle)) problems.push(`manifest does not mention ${needle}`);
  }
  for (const banned of ['requestedExecutionLevel', 'dpiAware', 'supportedOS']) {
    if (text.includes(banned)) problems.push(`manifest must not contain ${banned}`);
  }
  return problems;
}

// ------------------------------------------------------------------- windres

function onPath(program) {
  if (program.includes('/')) return existsSync(program) ? program : null;
  for (const dir of (process.env.PATH || '').split(delimiter)) {
    const candidate = join(dir, program);
    try {
      accessSync(candidate, constants.X_OK);
      return candidate;
    } catch {
      // not here
    }
  }
  return null;
}

// windres runs the C compiler of its own target as preprocessor; when that
// cross compiler is not installed, the host's cpp does the same job for this
// script (it includes no headers).
function preprocessorArgs(windres) {
  const prefix = basename(windres).replace(/windres$/, '');
  const crossGcc = join(dirname(windres), `${prefix}gcc`);
  if (prefix && (existsSync(crossGcc) || onPath(`${prefix}gcc`))) return [];
  if (onPath('cpp')) return ['--preprocessor=cpp', '--preprocessor-arg=-DRC_INVOKED'];
  return [];
}

function compile(windresArg) {
  const windres = onPath(windresArg || 'x86_64-w64-mingw32-windres');
  if (!windres) {
    throw new Error(`${windresArg || 'x86_64-w64-mingw32-windres'} not found ` +
      '(Debian package binutils-mingw-w64-x86-64)');
  }
  const dir = mkdtempSync(join(tmpdir(), 'zelqora-res-'));
  try {
    const out = join(dir, 'zelqora.res');
    const args = [...preprocessorArgs(windres), '-i', rcRelative, '-O', 'res', '-o', out];
    const run = spawnSync(windres, args, { cwd: repoRoot, encoding: 'utf8' });
    if (run.error) throw new Error(`could not run ${windres}: ${run.error.message}`);
    if (run.status !== 0) {
      throw new Error(`${windres} failed (exit ${run.status}):\n${run.stderr.trim()}`);
    }
    return readFileSync(out);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

// ---------------------------------------------------------------------- main

let passed = 0;
let failed = 0;

function report(name, problems) {
  if (problems.length === 0) {
    passed += 1;
    console.log(`ok    ${name}`);
  } else {
    failed += 1;
    console.log(`FAIL  ${name}`);
    for (const p of problems) console.log(`        ${p}`);
  }
}

function run(name, fn) {
  let problems;
  try {
    problems = fn();
  } catch (err) {
    problems = [err.message];
  }
  report(name, problems);
}

let resources = null;
run('zelqora.rc compiles and the .res file parses', () => {
  resources = parseRes(compile(process.argv[2]));
  return [];
});
// Without compiled resources the three checks below fail rather than vanish.
const compiled = (check) => () => (resources ? check(resources) : ['no compiled resources to read']);
run(`icon group ${ICON_GROUP_ID}: PNG images ${ICON_SIZES.join(', ')}`, compiled(checkIconGroup));
run('version block 0.2.0.0, string table 000004b0', compiled(checkVersion));
run('manifest 1: common controls 6.0.0.0 only', compiled(checkManifest));
run('desktop/icons/32x32.png is 32x32', checkPngFile('32x32.png', 32));
run('desktop/icons/128x128.png is 128x128', checkPngFile('128x128.png', 128));
run('desktop/icons/128x128@2x.png is 256x256', checkPngFile('128x128@2x.png', 256));
run('desktop/icons/icon.png is 512x512', checkPngFile('icon.png', 512));
run(`desktop/icons/icon.ico holds PNG images ${ICON_SIZES.join(', ')}`, checkIcoFile);
run('desktop/icons/icon.icns is an icns file of its stated length', checkIcnsFile);

console.log(`resources: ${passed} passed, ${failed} failed`);
process.exit(failed === 0 ? 0 : 1);
