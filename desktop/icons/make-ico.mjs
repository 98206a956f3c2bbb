// Assembles a Windows icon file from PNG images, keeping every image as PNG
// (32-bit RGBA) and in the order given on the command line.
//
//   node make-ico.mjs out.ico a.png b.png ...
//
// Layout: ICONDIR (6 bytes) + one ICONDIRENTRY (16 bytes) per image, then the
// PNG streams back to back.
import { readFileSync, writeFileSync } from 'node:fs';

const PNG_SIGNATURE = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);

function readPng(path) {
  const data = readFileSync(path);
  if (data.length < 33 || !data.subarray(0, 8).equals(PNG_SIGNATURE) ||
      data.toString('latin1', 12, 16) !== 'IHDR') {
    throw new Error(`${path}: not a PNG file`);
  }
  const width = data.readUInt32BE(16);
  const height = data.readUInt32BE(20);
  const bitDepth = data[24];
  const colourType = data[25];
  if (bitDepth !== 8 || colourType !== 6) {
    throw new Error(`${path}: expected 8-bit RGBA, found bit depth ${bitDepth}, colour type ${colourType}`);
  }
  if (width < 1 || width > 256 || height < 1 || height > 256) {
    throw new Error(`${path}: ${width}x${height} does not fit in an icon entry`);
  }
  return { path, data, width, height };
}

const [out, ...inputs] = process.argv.slice(2);
if (!out || inputs.length === 0) {
  console.error('usage: node make-ico.mjs out.ico image.png...');
  process.exit(2);
}

let images;
try {
  images = inputs.map(readPng);
} catch (err) {
  console.error(`make-ico: ${err.message}`);
  process.exit(1);
}

const header = Buffer.alloc(6 + 16 * images.length);
header.writeUInt16LE(0, 0); // reserved
header.writeUInt16LE(1, 2); // type: icon
header.writeUInt16LE(images.length, 4);

let offset = header.length;
images.forEach((img, i) => {
  const at = 6 + 16 * i;
  header[at] = img.width === 256 ? 0 : img.width; // 0 means 256
  header[at + 1] = img.height === 256 ? 0 : img.height;
  header[at + 2] = 0; // no palette
  header[at + 3] = 0; // reserved
  header.writeUInt16LE(1, at + 4); // colour planes
  header.writeUInt16LE(32, at + 6); // bits per pixel
  header.writeUInt32LE(img.data.length, at + 8);
  header.writeUInt32LE(offset, at + 12);
  offset += img.data.length;
});

writeFileSync(out, Buffer.concat([header, ...images.map((img) => img.data)]));
